// A plain, step-by-step deflate decoder kept as the yardstick for the fast
// one: the same window, the same refill rhythm of the bit reader (8 look-ahead
// bits, three bytes a refill, single bytes near a buffer end), the same table
// layout in WorkBuf and the same handling of damaged input.  The fast decoder
// must give the same Write calls and the same result on every input.
#pragma once
#include <cstdint>

#include "extract/inflate.h"

namespace zt {

class ReferenceInflate {
 public:
  explicit ReferenceInflate(InflateIO* ExtClass);
  unsigned DoInflate(int NormalDeflate);

 private:
  // Input byte at an index of InBuf; bytes past what was read are filler (0).
  uint8_t InByte(int64_t i) const { return i >= 0 && i < InEnd ? ExtClass->InBuf[i] : 0; }
  void FillInBuf();
  uint8_t NextByte();
  void DumpBits(unsigned n);
  unsigned PeekBits(unsigned n) const { return static_cast<unsigned>(BitBuf & ((1u << n) - 1)); }
  unsigned GetBits(unsigned n) {
    unsigned v = PeekBits(n);
    DumpBits(n);
    return v;
  }
  bool BuildTable(unsigned n, const uint8_t* lengths, int16_t* table, int16_t* tree);
  bool ReadTables();
  void InflateStored();
  unsigned DecodeLitLen();
  unsigned DecodeDist();
  void InflateCodes();
  void PutByte(uint8_t b);
  void FlushPending();

  InflateIO* ExtClass;
  int NormalDeflate = 1;
  uint64_t BitBuf = 0;  // wider than needed: see DumpBits
  unsigned BitCount = 0;
  int64_t InPtr = 0, InEnd = 0;  // indexes into InBuf
  int EndReads = 0;
  uint32_t OutPtr = 0, OutEnd = 0;  // indexes into OutBuf
  uint32_t HighWater = 0;
  unsigned InflateError = 0;

  uint8_t* LitLenLengths;
  int16_t* CodeLenTable;
  uint16_t* Codes;
  uint8_t* DistLengths;
  int16_t* DistTable;
  int16_t* DistTree;
  int16_t* LitLenTable;
  int16_t* LitLenTree;
  uint8_t CodeLenLengths[19] = {};
};

}  // namespace zt
