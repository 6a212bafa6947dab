// The fast decoder against the step-by-step reference: same result, same
// Write calls (sizes and bytes) on valid, damaged and hand-made streams.
#include "extract/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "inflate_reference.h"
#include "inflate_streams.h"

namespace {

// INFLATE_SEED shifts every generator, for longer hunts by hand.
unsigned Seed(unsigned base) {
  const char* e = std::getenv("INFLATE_SEED");
  return base + (e ? static_cast<unsigned>(std::strtoul(e, nullptr, 10)) * 1000003u : 0u);
}

using zt::BitWriter;
using zt::RecordingIO;
using zt::Token;

struct Outcome {
  unsigned result = 0;
  bool overBudget = false;
  std::vector<uint32_t> writes;
  std::string output;
  uint32_t dirty = 0;
};

template <class Decoder>
Outcome Decode(RecordingIO& io, const std::string& stream, int normal) {
  io.SetInput(stream);
  Outcome o;
  try {
    Decoder d(&io);
    o.result = d.DoInflate(normal);
    o.dirty = io.OutBufDirty;
  } catch (const zt::OutputBudget&) {
    o.overBudget = true;
  }
  o.writes = io.writes;
  o.output = io.output;
  return o;
}

// One extractor-like object per decoder and buffer size, kept across runs as
// the extractor keeps its buffers across entries: each run must leave the
// next one a window that reads as zeros.
RecordingIO& SharedIO(int which, uint32_t inSize, uint32_t outSize) {
  static std::vector<std::unique_ptr<RecordingIO>> ios[2];
  for (auto& p : ios[which])
    if (p->InBufSize == inSize && p->OutBufSize == outSize) return *p;
  ios[which].push_back(std::make_unique<RecordingIO>(inSize, outSize));
  return *ios[which].back();
}

Outcome RunFast(const std::string& s, int normal, uint32_t inSize = 61440, uint32_t outSize = 65536) {
  return Decode<Inflate>(SharedIO(0, inSize, outSize), s, normal);
}
Outcome RunRef(const std::string& s, int normal, uint32_t inSize = 61440, uint32_t outSize = 65536) {
  return Decode<zt::ReferenceInflate>(SharedIO(1, inSize, outSize), s, normal);
}

std::string Hex(const std::string& s, size_t max = 64) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (size_t i = 0; i < s.size() && i < max; ++i) {
    h += d[(unsigned char)s[i] >> 4];
    h += d[(unsigned char)s[i] & 15];
  }
  if (s.size() > max) h += "...";
  return h;
}

// Checks both decoders agree; returns the fast outcome.
Outcome Same(const std::string& stream, int normal, const std::string& what, uint32_t inSize = 61440,
             uint32_t outSize = 65536) {
  Outcome f = RunFast(stream, normal, inSize, outSize);
  Outcome r = RunRef(stream, normal, inSize, outSize);
  bool same = f.result == r.result && f.overBudget == r.overBudget && f.writes == r.writes && f.output == r.output &&
              f.dirty <= outSize;
  EXPECT_TRUE(same) << what << " mode " << (normal ? 8 : 9) << " inSize " << inSize << ": fast result " << f.result
                    << " writes " << f.writes.size() << " bytes " << f.output.size() << " dirty " << f.dirty
                    << (f.overBudget ? " (budget)" : "") << "; reference result " << r.result << " writes "
                    << r.writes.size() << " bytes " << r.output.size() << " dirty " << r.dirty
                    << (r.overBudget ? " (budget)" : "") << "; stream " << Hex(stream);
  if (!same && std::getenv("INFLATE_DUMP")) {
    FILE* fp = std::fopen(std::getenv("INFLATE_DUMP"), "wb");
    std::fwrite(stream.data(), 1, stream.size(), fp);
    std::fclose(fp);
  }
  return f;
}

std::vector<uint32_t> Windows(size_t total, uint32_t size = 65536) {
  std::vector<uint32_t> w(total / size, size);
  if (total % size) w.push_back(static_cast<uint32_t>(total % size));
  return w;
}

// ------------------------------------------------------------ valid streams

TEST(InflateDiff, ZlibStreamsDecodeExactlyInWholeWindows) {
  std::mt19937 rng(Seed(1234));
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const size_t sizes[] = {0, 1, 300, 4000, 65536, 70000, 200000};
  for (int i = 0; i < 70; ++i) {
    int level = static_cast<int>(rng() % 10);
    int strategy = strategies[rng() % 5];
    int memLevel = 1 + static_cast<int>(rng() % 9);
    int windowBits = 9 + static_cast<int>(rng() % 7);
    size_t size = sizes[rng() % 7];
    std::string data = zt::SampleData(rng, size, static_cast<int>(rng() % 4));
    std::string z = zt::ZlibDeflate(data, level, strategy, memLevel, windowBits);
    std::string what = "zlib level " + std::to_string(level) + " strategy " + std::to_string(strategy) + " size " +
                       std::to_string(size);
    Outcome f = Same(z, 1, what);
    EXPECT_EQ(f.result, 0u) << what;
    EXPECT_TRUE(f.output == data) << what;
    EXPECT_EQ(f.writes, Windows(data.size())) << what;
    if (i % 4 == 0) Same(z, 0, what);  // the same bytes read as method 9
    if (i % 5 == 0) Same(z, 1, what, 64 + static_cast<uint32_t>(rng() % 200));
  }
}

TEST(InflateDiff, GeneratedStreamsWithEveryCodeAgree) {
  std::mt19937 rng(Seed(99));
  for (int i = 0; i < 60; ++i) {
    bool method9 = i % 2;
    BitWriter w;
    int blocks = 1 + static_cast<int>(rng() % 4);
    for (int b = 0; b < blocks; ++b) {
      bool last = b == blocks - 1;
      uint32_t maxLen = method9 ? (rng() % 2 ? 65538 : 2000) : 450;
      auto tokens = zt::RandomTokens(rng, 20 + rng() % 400, maxLen, rng() % 2 ? 65536 : 32768);
      switch (rng() % 3) {
        case 0:
          zt::PutFixed(w, last, tokens, method9, rng);
          break;
        case 1:
          zt::PutDynamicFitted(w, last, tokens, method9, rng);
          break;
        default:
          zt::PutStored(w, last, zt::SampleData(rng, rng() % 3000, 1));
          break;
      }
    }
    std::string s = w.Finish();
    Outcome f = Same(s, method9 ? 0 : 1, "generated " + std::to_string(i));
    EXPECT_EQ(f.result, 0u);
    if (!f.overBudget) {
      EXPECT_EQ(f.writes, Windows(f.output.size()));
    }
    if (i % 3 == 0) Same(s, method9 ? 0 : 1, "generated small input " + std::to_string(i), 64 + rng() % 64);
  }
}

// ------------------------------------------------------------ damaged streams

TEST(InflateDiff, MutatedAndTruncatedStreamsEndTheSameWay) {
  std::mt19937 rng(Seed(7));
  std::vector<std::string> seeds;
  for (int i = 0; i < 12; ++i) {
    std::string data = zt::SampleData(rng, 500 + rng() % 20000, static_cast<int>(rng() % 4));
    seeds.push_back(zt::ZlibDeflate(data, 1 + static_cast<int>(rng() % 9), i % 3 ? Z_DEFAULT_STRATEGY : Z_FIXED));
  }
  for (int i = 0; i < 6; ++i) {
    BitWriter w;
    auto tokens = zt::RandomTokens(rng, 200, i % 2 ? 65538 : 258, 65536);
    if (i % 3 == 0)
      zt::PutFixed(w, false, tokens, i % 2, rng);
    else
      zt::PutDynamicFitted(w, false, tokens, i % 2, rng);
    zt::PutStored(w, false, "stored bytes");
    zt::PutDynamicFitted(w, true, zt::RandomTokens(rng, 100, 258, 300), i % 2, rng);
    seeds.push_back(w.Finish());
  }
  for (int i = 0; i < 1500; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    int normal = rng() % 3 ? 1 : 0;
    std::string what;
    switch (rng() % 4) {
      case 0: {  // cut anywhere
        s.resize(rng() % (s.size() + 1));
        what = "cut at " + std::to_string(s.size());
        break;
      }
      case 1: {  // cut near the end
        size_t drop = 1 + rng() % 24;
        s.resize(s.size() > drop ? s.size() - drop : 0);
        what = "cut near end " + std::to_string(s.size());
        break;
      }
      default: {  // flip bits or bytes
        int n = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < n && !s.empty(); ++k) {
          size_t at = rng() % s.size();
          if (rng() % 2)
            s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8)));
          else
            s[at] = static_cast<char>(rng());
        }
        what = "mutated";
        break;
      }
    }
    uint32_t inSize = rng() % 4 == 0 ? 64 + static_cast<uint32_t>(rng() % 100) : 61440;
    Same(s, normal, what + " case " + std::to_string(i), inSize);
  }
}

TEST(InflateDiff, RandomBytesEndTheSameWay) {
  std::mt19937 rng(Seed(31337));
  for (int i = 0; i < 1500; ++i) {
    std::string s(1 + rng() % 200, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    // Bias towards Huffman blocks so that decoding gets somewhere.
    if (rng() % 2) s[0] = static_cast<char>((s[0] & ~6) | (rng() % 2 ? 2 : 4));
    Same(s, static_cast<int>(rng() % 2), "random " + std::to_string(i), rng() % 3 ? 61440 : 64);
  }
}

// Every cut of a few streams, with input pieces of several sizes: the end of
// the data meets the reader at every phase of its refills.
TEST(InflateDiff, EveryTruncationPointAgrees) {
  std::mt19937 rng(Seed(5));
  std::vector<std::pair<std::string, int>> streams;
  streams.push_back({zt::ZlibDeflate(zt::SampleData(rng, 3000, 3), 6, Z_DEFAULT_STRATEGY), 1});
  streams.push_back({zt::ZlibDeflate(zt::SampleData(rng, 2000, 0), 9, Z_FIXED), 1});
  {
    BitWriter w;
    zt::PutDynamicFitted(w, false, zt::RandomTokens(rng, 150, 3000, 65536), true, rng);
    zt::PutStored(w, false, "xyz");
    zt::PutFixed(w, true, zt::RandomTokens(rng, 60, 3000, 100), true, rng);
    streams.push_back({w.Finish(), 0});
  }
  for (auto& [s, normal] : streams)
    for (uint32_t inSize : {64u, 67u, 61440u})
      for (size_t cut = 0; cut <= s.size(); ++cut) Same(s.substr(0, cut), normal, "cut " + std::to_string(cut), inSize);
}

// ------------------------------------------------------------ hand-made corners

std::string Stored(const std::string& data, bool last = true) {
  BitWriter w;
  zt::PutStored(w, last, data);
  return w.Finish();
}

// A dynamic block header with the given lengths, written raw.
void PutHeader(BitWriter& w, bool last, const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist) {
  std::mt19937 rng(Seed(1));
  w.Put(last, 1);
  w.Put(2, 2);
  // Code-length code: every length 0..15 with 4 bits... use a complete code
  // over 16 symbols of length 4 plus nothing else.
  w.Put(static_cast<uint32_t>(lit.size() - 257), 5);
  w.Put(static_cast<uint32_t>(dist.size() - 1), 5);
  w.Put(15, 4);  // 19 code-length lengths
  static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (unsigned i = 0; i < 19; ++i) w.Put(order[i] < 16 ? 4 : 0, 3);
  std::vector<uint8_t> cl(19, 0);
  for (int i = 0; i < 16; ++i) cl[i] = 4;
  auto codes = zt::CanonicalCodes(cl);
  for (auto l : lit) w.PutCode(codes[l], 4);
  for (auto l : dist) w.PutCode(codes[l], 4);
}

TEST(InflateCorners, EmptyInputAndStoredBlocks) {
  Outcome f = Same("", 1, "empty");
  EXPECT_EQ(f.result, 0u);
  EXPECT_TRUE(f.writes.empty());

  f = Same(Stored("", false) + Stored("abc"), 1, "LEN 0 then data");
  EXPECT_EQ(f.result, 0u);
  EXPECT_EQ(f.output, "abc");

  std::string bad = Stored("abc");
  bad[3] ^= 1;  // NLEN
  f = Same(bad, 1, "LEN/NLEN");
  EXPECT_EQ(f.result, 10u);

  f = Same(std::string("\x07", 1), 1, "block type 3");
  EXPECT_EQ(f.result, 11u);

  // Stored blocks crossing window ends, with input pieces of odd sizes.
  std::mt19937 rng(Seed(3));
  std::string data = zt::SampleData(rng, 150000, 1), s;
  {
    BitWriter w;
    for (size_t at = 0; at < data.size(); at += 65535)
      zt::PutStored(w, at + 65535 >= data.size(), data.substr(at, 65535));
    s = w.Finish();
  }
  for (uint32_t inSize : {64u, 1000u, 61440u}) {
    f = Same(s, 1, "stored 150000", inSize);
    EXPECT_TRUE(f.output == data);
    EXPECT_EQ(f.writes, Windows(data.size()));
  }
}

TEST(InflateCorners, BadDynamicTables) {
  std::vector<uint8_t> lit(257, 0), dist(1, 0);
  // Over-subscribed: four symbols of length 1.
  lit[0] = lit[1] = lit[2] = lit[256] = 1;
  BitWriter w;
  PutHeader(w, true, lit, dist);
  EXPECT_EQ(Same(w.Finish(), 1, "over-subscribed").result, 10u);
  // Incomplete with two symbols.
  std::fill(lit.begin(), lit.end(), 0);
  lit[65] = 2;
  lit[256] = 2;
  BitWriter w2;
  PutHeader(w2, true, lit, dist);
  EXPECT_EQ(Same(w2.Finish(), 1, "incomplete").result, 10u);

  // Code-length 16 first, and a repeat past the total.
  for (int which = 0; which < 2; ++which) {
    BitWriter w3;
    w3.Put(1, 1);
    w3.Put(2, 2);
    w3.Put(0, 5);
    w3.Put(0, 5);
    w3.Put(15, 4);
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Symbols 16, 18 and 1 of length 2, 0 of length 2: a complete code of four.
    std::vector<uint8_t> cl(19, 0);
    cl[16] = cl[18] = cl[1] = cl[0] = 2;
    for (unsigned i = 0; i < 19; ++i) w3.Put(cl[order[i]], 3);
    auto codes = zt::CanonicalCodes(cl);
    if (which == 0) {
      w3.PutCode(codes[16], 2);
      w3.Put(0, 2);
    } else {
      w3.PutCode(codes[1], 2);
      for (int k = 0; k < 2; ++k) {
        w3.PutCode(codes[18], 2);
        w3.Put(127, 7);  // 138 + 138 > 258
      }
    }
    EXPECT_EQ(Same(w3.Finish() + std::string(8, '\0'), 1, "repeat").result, 10u) << which;
  }
}

TEST(InflateCorners, LoneSymbolCodesAndEmptyEntries) {
  // Lit/len code with only end-of-block; empty distance code.
  for (unsigned l : {1u, 5u, 8u, 9u, 12u, 15u}) {
    std::vector<uint8_t> lit(257, 0), dist(1, 0);
    lit[256] = static_cast<uint8_t>(l);
    BitWriter w;
    PutHeader(w, true, lit, dist);
    w.Put(0, l);  // the lone code is all zeros
    Outcome f = Same(w.Finish(), 1, "lone end code");
    EXPECT_EQ(f.result, 0u);
    // Any other pattern finds an empty entry: symbol 0 of no length.
    BitWriter w2;
    PutHeader(w2, true, lit, dist);
    w2.Put(0xFFFF, 16);
    EXPECT_EQ(Same(w2.Finish(), 1, "unused code").result, 12u);
  }
  // Symbol 0 alone (and end of block reached only through empty entries is
  // impossible): lone literal 0 of various lengths, a lone distance, matches
  // through an empty distance code.
  std::mt19937 rng(Seed(11));
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> lit(257 + rng() % 32, 0), dist(1 + rng() % 32, 0);
    unsigned n = rng() % 3;
    for (unsigned k = 0; k < n; ++k) lit[rng() % lit.size()] = static_cast<uint8_t>(1 + rng() % 15);
    if (rng() % 2) lit[0] = static_cast<uint8_t>(1 + rng() % 15);
    if (rng() % 2) dist[rng() % dist.size()] = static_cast<uint8_t>(1 + rng() % 15);
    if (rng() % 2) dist[0] = static_cast<uint8_t>(1 + rng() % 15);
    BitWriter w;
    PutHeader(w, rng() % 2, lit, dist);
    std::string s = w.Finish();
    for (int k = 0; k < 40; ++k) s.push_back(static_cast<char>(rng() % 4 ? rng() : 0));
    Same(s, static_cast<int>(rng() % 2), "lone symbols " + std::to_string(i), rng() % 2 ? 64 : 61440);
  }
}

TEST(InflateCorners, LongLengthsAndFarDistances) {
  std::mt19937 rng(Seed(21));
  // Length 258 by code 285 in method 8, 65538 in method 9; distance 65536.
  for (int method9 = 0; method9 < 2; ++method9) {
    std::vector<Token> t;
    for (int i = 0; i < 300; ++i) t.push_back({0, static_cast<uint32_t>('a' + i % 26)});
    t.push_back({method9 ? 65538u : 258u, 300});
    t.push_back({method9 ? 65538u : 258u, 65536});
    t.push_back({450, 65536});
    BitWriter w;
    zt::PutDynamicFitted(w, true, t, method9, rng);
    Outcome f = Same(w.Finish(), method9 ? 0 : 1, "long lengths");
    EXPECT_EQ(f.result, 0u);
    size_t expect = 300 + (method9 ? 2 * 65538 : 2 * 258) + 450;
    EXPECT_EQ(f.output.size(), expect);
    EXPECT_EQ(f.writes, Windows(expect));
    // The distance-65536 copy from near the start reads the zeroed window.
    if (!method9) {
      EXPECT_EQ(f.output.substr(558, 258), std::string(258, 0));
    }
  }
}

TEST(InflateCorners, LongestMatchesEndingInTheNextWindow) {
  // Symbols 286 and 287 give lengths up to 450. Such a copy starting just
  // before a window's end must still have the window written out when full.
  std::mt19937 rng(Seed(23));
  for (int method9 = 0; method9 < 2; ++method9) {
    for (uint32_t before : {65536u - 452, 65536u - 450, 65536u - 449, 65536u - 300, 65536u - 258, 65536u - 3,
                            65536u - 1, 2 * 65536u - 100}) {
      std::vector<Token> t = {{0, 'a'}, {0, 'b'}};
      uint32_t made = 2;
      while (made < before) {
        uint32_t n = std::min<uint32_t>(258, before - made);
        if (n < 3) {
          t.push_back({0, 'c'});
          made += 1;
        } else {
          t.push_back({n, 2});
          made += n;
        }
      }
      t.push_back({450, 2});
      t.push_back({0, 'd'});
      t.push_back({449, 3});
      // Input to spare after them, so the fast loop is the one decoding them.
      for (int i = 0; i < 64; ++i) t.push_back({0, static_cast<uint32_t>(rng() % 256)});
      BitWriter w;
      zt::PutFixed(w, true, t, method9, rng);
      Outcome f = Same(w.Finish(), method9 ? 0 : 1, "length 450 at " + std::to_string(before));
      EXPECT_EQ(f.result, 0u);
      EXPECT_EQ(f.output.size(), before + 964u);
      EXPECT_EQ(f.writes, Windows(before + 964u));
    }
  }
}

TEST(InflateCorners, Method9ZeroLengthCodeFlushesPendingBytes) {
  std::mt19937 rng(Seed(8));
  for (int i = 0; i < 40; ++i) {
    // Every other stream is long (past one window, often past two), reads
    // from as far back as it may, and flushes up to three times: a flush
    // after the first window restarts it over the previous one's bytes.
    const bool big = i % 2 == 1;
    std::vector<Token> t = zt::RandomTokens(rng, big ? 3000 : 50, 300, big ? 65536 : 2000);
    for (int k = 0; k < (big ? 3 : 1); ++k)
      t.insert(t.begin() + static_cast<long>(rng() % t.size()),
               Token{3, 1 + static_cast<uint32_t>(rng() % 70000 % 65536)});
    BitWriter w;
    // Code 285 with zero extra bits: length 3 written the method-9 way.
    std::vector<uint8_t> lit(288, 0), dist(32, 5);
    for (unsigned s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    w.Put(1, 1);
    w.Put(1, 2);
    auto lc = zt::CanonicalCodes(lit);
    auto dc = zt::CanonicalCodes(dist);
    size_t produced = 0;
    for (auto& tok : t) {
      if (!tok.len) {
        w.PutCode(lc[tok.value], lit[tok.value]);
        produced++;
        continue;
      }
      zt::SymExtra l = tok.len == 3 && rng() % 2 ? zt::SymExtra{285, 16, 0} : zt::LengthSymbol(tok.len, true, rng);
      w.PutCode(lc[l.sym], lit[l.sym]);
      w.Put(l.extra, l.bits);
      zt::SymExtra d = zt::DistSymbol(tok.value);
      w.PutCode(dc[d.sym], 5);
      w.Put(d.extra, d.bits);
      produced += tok.len;
    }
    w.PutCode(lc[256], 7);
    std::string s = w.Finish();
    Same(s, 0, "zero-length 285 " + std::to_string(i));
    Same(s, 0, "zero-length 285 small input " + std::to_string(i), 64 + static_cast<uint32_t>(rng() % 32));
    Same(s, 1, "same as method 8 " + std::to_string(i));
  }
  // The flush shows in the Write calls.
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 2);
  std::vector<uint8_t> lit(288);
  for (unsigned s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  auto lc = zt::CanonicalCodes(lit);
  for (char c : std::string("hello")) w.PutCode(lc[(unsigned char)c], 8);
  w.PutCode(lc[285], 8);
  w.Put(0, 16);
  w.PutCode(0, 5);  // distance 1
  w.PutCode(lc[256], 7);
  Outcome f = Same(w.Finish(), 0, "flush");
  EXPECT_EQ(f.result, 0u);
  ASSERT_GE(f.writes.size(), 2u);
  EXPECT_EQ(f.writes[0], 5u);
}

// ------------------------------------------------------------ window reuse

TEST(InflateWindow, StaleContentsNeverLeakIntoTheNextEntry) {
  std::mt19937 rng(Seed(77));
  // First entry fills part of the window with text; the second copies from
  // before its own start and must see zeros, as a fresh decoder would.
  RecordingIO io;
  for (int i = 0; i < 6; ++i) {
    // Up to 400,000 bytes: past the decoder's area, so its last window is
    // moved down under the next and the history is left dirty.
    std::string first = zt::ZlibDeflate(zt::SampleData(rng, 1000 + rng() % 400000, 0), 6, Z_DEFAULT_STRATEGY);
    std::vector<Token> t = {{0, 'x'}, {200, 30000}, {258, 5}, {100, 1000}};
    BitWriter w;
    zt::PutFixed(w, true, t, false, rng);
    std::string second = w.Finish();
    Outcome a = Decode<Inflate>(io, first, 1);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(io.OutBufDirty, a.output.size() >= 65536u * kInflateWindows ? 65536u : 0u);
    Outcome b = Decode<Inflate>(io, second, 1);
    Outcome fresh = RunRef(second, 1);
    EXPECT_TRUE(b.output == fresh.output);
    EXPECT_EQ(b.output.substr(1, 200), std::string(200, '\0'));
    Outcome c = Decode<zt::ReferenceInflate>(io, first, 1);
    Outcome d = Decode<zt::ReferenceInflate>(io, second, 1);
    EXPECT_TRUE(d.output == fresh.output);
  }
}

TEST(InflateWindow, LargerWindowBuffer) {
  std::mt19937 rng(Seed(4));
  std::string data = zt::SampleData(rng, 300000, 3);
  std::string z = zt::ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
  Outcome f = Same(z, 1, "window 100000", 61440, 100000);
  EXPECT_TRUE(f.output == data);
  EXPECT_EQ(f.writes, Windows(data.size(), 100000));
}

}  // namespace
