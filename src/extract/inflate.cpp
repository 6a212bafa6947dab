// Deflate decoder for methods 8 and 9.
//
// The work is done by a fast loop: a 64-bit bit buffer refilled eight bytes at
// a time, an 11-bit first-level literal/length table whose entries also carry
// the length base and extra-bit count, an 8-bit distance table, and match
// copies in 16- or 8-byte pieces that may run past the match (the output is a
// flat area with its history below it, so the bytes past the output position
// are never read before they are written again).  While the output is far
// from the end of its window the loop checks nothing but the input; near it,
// every byte is checked so the window is written out exactly when full.
// Everything unusual - the end of a block, the end of the input, method 9's
// long length code - leaves the loop for a careful path that decodes one
// symbol at a time.
//
// Damaged input must end exactly as it always has: truncated data is read on
// with zero filler until the reader has asked for more than six refills past
// the end, and method 9's zero-length flush drops the bits the reader held
// beyond its look-ahead.  Both depend on where a three-bytes-a-refill reader
// would stand, which the "clock" below works out from the bit position alone.
#include "extract/inflate.h"

#include <cstddef>
#include <cstring>

#include "console/messages.h"
#include "system/byteorder.h"
#include "system/sysfile.h"

constexpr const char* kSourceName = "inflate.cpp";  // the file named in assertion reports

namespace {

// Entry layout (both tables):
//   bits 0-7   bits to drop: code (or what remains of it past the first
//              level) plus extra bits
//   bits 8-11  code bits, so extra = (bits & mask(0-7)) >> (8-11); for a
//              second-level pointer, the index width of that table
//   bits 16-31 value: literal (with kLit), length or distance base, or the
//              start of a second-level table
constexpr uint32_t kLit = 0x80000000u;  // literal byte in bits 16-23
constexpr uint32_t kExc = 0x8000u;      // not a plain literal/length
constexpr uint32_t kSub = 0x4000u;      // pointer to a second-level table
constexpr uint32_t kM9 = 0x2000u;       // method 9's length code 285
constexpr uint32_t kErr = 0x1000u;      // a code of no symbol in use
// kExc alone: end of block.

constexpr uint32_t LitEntry(unsigned sym, unsigned codeBits, bool normal) {
  if (sym < 256) return kLit | sym << 16 | codeBits << 8 | codeBits;
  if (sym == 256) return kExc | codeBits;
  if (sym <= 264) return (sym - 254) << 16 | codeBits << 8 | codeBits;
  if (sym == 285) return normal ? (258u << 16 | codeBits << 8 | codeBits) : (kExc | kM9 | codeBits);
  unsigned k = (sym - 257) / 4;
  unsigned base = ((((sym - 257) % 4) + 4) << (k - 1)) + 3;
  return base << 16 | codeBits << 8 | (codeBits + k - 1);
}

constexpr uint32_t DistEntry(unsigned sym, unsigned codeBits) {
  if (sym < 4) return (sym + 1) << 16 | codeBits << 8 | codeBits;
  unsigned e = sym / 2 - 1;
  return (((2 + sym % 2) << e) + 1) << 16 | codeBits << 8 | (codeBits + e);
}

inline uint64_t LowBits(uint64_t v, unsigned n) { return v & ((uint64_t(1) << n) - 1); }

struct ByteReversal {
  uint8_t r[256];
  constexpr ByteReversal() : r() {
    for (unsigned i = 0; i < 256; ++i)
      for (unsigned b = 0; b < 8; ++b)
        if (i & (1u << b)) r[i] = static_cast<uint8_t>(r[i] | (0x80u >> b));
  }
};
constexpr ByteReversal kRev;

// The low len bits of code (len at most 16) in reverse order.
inline unsigned Reverse(unsigned code, unsigned len) {
  return (unsigned(kRev.r[code & 0xFF]) << 8 | kRev.r[(code >> 8) & 0xFF]) >> (16 - len);
}

// Counts the code lengths; false when the code is refused: over-subscribed,
// or incomplete with more than one symbol in use.  *used gets the symbols in
// use.
bool CheckCode(const uint8_t* lens, unsigned n, unsigned count[16], unsigned* used) {
  // Four histograms: runs of equal lengths would otherwise wait on one counter.
  unsigned c[4][16] = {};
  unsigned i = 0;
  for (; i + 4 <= n; i += 4) {
    c[0][lens[i]]++;
    c[1][lens[i + 1]]++;
    c[2][lens[i + 2]]++;
    c[3][lens[i + 3]]++;
  }
  for (; i < n; ++i) c[0][lens[i]]++;
  for (unsigned l = 0; l < 16; ++l) count[l] = c[0][l] + c[1][l] + c[2][l] + c[3][l];
  uint32_t space = 0;
  for (unsigned l = 1; l <= 15; ++l) space = (space + count[l]) * 2;  // the first code of length 16
  *used = n - count[0];
  return space == 65536 || (space < 65536 && *used <= 1);
}

// Builds a two-level table for an accepted code.  make(sym, codeBits) gives
// the entry of a symbol whose code (or its part past the first level) is
// codeBits long.
template <class Make>
void BuildTable(const uint8_t* lens, unsigned n, const unsigned count[16], unsigned used, unsigned rootBits,
                uint32_t* table, uint32_t capacity, bool litLen, Make make) {
  const unsigned rootSize = 1u << rootBits;
  if (used <= 1) {
    // A code of at most one symbol.  Patterns that match no code read as
    // symbol 0 with symbol 0's own length when they leave the 8-bit level,
    // or with the depth reached when they leave the lone code's path deeper
    // down; a literal/length symbol of length 0 there is an error.
    unsigned s = 0, l = 0;
    for (unsigned i = 0; i < n; ++i)
      if (lens[i]) s = i, l = lens[i];
    auto entryFor = [&](uint32_t x, unsigned skip) -> uint32_t {
      unsigned sym = 0, bits = lens[0];
      if (l) {
        unsigned first = l < 8 ? l : 8;
        if (LowBits(x, first) == 0) {
          sym = s;
          bits = l;
          for (unsigned j = 8; j < l; ++j)
            if ((x >> j) & 1) {
              sym = 0;
              bits = j + 1;
              break;
            }
        }
      }
      if (litLen && lens[sym] == 0) return kExc | kErr;
      return make(sym, bits - skip);
    };
    for (uint32_t i = 0; i < rootSize; ++i) table[i] = entryFor(i, 0);
    if (l > rootBits) {
      unsigned subBits = l - rootBits;
      table[0] = rootSize << 16 | kExc | kSub | subBits << 8 | rootBits;
      for (uint32_t j = 0; j < (1u << subBits); ++j) table[rootSize + j] = entryFor(j << rootBits, rootBits);
    }
    return;
  }
  // A complete code: canonical codes in order of length, then symbol.
  uint16_t sorted[320];
  unsigned offs[17];
  offs[1] = 0;
  for (unsigned l = 1; l <= 15; ++l) offs[l + 1] = offs[l] + count[l];
  for (unsigned i = 0; i < n; ++i)
    if (lens[i]) sorted[offs[lens[i]]++] = static_cast<uint16_t>(i);
  // Codes up to rootBits long: each is written once at its bit-reversed
  // index within the first 2^len entries, and the filled part is doubled
  // whenever the length grows, which replicates the shorter codes.
  unsigned len = 1;
  while (!count[len]) ++len;
  SYS_ASSERT(len <= rootBits);  // a complete code of at most 320 symbols
  unsigned idx = 0;
  unsigned code = 0;  // canonical, most significant bit first
  size_t filled = size_t(1) << len;
  for (;;) {
    for (unsigned k = 0; k < count[len]; ++k, ++code) table[Reverse(code, len)] = make(sorted[idx++], len);
    code <<= 1;
    if (len == rootBits) break;
    std::memcpy(table + filled, table, filled * sizeof *table);
    filled <<= 1;
    ++len;
  }
  ++len;
  // Longer codes, in canonical order: those sharing their first rootBits
  // bits are consecutive, and the last of them is the longest.
  uint16_t lsym[320], lcode[320];
  uint8_t llen[320];
  unsigned nLong = 0;
  for (; len <= 15; ++len) {
    for (unsigned k = 0; k < count[len]; ++k, ++code) {
      lsym[nLong] = sorted[idx++];
      llen[nLong] = static_cast<uint8_t>(len);
      lcode[nLong++] = static_cast<uint16_t>(code);
    }
    code <<= 1;
  }
  uint32_t next = rootSize;
  for (unsigned a = 0; a < nLong;) {
    unsigned prefix = unsigned(lcode[a]) >> (llen[a] - rootBits);
    unsigned b = a;
    while (b + 1 < nLong && (unsigned(lcode[b + 1]) >> (llen[b + 1] - rootBits)) == prefix) ++b;
    unsigned subBits = llen[b] - rootBits;
    uint32_t start = next;
    next += 1u << subBits;
    SYS_ASSERT(next <= capacity);
    table[Reverse(prefix, rootBits)] = start << 16 | kExc | kSub | subBits << 8 | rootBits;
    for (unsigned k = a; k <= b; ++k) {
      unsigned rest = llen[k] - rootBits;
      uint32_t e = make(lsym[k], rest);
      for (unsigned i = Reverse(lcode[k] & ((1u << rest) - 1), rest); i < (1u << subBits); i += 1u << rest)
        table[start + i] = e;
    }
    a = b + 1;
  }
}

void BuildLit(const uint8_t* lens, unsigned n, const unsigned count[16], unsigned used, bool normal, uint32_t* table) {
  BuildTable(lens, n, count, used, Inflate::kLitBits, table, Inflate::kLitEnough, true,
             [normal](unsigned sym, unsigned bits) { return LitEntry(sym, bits, normal); });
}

void BuildDist(const uint8_t* lens, unsigned n, const unsigned count[16], unsigned used, uint32_t* table) {
  BuildTable(lens, n, count, used, Inflate::kDistBits, table, Inflate::kDistEnough, false,
             [](unsigned sym, unsigned bits) { return DistEntry(sym, bits); });
}

struct FixedTables {
  uint32_t lit[2][Inflate::kLitEnough];
  uint32_t dist[Inflate::kDistEnough];
  FixedTables() {
    uint8_t lens[288];
    for (unsigned i = 0; i < 288; ++i) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    unsigned count[16], used;
    CheckCode(lens, 288, count, &used);
    BuildLit(lens, 288, count, used, false, lit[0]);
    BuildLit(lens, 288, count, used, true, lit[1]);
    std::memset(lens, 5, 32);
    CheckCode(lens, 32, count, &used);
    BuildDist(lens, 32, count, used, dist);
  }
};

const FixedTables& Fixed() {
  static const FixedTables tables;
  return tables;
}

// Copies a match that neither wraps nor reaches the window end, writing
// exactly n bytes: out[i] = out[i - dist], byte after byte.
inline void CopyMatch(uint8_t* out, size_t dist, size_t n) {
  const uint8_t* src = out - dist;
  if (dist >= n) {
    if (n <= 16) {
      if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(out, &a, 8);
        std::memcpy(out + n - 8, &b, 8);
      } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(out, &a, 4);
        std::memcpy(out + n - 4, &b, 4);
      } else {
        out[0] = src[0];
        if (n > 1) out[1] = src[1];
        if (n > 2) out[2] = src[2];
      }
    } else if (n <= 32) {
      uint64_t a[2], b[2];
      std::memcpy(a, src, 16);
      std::memcpy(b, src + n - 16, 16);
      std::memcpy(out, a, 16);
      std::memcpy(out + n - 16, b, 16);
    } else {
      std::memcpy(out, src, n);
    }
    return;
  }
  if (dist >= 16) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      uint64_t a[2];
      std::memcpy(a, src + i, 16);
      std::memcpy(out + i, a, 16);
    }
    if (i < n) {
      uint64_t a[2];
      std::memcpy(a, src + n - 16, 16);
      std::memcpy(out + n - 16, a, 16);
    }
    return;
  }
  if (dist >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t a;
      std::memcpy(&a, src + i, 8);
      std::memcpy(out + i, &a, 8);
    }
    if (i < n) {
      uint64_t a;
      std::memcpy(&a, src + n - 8, 8);
      std::memcpy(out + n - 8, &a, 8);
    }
    return;
  }
  if (dist == 1) {
    std::memset(out, src[0], n);
    return;
  }
  // A short period: lay down one stretch of it a multiple of dist long and at
  // least 8, then copy from that distance eight bytes at a time.
  size_t p = dist;
  while (p < 8) p += dist;
  size_t i = 0;
  for (; i < n && i < p; ++i) out[i] = src[i];
  for (; i + 8 <= n; i += 8) {
    uint64_t a;
    std::memcpy(&a, out + i - p, 8);
    std::memcpy(out + i, &a, 8);
  }
  for (; i < n; ++i) out[i] = out[i - p];
}

// Copies a match of n bytes at distance dist whose source lies below out,
// possibly writing up to 31 bytes past its end.  Each piece is read only
// after the bytes it takes from have been written: pieces of 16 bytes at
// distances of 16 or more, of 8 at 8 or more.
inline void CopyOver(uint8_t* out, size_t dist, size_t n) {
  const uint8_t* src = out - dist;
  uint8_t* const end = out + n;
  if (dist >= 16) {
    uint64_t a[2], b[2];
    std::memcpy(a, src, 16);
    std::memcpy(out, a, 16);
    std::memcpy(b, src + 16, 16);
    std::memcpy(out + 16, b, 16);
    if (n <= 32) return;
    out += 32;
    src += 32;
    do {
      std::memcpy(a, src, 16);
      std::memcpy(out, a, 16);
      out += 16;
      src += 16;
    } while (out < end);
    return;
  }
  if (dist >= 8) {
    do {
      uint64_t a;
      std::memcpy(&a, src, 8);
      std::memcpy(out, &a, 8);
      std::memcpy(&a, src + 8, 8);
      std::memcpy(out + 8, &a, 8);
      out += 16;
      src += 16;
    } while (out < end);
    return;
  }
  if (dist == 1) {
    const uint64_t v = 0x0101010101010101u * src[0];
    do {
      std::memcpy(out, &v, 8);
      std::memcpy(out + 8, &v, 8);
      out += 16;
    } while (out < end);
    return;
  }
  CopyMatch(out, dist, n);
}

constexpr unsigned kFastMargin = 16;  // input bytes the fast loop keeps in hand
// Output one step of the fast loop may make, unchecked: three literals or
// one match.  The longest match is not 258: symbols 286 and 287, which no
// compressor emits, decode as the series of length codes continued, and 287
// with its 6 extra bits reaches 387 + 63.  CopyOver's overrun past the room
// stays inside kInflateSlack.
constexpr unsigned kFastRoom = 450;
static_assert((LitEntry(287, 0, true) >> 16) + 63 == kFastRoom && (LitEntry(287, 0, true) & 0xFF) == 6);
static_assert(kFastRoom + 31 <= kInflateSlack);

}  // namespace

Inflate::Inflate(InflateIO* ExtClass) : io(ExtClass) {
  SYS_ASSERT(ExtClass->WorkBufSize >= MIN_FIXED_BUFFER);
  SYS_ASSERT(ExtClass->OutBufSize >= MAXDICSIZE);
  SYS_ASSERT(ExtClass->InBufSize >= 64);
  Base = io->OutBuf;
  Window = io->OutBufSize;
  WinStart = OutPtr = Base + Window;
  OutEnd = WinStart + Window;
  AreaEnd = Base + size_t(Window) * (1 + kInflateWindows);
}

// ---------------------------------------------------------------- input

void Inflate::RefillInput() {
  uint8_t* buf = io->InBuf;
  size_t rem = static_cast<size_t>(InEnd - InPtr);
  if (InPtr != buf) {
    if (rem) std::memmove(buf, InPtr, rem);
    InBase += static_cast<uint64_t>(InPtr - buf);
  }
  InPtr = buf;
  InEnd = buf + rem;
  if (Eof || rem >= io->InBufSize) return;
  uint32_t got = io->Read(buf + rem, io->InBufSize - static_cast<uint32_t>(rem));
  if (got == 0)
    Eof = true;
  else
    InEnd += got;
}

void Inflate::NeedBits(unsigned n) {
  if (BitCnt >= n) return;
  if (InEnd - InPtr >= 8) {
    BitBuf |= Load64(InPtr) << BitCnt;
    InPtr += (63 - BitCnt) >> 3;
    BitCnt |= 56;
    return;
  }
  while (BitCnt < n) {
    if (InPtr < InEnd) {
      BitBuf |= uint64_t(*InPtr++) << BitCnt;
    } else if (!Eof) {
      RefillInput();
      continue;
    } else {
      ++PastEnd;  // filler: zero bits
    }
    BitCnt += 8;
  }
}

// ---------------------------------------------------------------- clock

void Inflate::KnowUpTo(uint64_t pos) {
  while (!Eof && Received() <= pos) RefillInput();
}

// The end of the reader's current load as far as it matters: exact when it
// lies within what has been received, else no earlier than that.
uint64_t Inflate::ClockLoadEnd() {
  if (Eof) {
    uint64_t total = Received();
    return ClkLoadEnd < total ? ClkLoadEnd : total;
  }
  return ClkLoadEnd;
}

void Inflate::ClockFill() {
  if (EndReads) {
    ++EndReads;
    return;
  }
  KnowUpTo(ClkLoadEnd);  // is there data after this load?
  uint64_t end = ClockLoadEnd();
  if (Received() > end)
    ClkLoadEnd = end + io->InBufSize;
  else
    EndReads = 1;
}

void Inflate::ClockStep() {
  KnowUpTo(ClkTaken + 4);
  uint64_t end = ClockLoadEnd();
  if (ClkTaken + 4 <= end)
    ClkTaken += 3;
  else if (ClkTaken < end)
    ClkTaken += 1;
  else {
    ClockFill();
    ClkTaken += 3;
  }
}

void Inflate::ClockAdvance(uint64_t bitPos) {
  while (8 * ClkTaken - 8 < bitPos) {
    uint64_t end = ClockLoadEnd();
    uint64_t known = Eof ? end : (end < Received() ? end : Received());
    if (known >= ClkTaken + 4) {
      uint64_t steps = (known - ClkTaken - 4) / 3 + 1;
      uint64_t need = (bitPos - (8 * ClkTaken - 8) + 23) / 24;
      ClkTaken += 3 * (need < steps ? need : steps);
    } else {
      ClockStep();
    }
  }
}

void Inflate::ClockNextByte() {
  KnowUpTo(ClkTaken);
  if (ClkTaken >= ClockLoadEnd()) ClockFill();
  ++ClkTaken;
  KnowUpTo(ClkTaken);
  if (ClkTaken >= ClockLoadEnd()) ClockFill();
}

// ---------------------------------------------------------------- output

uint8_t* Inflate::FlushFull() {
  io->Write(WinStart, Window);
  if (OutEnd == AreaEnd) {
    std::memcpy(Base, OutEnd - Window, Window);
    HistoryDirty = true;
    WinStart = Base + Window;
  } else {
    WinStart = OutEnd;
  }
  OutEnd = WinStart + Window;
  return WinStart;
}

// Method 9's flush: what is pending goes out and the window starts again at
// its first byte, over what it held - this window's bytes so far, then the
// rest of the previous one.  That becomes the history.
void Inflate::FlushRestart() {
  const uint32_t n = static_cast<uint32_t>(OutPtr - WinStart);
  if (n == 0) return;
  io->Write(WinStart, n);
  if (WinStart != Base + Window) std::memmove(Base + n, WinStart - Window + n, Window - n);
  std::memmove(Base, WinStart, n);
  HistoryDirty = true;
  WinStart = OutPtr = Base + Window;
  OutEnd = WinStart + Window;
}

void Inflate::FlushLast() {
  const uint32_t n = static_cast<uint32_t>(OutPtr - WinStart);
  if (n) io->Write(WinStart, n);
}

void Inflate::PutByte(uint8_t b) {
  *OutPtr++ = b;
  if (OutPtr == OutEnd) OutPtr = FlushFull();
}

// Any match, exactly: split where the window fills.  The source is always
// below out, in this window or the history under it.
uint8_t* Inflate::CopySlow(uint8_t* out, uint32_t len, uint32_t dist) {
  while (len) {
    const size_t room = static_cast<size_t>(OutEnd - out);
    const size_t n = room < len ? room : len;
    CopyMatch(out, dist, n);
    out += n;
    len -= static_cast<uint32_t>(n);
    if (out == OutEnd) out = FlushFull();
  }
  return out;
}

// ---------------------------------------------------------------- blocks

void Inflate::Stored() {
  ClockAdvance(BitPos());
  Drop(BitCnt & 7);
  uint64_t at = BitPos() / 8;
  unsigned buffered = static_cast<unsigned>(ClkTaken - at);
  NeedBits(32);
  unsigned len = BitBuf & 0xFFFF, nlen = (BitBuf >> 16) & 0xFFFF;
  Drop(32);
  for (unsigned k = buffered; k < 4; ++k) ClockNextByte();
  if (len != (~nlen & 0xFFFF)) {
    InflateError = WARN_INFLATE_BAD_TABLE;
    return;
  }
  // Whole bytes already in the bit buffer come first; filler taken past the
  // end of the data sits at its top and is not data.
  uint32_t remaining = len;
  uint64_t real = BitCnt / 8 > PastEnd ? BitCnt / 8 - PastEnd : 0;
  while (remaining && real) {
    PutByte(static_cast<uint8_t>(BitBuf));
    Drop(8);
    --remaining;
    --real;
  }
  while (remaining) {
    if (InPtr == InEnd) {
      if (Eof) break;
      RefillInput();
      continue;
    }
    size_t n = static_cast<size_t>(InEnd - InPtr);
    if (n > static_cast<size_t>(OutEnd - OutPtr)) n = static_cast<size_t>(OutEnd - OutPtr);
    if (n > remaining) n = remaining;
    std::memcpy(OutPtr, InPtr, n);
    InPtr += n;
    OutPtr += n;
    remaining -= static_cast<uint32_t>(n);
    if (OutPtr == OutEnd) OutPtr = FlushFull();
  }
  if (BitCnt == 0) BitBuf = 0;  // bits above the count belonged to the bytes copied
  // The reader's view of the same copy, then its fetch of the next byte.
  uint32_t rest = len;
  while (rest) {
    KnowUpTo(ClkTaken);
    uint64_t end = ClockLoadEnd();
    if (ClkTaken >= end) {
      ClockFill();
      KnowUpTo(ClkTaken);
      end = ClockLoadEnd();
      if (ClkTaken >= end) break;
    }
    uint64_t n = end - ClkTaken;
    if (n > rest) n = rest;
    ClkTaken += n;
    rest -= static_cast<uint32_t>(n);
  }
  ClockNextByte();
}

void Inflate::ReadDynamic() {
  static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  NeedBits(14);
  unsigned hlit = BitBuf & 31, hdist = (BitBuf >> 5) & 31, hclen = (BitBuf >> 10) & 15;
  Drop(14);
  uint8_t clLens[19] = {};
  for (unsigned i = 0; i < hclen + 4; ++i) {
    NeedBits(3);
    clLens[order[i]] = BitBuf & 7;
    Drop(3);
  }
  unsigned count[16], used;
  if (!CheckCode(clLens, 19, count, &used)) {
    InflateError = WARN_INFLATE_BAD_TABLE;
    return;
  }
  // Code-length codes are at most 7 bits: one 7-bit level of symbol and
  // length.  Patterns of no code (a code of one symbol or none) read as
  // symbol 0 with symbol 0's length, which may be no bits at all.
  uint16_t clTab[128];
  {
    const uint16_t none = static_cast<uint16_t>(clLens[0] << 8);
    for (unsigned i = 0; i < 128; ++i) clTab[i] = none;
    unsigned next[16];
    next[1] = 0;
    for (unsigned l = 1; l < 15; ++l) next[l + 1] = (next[l] + count[l]) << 1;
    for (unsigned s = 0; s < 19; ++s) {
      unsigned l = clLens[s];
      if (!l) continue;
      unsigned r = Reverse(next[l]++, l);
      for (unsigned i = r; i < 128; i += 1u << l) clTab[i] = static_cast<uint16_t>(s | l << 8);
    }
  }
  // The lengths themselves: a symbol and its repeat bits take at most 7 + 7.
  uint8_t lens[320];
  const unsigned total = hlit + 257 + hdist + 1;
  unsigned i = 0;
  uint64_t bb = BitBuf;
  unsigned bc = BitCnt;
  const uint8_t* in = InPtr;  // held here: the stores to lens could otherwise be taken to change them
  const uint8_t* inEnd = InEnd;
  while (i < total) {
    if (bc < 14) {
      if (inEnd - in >= 8) {
        bb |= Load64(in) << bc;
        in += (63 - bc) >> 3;
        bc |= 56;
      } else {
        BitBuf = bb;
        BitCnt = bc;
        InPtr = in;
        NeedBits(14);
        bb = BitBuf;
        bc = BitCnt;
        in = InPtr;
        inEnd = InEnd;
      }
    }
    const unsigned t = clTab[bb & 0x7F];
    const unsigned sym = t & 0xFF;
    bb >>= t >> 8;
    bc -= t >> 8;
    if (sym < 16) {
      lens[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    unsigned rep;
    uint8_t val = 0;
    if (sym == 16) {
      if (i == 0) {
        InflateError = WARN_INFLATE_BAD_TABLE;
        break;
      }
      rep = 3 + (bb & 3);
      bb >>= 2;
      bc -= 2;
      val = lens[i - 1];
    } else if (sym == 17) {
      rep = 3 + (bb & 7);
      bb >>= 3;
      bc -= 3;
    } else {
      rep = 11 + (bb & 127);
      bb >>= 7;
      bc -= 7;
    }
    if (i + rep > total) {
      InflateError = WARN_INFLATE_BAD_TABLE;
      break;
    }
    std::memset(lens + i, val, rep);
    i += rep;
  }
  BitBuf = bb;
  BitCnt = bc;
  InPtr = in;
  if (InflateError) return;
  if (!CheckCode(lens, hlit + 257, count, &used)) {
    InflateError = WARN_INFLATE_BAD_TABLE;
    return;
  }
  BuildLit(lens, hlit + 257, count, used, Normal != 0, LitDyn);
  if (!CheckCode(lens + hlit + 257, hdist + 1, count, &used)) {
    InflateError = WARN_INFLATE_BAD_TABLE;
    return;
  }
  BuildDist(lens + hlit + 257, hdist + 1, count, used, DistDyn);
  LitTab = LitDyn;
  DistTab = DistDyn;
}

// One symbol, with every check the fast loop leaves out.  true: the block
// is over (end code or error).
bool Inflate::CarefulSymbol() {
  NeedBits(56);
  ClockAdvance(BitPos());
  if (EndReads > 6) {
    InflateError = WARN_INFLATE_DATA_END;
    return true;
  }
  uint32_t e = LitTab[BitBuf & ((1u << kLitBits) - 1)];
  if ((e & kExc) && (e & kSub)) {
    uint32_t sub = LitTab[(e >> 16) + ((BitBuf >> kLitBits) & ((1u << ((e >> 8) & 0xF)) - 1))];
    Drop(kLitBits);
    e = sub;
  }
  if (e & kLit) {
    Drop(e & 0xFF);
    PutByte(static_cast<uint8_t>(e >> 16));
    return false;
  }
  uint32_t len;
  if (e & kExc) {
    if (e & kErr) {
      InflateError = WARN_INFLATE_DATA_END;
      return true;
    }
    if (!(e & kM9)) {
      Drop(e & 0xFF);
      return true;
    }
    Drop(e & 0xFF);
    uint32_t extra = BitBuf & 0xFFFF;
    Drop(16);
    if (extra == 0) {
      // Pending output goes out now and the reader's held bits are dropped.
      FlushRestart();
      uint64_t pos = BitPos();
      ClockAdvance(pos);
      Drop(static_cast<unsigned>(8 * ClkTaken - 8 - pos));
    }
    len = extra + 3;
  } else {
    uint64_t saved = BitBuf;
    unsigned c = e & 0xFF;
    Drop(c);
    len = (e >> 16) + static_cast<uint32_t>(LowBits(saved, c) >> ((e >> 8) & 0xF));
  }
  NeedBits(32);
  uint32_t d = DistTab[BitBuf & ((1u << kDistBits) - 1)];
  if (d & kSub) {
    uint32_t sub = DistTab[(d >> 16) + ((BitBuf >> kDistBits) & ((1u << ((d >> 8) & 0xF)) - 1))];
    Drop(kDistBits);
    d = sub;
  }
  uint64_t saved = BitBuf;
  unsigned c = d & 0xFF;
  Drop(c);
  uint32_t dist = (d >> 16) + static_cast<uint32_t>(LowBits(saved, c) >> ((d >> 8) & 0xF));
  OutPtr = CopySlow(OutPtr, len, dist);
  return false;
}

// The fast loop: runs while at least kFastMargin input bytes are in hand, so
// the reader being mirrored is nowhere near the end of the data.  Returns
// false when it stopped for input, true at anything it leaves to the careful
// path (which then decodes that symbol).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("bmi2"))) bool Inflate::FastCodesBmi2() { return FastCodesBody(); }
bool Inflate::FastCodes() {
  static const bool bmi2 = __builtin_cpu_supports("bmi2");
  return bmi2 ? FastCodesBmi2() : FastCodesBody();
}
#else
bool Inflate::FastCodes() { return FastCodesBody(); }
#endif

// One step of the fast loop: a refill, then a match or up to three
// literals.  e is the table entry for the bits now at the bottom of bb,
// looked up by the step before while its own work was still in flight, and
// the step leaves the next one's.  Far from the window's end (kNearEnd
// false) the caller has checked that kFastRoom bytes are free; near it,
// every byte is checked and a full window written out.  true: a symbol for
// the careful path, nothing of it taken.
//
// Only the low byte of bc is the bit count (at most 63): a step subtracts
// the whole table entry, whose low byte is the bits it takes, which saves
// masking it out each time; the refill reads the count through its low six
// bits and bits 3-5, and the loop stores back the low byte.
template <bool kNearEnd>
inline __attribute__((always_inline)) bool Inflate::FastSymbol(uint64_t& bb, unsigned& bc, const uint8_t*& in,
                                                               uint8_t*& out, uint32_t& e, const uint32_t* lt,
                                                               const uint32_t* dt) {
  // 56 bits or more in hand: three literals take at most 3 x 15 and leave
  // the 11 the next lookup needs.
  bb |= Load64(in) << (bc & 63);
  in += 7 - ((bc >> 3) & 7);
  bc |= 56;
  if (e & kLit) {
    for (int k = 0;; ++k) {
      bb >>= e & 0xFF;
      bc -= e;
      *out++ = static_cast<uint8_t>(e >> 16);
      if (kNearEnd && out == OutEnd) out = FlushFull();
      e = lt[bb & ((1u << kLitBits) - 1)];
      if (k == 2 || !(e & kLit)) return false;
    }
  }
  if (e & kExc) {
    if (!(e & kSub)) return true;
    uint32_t sub = lt[(e >> 16) + ((bb >> kLitBits) & ((1u << ((e >> 8) & 0xF)) - 1))];
    if (sub & kExc) return true;
    bb >>= kLitBits;
    bc -= kLitBits;
    e = sub;
    if (e & kLit) {
      bb >>= e & 0xFF;
      bc -= e;
      *out++ = static_cast<uint8_t>(e >> 16);
      if (kNearEnd && out == OutEnd) out = FlushFull();
      e = lt[bb & ((1u << kLitBits) - 1)];
      return false;
    }
  }
  uint64_t saved = bb;
  unsigned c = e & 0xFF;
  bb >>= c;
  bc -= e;
  const uint32_t len = (e >> 16) + static_cast<uint32_t>(LowBits(saved, c) >> ((e >> 8) & 0xF));
  uint32_t d = dt[bb & ((1u << kDistBits) - 1)];
  if (d & kSub) {
    d = dt[(d >> 16) + ((bb >> kDistBits) & ((1u << ((d >> 8) & 0xF)) - 1))];
    bb >>= kDistBits;
    bc -= kDistBits;
  }
  saved = bb;
  c = d & 0xFF;
  bb >>= c;
  bc -= d;
  const uint32_t dist = (d >> 16) + static_cast<uint32_t>(LowBits(saved, c) >> ((d >> 8) & 0xF));
  // A match takes up to 20 + 28 bits: refill now, so the next symbol's
  // lookup runs alongside the copy.  The input read stays inside the margin:
  // two refills advance at most 14 bytes.
  bb |= Load64(in) << (bc & 63);
  in += 7 - ((bc >> 3) & 7);
  bc |= 56;
  e = lt[bb & ((1u << kLitBits) - 1)];
  if (!kNearEnd || len < static_cast<size_t>(OutEnd - out)) {
    CopyOver(out, dist, len);
    out += len;
  } else {
    out = CopySlow(out, len, dist);
  }
  return false;
}

inline __attribute__((always_inline)) bool Inflate::FastCodesBody() {
  uint64_t bb = BitBuf;
  unsigned bc = BitCnt;
  const uint8_t* in = InPtr;
  uint8_t* out = OutPtr;
  const uint8_t* const inLimit = InEnd - kFastMargin;
  // Held here: the loop's byte stores could otherwise be taken to change them.
  const uint32_t* const lt = LitTab;
  const uint32_t* const dt = DistTab;
  bool special = false;
  if (in < inLimit) {
    bb |= Load64(in) << (bc & 63);
    in += 7 - ((bc >> 3) & 7);
    bc |= 56;
  }
  uint32_t e = lt[bb & ((1u << kLitBits) - 1)];
  while (in < inLimit) {
    uint8_t* const outLimit = OutEnd - kFastRoom;
    if (out < outLimit) {
      do {
        if (FastSymbol<false>(bb, bc, in, out, e, lt, dt)) {
          special = true;
          break;
        }
      } while (in < inLimit && out < outLimit);
      if (special) break;
    } else if (FastSymbol<true>(bb, bc, in, out, e, lt, dt)) {
      special = true;
      break;
    }
  }
  BitBuf = bb;
  BitCnt = bc & 0xFF;
  InPtr = in;
  OutPtr = out;
  return special;
}

void Inflate::Codes() {
  for (;;) {
    if (InEnd - InPtr <= static_cast<ptrdiff_t>(kFastMargin) && !Eof) RefillInput();
    if (InEnd - InPtr > static_cast<ptrdiff_t>(kFastMargin)) {
      FastCodes();
      if (InEnd - InPtr <= static_cast<ptrdiff_t>(kFastMargin) && !Eof) continue;
    }
    if (CarefulSymbol()) return;
  }
}

unsigned Inflate::DoInflate(int NormalDeflate) {
  Normal = NormalDeflate;
  // Only the history can be read before it is written.
  uint32_t dirty = io->OutBufDirty < Window ? io->OutBufDirty : Window;
  std::memset(Base, 0, dirty);
  io->OutBufDirty = Window;  // until we know better
  InPtr = InEnd = io->InBuf;
  RefillInput();
  if (InEnd == InPtr) {
    io->OutBufDirty = 0;
    return 0;
  }
  ClkTaken = 0;
  ClkLoadEnd = io->InBufSize;
  EndReads = 0;
  ClockNextByte();
  bool last;
  do {
    NeedBits(3);
    last = BitBuf & 1;
    unsigned type = (BitBuf >> 1) & 3;
    Drop(3);
    if (type == 0) {
      Stored();
    } else if (type == 3) {
      InflateError = WARN_INFLATE_BAD_BLOCK_TYPE;
    } else {
      if (type == 1) {
        LitTab = Fixed().lit[Normal ? 1 : 0];
        DistTab = Fixed().dist;
      } else {
        ReadDynamic();
      }
      if (!InflateError) Codes();
    }
  } while (!last && !InflateError);
  if (!InflateError) FlushLast();
  io->OutBufDirty = HistoryDirty ? Window : 0;
  return InflateError;
}
