/*
 * Builds raw deflate streams bit by bit for decoder tests, and wraps zlib and a recording
 * InflateIO around them. Tokens, which are literals or length/distance pairs, become Coded symbols
 * through LengthSymbol and DistSymbol. The block writers then emit those symbols with canonical
 * codes into one shared BitWriter, so blocks of any type can be chained before Finish. Dynamic
 * blocks get their code lengths from HuffmanLengths, and the rng passed in picks among equivalent
 * encodings, so one seed always reproduces one stream. RecordingIO feeds a stored input string to
 * the decoder and keeps every Write.
 */
#include "inflate_streams.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <queue>
#include <stdexcept>

namespace zt {

// Packs bits least significant first into acc_ and appends a byte whenever eight have gathered, so
// Put(5, 3) then Put(1, 5) yields the byte 0x0D.
void BitWriter::Put(uint32_t value, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    acc_ |= uint64_t((value >> i) & 1) << n_;
    if (++n_ == 8) {
      out_.push_back(static_cast<char>(acc_));
      acc_ = 0;
      n_ = 0;
    }
  }
}

// Huffman codes go out from their top bit down, one bit per Put, which is the order deflate reads
// them in.
void BitWriter::PutCode(uint32_t code, unsigned len) {
  for (unsigned i = len; i-- > 0;) Put((code >> i) & 1, 1);
}

// Pads with zero bits up to the next byte boundary, as stored block headers need.
void BitWriter::Align() {
  if (n_) Put(0, 8 - n_);
}

std::string BitWriter::Finish() {
  Align();
  return out_;
}

SymExtra LengthSymbol(uint32_t len, bool method9, std::mt19937& rng) {
  // With method9, lengths above 258, and one in sixteen others above 3, take symbol 285 with 16
  // extra bits holding len - 3; for example 65538 becomes extra 65535.
  if (method9 && (len > 258 || (len > 3 && rng() % 16 == 0))) {  // 285 with zero extra bits flushes
    // Half the time a length of 323..450 falls through to the 286/287 encoding below instead.
    if (len <= 450 && len > 322 && rng() % 2) {                  // 286/287 also work in method 9
    } else {
      return {285, 16, len - 3};
    }
  }
  // Lengths 3..10 map to symbols 257..264 with no extra bits.
  if (len <= 10) return {254 + len, 0, 0};
  // In method 8, length 258 has two encodings: 285 alone, or 284 with extra 31 from the loop
  // below.
  if (len == 258 && !method9 && rng() % 2) return {285, 0, 0};
  // Symbol 286 covers 323..386 and 287 covers 387..450, each with 6 extra bits.
  if (len > 258) {  // 286 and 287: 323..450
    unsigned sym = len >= 387 ? 287 : 286;
    uint32_t base = sym == 287 ? 387 : 323;
    return {sym, 6, len - base};
  }
  // Scans down from 284 for the first symbol whose base fits, with base ((offset mod 4) + 4) << (k
  // - 1) plus 3. For len 100, symbols 284..280 have bases 227, 195, 163, 131 and 115, and 279 has
  // base 99, giving {279, 4, 1}.
  for (unsigned sym = 284; sym >= 265; --sym) {
    unsigned k = (sym - 257) / 4;
    uint32_t base = ((((sym - 257) % 4) + 4) << (k - 1)) + 3;
    if (len >= base) return {sym, k - 1, len - base};
  }
  return {0, 0, 0};
}

SymExtra DistSymbol(uint32_t dist) {
  uint32_t d = dist - 1;
  if (d < 4) return {d, 0, 0};
  // Above distance 4, symbol sym has e = sym / 2 - 1 extra bits and base (2 + sym % 2) << e over
  // dist - 1; distance 65536 gives d = 65535, symbol 31, base 49152 and extra 16383.
  for (unsigned sym = 31; sym >= 4; --sym) {
    unsigned e = sym / 2 - 1;
    uint32_t base = (2 + sym % 2) << e;
    if (d >= base) return {sym, e, d - base};
  }
  return {0, 0, 0};
}

// Assigns canonical codes: codes of one length are consecutive in symbol order and start where the
// shorter lengths ended, and zero-length symbols keep code 0.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lens) {
  unsigned count[16] = {};
  for (auto l : lens) count[l]++;
  // Unused symbols must take no code space.
  count[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (unsigned l = 1; l <= 15; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  std::vector<uint32_t> codes(lens.size());
  for (size_t i = 0; i < lens.size(); ++i)
    if (lens[i]) codes[i] = next[lens[i]]++;
  return codes;
}

// Builds a Huffman tree with a min-heap and reads each leaf's depth as its length. If the deepest
// leaf exceeds limit, it halves every nonzero frequency, keeping each at least 1, and rebuilds,
// which flattens the tree until it fits.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& freqIn, unsigned limit) {
  std::vector<uint32_t> freq = freqIn;
  std::vector<uint8_t> lens(freq.size(), 0);
  for (;;) {
    std::vector<size_t> used;
    for (size_t i = 0; i < freq.size(); ++i)
      if (freq[i]) used.push_back(i);
    if (used.empty()) return lens;
    if (used.size() == 1) {
      lens[used[0]] = 1;
      return lens;
    }
    // Nodes: leaves then internal; parent links give depths.
    std::vector<uint64_t> weight;
    std::vector<int> parent;
    using Item = std::pair<uint64_t, int>;
    // Equal weights are ordered by node index, so the lengths are deterministic.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    for (size_t i = 0; i < used.size(); ++i) {
      weight.push_back(freq[used[i]]);
      parent.push_back(-1);
      q.push({freq[used[i]], static_cast<int>(i)});
    }
    while (q.size() > 1) {
      auto a = q.top();
      q.pop();
      auto b = q.top();
      q.pop();
      int n = static_cast<int>(weight.size());
      weight.push_back(a.first + b.first);
      parent.push_back(-1);
      parent[a.second] = n;
      parent[b.second] = n;
      q.push({a.first + b.first, n});
    }
    unsigned maxLen = 0;
    for (size_t i = 0; i < used.size(); ++i) {
      unsigned d = 0;
      for (int p = static_cast<int>(i); parent[p] != -1; p = parent[p]) ++d;
      lens[used[i]] = static_cast<uint8_t>(d);
      maxLen = std::max(maxLen, d);
    }
    if (maxLen <= limit) return lens;
    for (auto& f : freq)
      if (f) f = (f >> 1) | 1;
  }
}

namespace {

struct Coded {
  unsigned sym;
  SymExtra extra;  // length extra (if any)
  SymExtra dist;
  bool match;
};

// Converts tokens in order; LengthSymbol may draw from rng for each match, so the draws depend
// only on the tokens and the generator state.
std::vector<Coded> Symbols(const std::vector<Token>& tokens, bool method9, std::mt19937& rng) {
  std::vector<Coded> out;
  for (const auto& t : tokens) {
    if (!t.len) {
      out.push_back({t.value, {0, 0, 0}, {0, 0, 0}, false});
    } else {
      SymExtra l = LengthSymbol(t.len, method9, rng);
      out.push_back({l.sym, l, DistSymbol(t.value), true});
    }
  }
  return out;
}

// Each match writes its length code, length extra bits, distance code and distance extra bits in
// that order. Every symbol used must have a nonzero length in the tables, and symbol 256 closes
// the block.
void PutSymbols(BitWriter& w, const std::vector<Coded>& syms, const std::vector<uint8_t>& litLens,
                const std::vector<uint8_t>& distLens) {
  auto lc = CanonicalCodes(litLens);
  auto dc = CanonicalCodes(distLens);
  for (const auto& s : syms) {
    w.PutCode(lc[s.sym], litLens[s.sym]);
    if (!s.match) continue;
    w.Put(s.extra.extra, s.extra.bits);
    w.PutCode(dc[s.dist.sym], distLens[s.dist.sym]);
    w.Put(s.dist.extra, s.dist.bits);
  }
  w.PutCode(lc[256], litLens[256]);
}

}  // namespace

// Writes the final flag and type 00, pads to a byte, then writes LEN and its ones' complement NLEN
// in 16 bits each, followed by the raw bytes.
void PutStored(BitWriter& w, bool last, const std::string& data) {
  w.Put(last, 1);
  w.Put(0, 2);
  w.Align();
  w.Put(static_cast<uint32_t>(data.size()), 16);
  w.Put(static_cast<uint32_t>(~data.size()) & 0xFFFF, 16);
  for (unsigned char c : data) w.Put(c, 8);
}

void PutFixed(BitWriter& w, bool last, const std::vector<Token>& tokens, bool method9, std::mt19937& rng) {
  std::vector<uint8_t> lit(288), dist(32, 5);
  // Fixed lengths: 0..143 take 8 bits, 144..255 take 9, 256..279 take 7 and 280..287 take 8; all
  // 32 distance codes take 5.
  for (unsigned i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  w.Put(last, 1);
  w.Put(1, 2);
  PutSymbols(w, Symbols(tokens, method9, rng), lit, dist);
}

void PutDynamic(BitWriter& w, bool last, const std::vector<Token>& tokens, bool method9, std::mt19937& rng,
                std::vector<uint8_t> litLens, std::vector<uint8_t> distLens) {
  // Symbols is the first use of rng here, which lets PutDynamicFitted predict its choices from a
  // copy of the generator.
  auto syms = Symbols(tokens, method9, rng);
  w.Put(last, 1);
  w.Put(2, 2);
  // Literal and distance lengths are run-length coded as one sequence, so a repeat may cross from
  // one table into the other.
  std::vector<uint8_t> all(litLens);
  all.insert(all.end(), distLens.begin(), distLens.end());
  // Run-length code the lengths, using 16/17/18 now and then.
  struct Cl {
    unsigned sym, bits, extra;
  };
  std::vector<Cl> cls;
  for (size_t i = 0; i < all.size();) {
    size_t run = 1;
    while (i + run < all.size() && all[i + run] == all[i]) ++run;
    // Each shortcut is taken three times in four when it applies. A run of 140 zeros becomes
    // symbol 18 with extra 127, covering 138 zeros, and the last two zeros then go out as plain
    // zeros.
    if (all[i] == 0 && run >= 11 && rng() % 4) {
      size_t r = std::min<size_t>(run, 138);
      cls.push_back({18, 7, static_cast<unsigned>(r - 11)});
      i += r;
    } else if (all[i] == 0 && run >= 3 && rng() % 4) {
      size_t r = std::min<size_t>(run, 10);
      cls.push_back({17, 3, static_cast<unsigned>(r - 3)});
      i += r;
    } else if (i > 0 && all[i] == all[i - 1] && run >= 3 && rng() % 4) {
      size_t r = std::min<size_t>(run, 6);
      cls.push_back({16, 2, static_cast<unsigned>(r - 3)});
      i += r;
    } else {
      cls.push_back({all[i], 0, 0});
      i += 1;
    }
  }
  std::vector<uint32_t> freq(19);
  for (auto& c : cls) freq[c.sym]++;
  // Code-length code lengths travel in 3-bit fields, hence the limit of 7.
  auto clLens = HuffmanLengths(freq, 7);
  auto clCodes = CanonicalCodes(clLens);
  static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  unsigned hclen = 19;
  while (hclen > 4 && clLens[order[hclen - 1]] == 0) --hclen;
  w.Put(static_cast<uint32_t>(litLens.size() - 257), 5);
  w.Put(static_cast<uint32_t>(distLens.size() - 1), 5);
  w.Put(hclen - 4, 4);
  for (unsigned i = 0; i < hclen; ++i) w.Put(clLens[order[i]], 3);
  for (auto& c : cls) {
    w.PutCode(clCodes[c.sym], clLens[c.sym]);
    w.Put(c.extra, c.bits);
  }
  PutSymbols(w, syms, litLens, distLens);
}

void PutDynamicFitted(BitWriter& w, bool last, const std::vector<Token>& tokens, bool method9, std::mt19937& rng) {
  // probe starts from the same state as rng, so these symbols match the ones PutDynamic writes and
  // the counted frequencies fit them.
  std::mt19937 probe = rng;  // same symbol choices in both passes
  auto syms = Symbols(tokens, method9, probe);
  std::vector<uint32_t> lf(288), df(32);
  for (auto& s : syms) {
    lf[s.sym]++;
    if (s.match) df[s.dist.sym]++;
  }
  // End-of-block is emitted once per block.
  lf[256]++;
  auto ll = HuffmanLengths(lf, 15);
  auto dl = HuffmanLengths(df, 15);
  // Unused trailing codes are trimmed, keeping at least 257 lit/len entries and 1 distance entry,
  // as the header fields need.
  size_t nl = 288;
  while (nl > 257 && ll[nl - 1] == 0) --nl;
  size_t nd = 32;
  while (nd > 1 && dl[nd - 1] == 0) --nd;
  ll.resize(nl);
  dl.resize(nd);
  PutDynamic(w, last, tokens, method9, rng, ll, dl);
}

// One token in three is a literal. Distances are small, near maxDist, within the bytes produced so
// far, or uniform, and produced counts output bytes to bound the third kind.
std::vector<Token> RandomTokens(std::mt19937& rng, size_t count, uint32_t maxLen, uint32_t maxDist) {
  std::vector<Token> t;
  uint64_t produced = 0;
  for (size_t i = 0; i < count; ++i) {
    if (rng() % 3 == 0) {
      t.push_back({0, static_cast<uint32_t>(rng() % 256)});
      produced++;
      continue;
    }
    uint32_t len;
    switch (rng() % 6) {
      case 0:
        len = 3 + rng() % 8;
        break;
      case 1:
        len = 3 + rng() % 256;
        break;
      case 2:
        len = 258;
        break;
      default:
        // Gives a length of 3..maxLen.
        len = 3 + rng() % (maxLen - 2);
        break;
    }
    if (len > maxLen) len = maxLen;
    uint32_t dist;
    switch (rng() % 5) {
      case 0:
        dist = 1 + rng() % 8;
        break;
      case 1:
        dist = maxDist - rng() % 4;
        break;
      case 2:
        dist = 1 + rng() % static_cast<uint32_t>(std::min<uint64_t>(maxDist, produced + 1));
        break;
      default:
        dist = 1 + rng() % maxDist;
        break;
    }
    t.push_back({len, dist});
    produced += len;
  }
  return t;
}

// A negative windowBits asks zlib for raw deflate with no header or checksum. The output is sized
// to deflateBound plus slack so that one Z_FINISH call can finish, and any other result throws.
std::string ZlibDeflate(const std::string& data, int level, int strategy, int memLevel, int windowBits) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, -windowBits, memLevel, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&s, data.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// kind 0 gives word text, 1 random 64-byte chunks, and other values runs of 1..300 copies of 'a',
// 'b' or 'c'. Kind 3 picks one of these per chunk, and the last chunk is cut back to size.
std::string SampleData(std::mt19937& rng, size_t size, int kind) {
  static const char* words[] = {"the ",  "inflate ", "window ", "of ",    "64K ",    "bytes ", "and ",
                                "a ",    "CRC\n",    "zip ",    "table ", "\t",      "entry ", "\r\n",
                                "data ", "block ",   "(",       ") ",     "stored ", "= "};
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    int k = kind == 3 ? static_cast<int>(rng() % 3) : kind;
    switch (k) {
      case 0:
        s += words[rng() % 20];
        break;
      case 1:
        for (int i = 0; i < 64; ++i) s.push_back(static_cast<char>(rng()));
        break;
      default:
        s.append(1 + rng() % 300, static_cast<char>('a' + rng() % 3));
        break;
    }
  }
  s.resize(size);
  return s;
}

RecordingIO::RecordingIO(uint32_t inSize, uint32_t outSize)
    : inBuf(inSize), outBuf(InflateOutBufBytes(outSize)), workBuf(10240) {
  InBuf = inBuf.data();
  OutBuf = outBuf.data();
  WorkBuf = workBuf.data();
  InBufSize = inSize;
  OutBufSize = outSize;
  // With a nonzero pattern and OutBufDirty at outSize, a decoder that reads history it never
  // cleared yields nonzero bytes where zeros are expected.
  for (size_t i = 0; i < outBuf.size(); ++i) outBuf[i] = static_cast<uint8_t>(i * 7 + 13);  // stale contents
  OutBufDirty = outSize;
}

uint32_t RecordingIO::Read(void* buf, uint32_t len) {
  // Returns 0 once the input is used up; pos marks the next unread byte.
  size_t n = std::min<size_t>(len, input.size() - pos);
  std::memcpy(buf, input.data() + pos, n);
  pos += n;
  return static_cast<uint32_t>(n);
}

uint32_t RecordingIO::Write(const void* buf, uint32_t len) {
  writes.push_back(len);
  output.append(static_cast<const char*>(buf), len);
  // The write is recorded before the budget check, so output keeps the bytes that crossed the
  // budget.
  if (output.size() > budget) throw OutputBudget{};
  return len;
}

}  // namespace zt
