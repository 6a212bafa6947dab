/*
 * Decodes a deflate stream from ExtClass's input buffer into its output buffer, which doubles as
 * the sliding window and goes out through ExtClass->Write each time it fills. DoInflate runs the
 * block loop: ReadTables builds lookup tables with BuildTable, InflateCodes decodes literals and
 * matches with DecodeLitLen and DecodeDist, and InflateStored copies raw blocks. All bit reads go
 * through DumpBits, which keeps 8 look-ahead bits in BitBuf and counts further loaded bits in
 * BitCount. Any error sets InflateError (10 bad lengths, 11 reserved block type, 12 bad code or
 * input run dry) and ends the loop.
 */
#include "inflate_reference.h"

#include <cassert>
#include <cstring>

namespace zt {

// WorkBuf is cut into back-to-back regions: 320 length bytes (at most 288 literal/length plus 32
// distance lengths), a 256-entry code-length table, 288 codes, 32 distance lengths, then each
// 256-entry table with its tree.
ReferenceInflate::ReferenceInflate(InflateIO* io) : ExtClass(io) {
  assert(ExtClass->WorkBufSize >= MIN_FIXED_BUFFER);
  assert(ExtClass->OutBufSize >= MAXDICSIZE);
  uint8_t* w = ExtClass->WorkBuf;
  LitLenLengths = w;
  CodeLenTable = reinterpret_cast<int16_t*>(w + 320);
  Codes = reinterpret_cast<uint16_t*>(w + 832);
  DistLengths = w + 1408;
  DistTable = reinterpret_cast<int16_t*>(w + 1440);
  DistTree = reinterpret_cast<int16_t*>(w + 1952);
  LitLenTable = reinterpret_cast<int16_t*>(w + 2080);
  LitLenTree = reinterpret_cast<int16_t*>(w + 2592);
  OutPtr = 0;
  OutEnd = ExtClass->OutBufSize;
}

// Once Read returns 0 the buffer stays empty and each later call only counts one more read past
// the end.
void ReferenceInflate::FillInBuf() {
  if (EndReads == 0) {
    uint32_t n = ExtClass->Read(ExtClass->InBuf, ExtClass->InBufSize);
    if (n == 0) EndReads = 1;
    InPtr = 0;
    InEnd = n;
  } else {
    ++EndReads;
  }
}

uint8_t ReferenceInflate::NextByte() {
  // A bit refill may have taken the last byte of the buffer without asking
  // for more; fetch the next piece before reading on.
  if (InPtr >= InEnd) FillInBuf();
  uint8_t b = InByte(InPtr++);
  if (InPtr >= InEnd) FillInBuf();
  return b;
}

void ReferenceInflate::DumpBits(unsigned n) {
  // One refill always suffices when n is at most 8 beyond BitCount; a longer
  // request (a lone code longer than 8 bits read from an empty table entry)
  // simply refills again instead of wrapping BitCount.
  while (n > BitCount) {
    // New bytes land above the 8 look-ahead bits, so PeekBits can trust only 8 bits per read;
    // longer fields are read in parts.
    BitBuf >>= BitCount;
    n -= BitCount;
    // At least four bytes remain: take three, so the last byte of a buffer is always taken alone.
    if (InPtr < InEnd - 3) {
      BitBuf |= uint64_t(InByte(InPtr) | InByte(InPtr + 1) << 8 | InByte(InPtr + 2) << 16) << 8;
      InPtr += 3;
      BitCount = 24;
    } else if (InPtr < InEnd) {
      BitBuf |= uint64_t(InByte(InPtr)) << 8;
      InPtr += 1;
      BitCount = 8;
    } else {
      // InByte gives 0 for any of the three bytes past what was read.
      FillInBuf();
      BitBuf |= uint64_t(InByte(InPtr) | InByte(InPtr + 1) << 8 | InByte(InPtr + 2) << 16) << 8;
      InPtr += 3;
      BitCount = 24;
    }
  }
  BitBuf >>= n;
  BitCount -= n;
}

bool ReferenceInflate::BuildTable(unsigned n, const uint8_t* lengths, int16_t* table, int16_t* tree) {
  unsigned count[16] = {};
  for (unsigned i = 0; i < n; ++i) count[lengths[i]]++;
  uint32_t first[17];
  first[1] = 0;
  // first[l] is the first canonical code of length l. Example: lengths {2,1,3,3} give first[2]=2,
  // first[3]=6, first[4]=16, and a complete set reaches first[16]=65536.
  for (unsigned l = 1; l <= 15; ++l) first[l + 1] = (first[l] + count[l]) * 2;
  unsigned used = n - count[0];
  // Over-subscribed sets fail; an incomplete one passes only with at most one used code.
  if (first[16] != 65536 && (first[16] > 65536 || used > 1)) {
    InflateError = 10;
    return false;
  }
  uint32_t next[16];
  for (unsigned l = 1; l <= 15; ++l) next[l] = first[l];
  for (unsigned s = 0; s < n; ++s) {
    unsigned l = lengths[s];
    if (!l) continue;
    uint32_t code = next[l]++;
    // Codes arrive low bit first, so each is stored reversed: length 3 code 6 (110) becomes 3
    // (011).
    if (l > 1) {
      uint32_t r = 0;
      for (unsigned b = 0; b < l; ++b) r |= ((code >> b) & 1) << (l - 1 - b);
      code = r;
    }
    Codes[s] = static_cast<uint16_t>(code);
  }
  for (unsigned i = 0; i < 256; ++i) table[i] = 0;
  unsigned nextPair = 0;
  for (unsigned s = n; s-- > 0;) {
    unsigned l = lengths[s];
    if (!l) continue;
    unsigned code = Codes[s];
    if (l <= 8) {
      for (unsigned i = code; i < 256; i += 1u << l) table[i] = static_cast<int16_t>(s);
      continue;
    }
    // Longer codes start at the entry for their low 8 bits, which holds a complemented index of a
    // node pair in tree; each further bit picks one of the pair. Code-length lengths are at most
    // 7, so that table needs no tree.
    int16_t* slot = &table[code & 0xFF];
    for (unsigned b = 8; b < l; ++b) {
      if (*slot == 0) {
        tree[nextPair] = tree[nextPair + 1] = 0;
        *slot = static_cast<int16_t>(~nextPair);
        nextPair += 2;
      }
      slot = &tree[~*slot + ((code >> b) & 1)];
    }
    *slot = static_cast<int16_t>(s);
  }
  return true;
}

bool ReferenceInflate::ReadTables() {
  unsigned type = GetBits(2);
  if (type == 1) {
    for (unsigned i = 0; i < 144; ++i) LitLenLengths[i] = 8;
    for (unsigned i = 144; i < 256; ++i) LitLenLengths[i] = 9;
    for (unsigned i = 256; i < 280; ++i) LitLenLengths[i] = 7;
    for (unsigned i = 280; i < 288; ++i) LitLenLengths[i] = 8;
    for (unsigned i = 0; i < 32; ++i) DistLengths[i] = 5;
    return BuildTable(288, LitLenLengths, LitLenTable, LitLenTree) && BuildTable(32, DistLengths, DistTable, DistTree);
  }
  if (type == 3) {
    InflateError = 11;
    return false;
  }
  static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  unsigned hlit = GetBits(5), hdist = GetBits(5), hclen = GetBits(4);
  std::memset(CodeLenLengths, 0, sizeof CodeLenLengths);
  for (unsigned i = 0; i < hclen + 4; ++i) CodeLenLengths[order[i]] = static_cast<uint8_t>(GetBits(3));
  if (!BuildTable(19, CodeLenLengths, CodeLenTable, nullptr)) return false;
  // Literal/length and distance lengths form one run, split after the loop, because repeats may
  // cross the boundary. Example: hlit 29, hdist 29 give 316 lengths.
  unsigned total = hlit + 257 + hdist + 1;
  unsigned i = 0;
  while (i < total) {
    unsigned sym = static_cast<unsigned>(CodeLenTable[BitBuf & 0xFF]);
    DumpBits(CodeLenLengths[sym]);
    if (sym < 16) {
      LitLenLengths[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    unsigned rep;
    uint8_t val = 0;
    if (sym == 16) {
      if (i == 0) {
        InflateError = 10;
        return false;
      }
      rep = 3 + GetBits(2);
      val = LitLenLengths[i - 1];
    } else if (sym == 17) {
      rep = 3 + GetBits(3);
    } else {
      rep = 11 + GetBits(7);
    }
    if (i + rep > total) {
      InflateError = 10;
      return false;
    }
    while (rep--) LitLenLengths[i++] = val;
  }
  std::memcpy(DistLengths, LitLenLengths + hlit + 257, hdist + 1);
  return BuildTable(hlit + 257, LitLenLengths, LitLenTable, LitLenTree) &&
         BuildTable(hdist + 1, DistLengths, DistTable, DistTree);
}

// When the window fills it is written whole and refilled from the start; HighWater keeps the
// furthest fill.
void ReferenceInflate::PutByte(uint8_t b) {
  ExtClass->OutBuf[OutPtr++] = b;
  if (OutPtr > HighWater) HighWater = OutPtr;
  if (OutPtr == OutEnd) {
    OutPtr = 0;
    ExtClass->Write(ExtClass->OutBuf, OutEnd);
  }
}

void ReferenceInflate::FlushPending() {
  if (OutPtr) ExtClass->Write(ExtClass->OutBuf, OutPtr);
  OutPtr = 0;
}

void ReferenceInflate::InflateStored() {
  // After byte alignment the buffered bits, look-ahead included, are (8 + BitCount) / 8 whole
  // bytes, at most four, and they supply the LEN/NLEN header first.
  DumpBits(BitCount % 8);
  uint8_t hdr[4];
  unsigned k = 0;
  unsigned buffered = (8 + BitCount) / 8;
  for (; k < buffered && k < 4; ++k) {
    hdr[k] = static_cast<uint8_t>(BitBuf);
    BitBuf >>= 8;
  }
  for (; k < 4; ++k) hdr[k] = NextByte();
  unsigned len = hdr[0] | hdr[1] << 8, nlen = hdr[2] | hdr[3] << 8;
  if (len != (~nlen & 0xFFFF)) {
    InflateError = 10;
    return;
  }
  // Each step is bounded by input left, room before the window end and bytes still owed; running
  // dry ends the copy short.
  while (len) {
    if (InPtr >= InEnd) {
      FillInBuf();
      if (InPtr >= InEnd) break;
    }
    uint32_t n = static_cast<uint32_t>(InEnd - InPtr);
    if (n > OutEnd - OutPtr) n = OutEnd - OutPtr;
    if (n > len) n = len;
    std::memcpy(ExtClass->OutBuf + OutPtr, ExtClass->InBuf + InPtr, n);
    InPtr += n;
    OutPtr += n;
    len -= n;
    if (OutPtr > HighWater) HighWater = OutPtr;
    if (OutPtr == OutEnd) {
      OutPtr = 0;
      ExtClass->Write(ExtClass->OutBuf, OutEnd);
    }
  }
  BitBuf = NextByte();
  BitCount = 0;
}

unsigned ReferenceInflate::DecodeLitLen() {
  // More than six reads past the end means only filler zeros are being decoded.
  if (EndReads > 6) {
    InflateError = 12;
    return 256;
  }
  int v = LitLenTable[BitBuf & 0xFF];
  unsigned sym;
  if (v >= 0) {
    sym = static_cast<unsigned>(v);
    if (LitLenLengths[sym] == 0) {
      InflateError = 12;
      return 256;
    }
    DumpBits(LitLenLengths[sym]);
  } else {
    // The table covered the first 8 bits; the tree walk uses the bits above them, and more than 8
    // steps counts as damage.
    DumpBits(8);
    unsigned depth = 0;
    while (v < 0) {
      if (depth == 8) {
        InflateError = 12;
        return 256;
      }
      v = LitLenTree[~v + ((BitBuf >> depth) & 1)];
      ++depth;
    }
    sym = static_cast<unsigned>(v);
    if (LitLenLengths[sym] == 0) {
      InflateError = 12;
      return 256;
    }
    DumpBits(depth);
  }
  // Lengths are returned as length + 254, so symbols 257 to 264 are already lengths 3 to 10.
  if (sym <= 264) return sym;
  // Without NormalDeflate, 285 carries a 16-bit value giving length value + 3; a zero value first
  // writes pending output and drops loaded bits.
  if (sym == 285) {
    if (NormalDeflate) return 512;
    unsigned lo = GetBits(8);
    unsigned hi = GetBits(8);
    unsigned extra = lo | hi << 8;
    if (extra == 0) {
      FlushPending();
      DumpBits(BitCount);
    }
    return extra + 257;
  }
  // Example: symbol 265 gives k 2, one extra bit and (4 << 1) + extra + 3, i.e. 11 or 12.
  unsigned k = (sym - 257) / 4;
  unsigned extra = GetBits(k - 1);
  unsigned length = ((((sym - 257) % 4) + 4) << (k - 1)) + extra + 3;
  return length + 254;
}

unsigned ReferenceInflate::DecodeDist() {
  int v = DistTable[BitBuf & 0xFF];
  unsigned sym;
  if (v >= 0) {
    sym = static_cast<unsigned>(v);
    DumpBits(DistLengths[sym]);
  } else {
    DumpBits(8);
    unsigned depth = 0;
    while (v < 0) {
      v = DistTree[~v + ((BitBuf >> depth) & 1)];
      ++depth;
    }
    sym = static_cast<unsigned>(v);
    DumpBits(depth);
  }
  if (sym < 4) return sym;
  unsigned e = sym / 2 - 1;
  unsigned extra;
  if (e > 8) {
    extra = GetBits(8);
    extra |= GetBits(e - 8) << 8;
  } else {
    extra = GetBits(e);
  }
  // Example: symbol 4 gives e 1 and 4 + extra, so distance 5 or 6 once the caller adds 1.
  return ((2 + sym % 2) << e) + extra;
}

void ReferenceInflate::InflateCodes() {
  for (;;) {
    unsigned sym = DecodeLitLen();
    if (sym < 256) {
      PutByte(static_cast<uint8_t>(sym));
      continue;
    }
    if (sym == 256) return;
    unsigned len = sym - 254;
    uint32_t dist = DecodeDist() + 1;
    // Copying byte by byte from the wrapped source lets overlaps repeat output: distance 1, length
    // 4 writes the last byte four times.
    int64_t src = int64_t(OutPtr) - dist;
    if (src < 0) src += OutEnd;
    while (len--) {
      uint8_t b = ExtClass->OutBuf[src];
      if (++src == OutEnd) src = 0;
      PutByte(b);
    }
  }
}

unsigned ReferenceInflate::DoInflate(int mode) {
  NormalDeflate = mode;
  // Zeroing what the previous run filled makes matches before this stream's start read zeros;
  // empty input leaves the buffer clean.
  uint32_t dirty = ExtClass->OutBufDirty < ExtClass->OutBufSize ? ExtClass->OutBufDirty : ExtClass->OutBufSize;
  std::memset(ExtClass->OutBuf, 0, dirty);
  ExtClass->OutBufDirty = ExtClass->OutBufSize;
  FillInBuf();
  if (InEnd == 0) {
    ExtClass->OutBufDirty = 0;
    return 0;
  }
  BitBuf = NextByte();
  BitCount = 0;
  bool last;
  do {
    last = BitBuf & 1;
    DumpBits(1);
    if ((BitBuf & 3) == 0) {
      DumpBits(2);
      InflateStored();
    } else if (ReadTables()) {
      InflateCodes();
    }
  } while (!last && !InflateError);
  // On error the bytes still in the window are never written.
  if (!InflateError) FlushPending();
  ExtClass->OutBufDirty = HighWater;
  return InflateError;
}

}  // namespace zt
