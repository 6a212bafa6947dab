// Decoder for deflate (method 8) and the 64 KB-window variant (method 9).
#pragma once
#include <cstdint>

// What the decoder borrows from its extractor: three buffers, a source of
// compressed bytes and a sink for decoded windows.
class InflateIO {
 public:
  virtual ~InflateIO() = default;
  virtual uint32_t Read(void* buf, uint32_t len) = 0;         // 0: input exhausted
  virtual uint32_t Write(const void* buf, uint32_t len) = 0;  // decoded bytes, in windows
  uint8_t* InBuf = nullptr;
  uint8_t* OutBuf = nullptr;
  uint8_t* WorkBuf = nullptr;
  uint32_t InBufSize = 61440;
  uint32_t OutBufSize = 65536;
  uint32_t WorkBufSize = 10240;
  // Bytes of OutBuf the previous entry may have left non-zero; the decoder
  // clears them so a back reference before an entry's first byte reads zeros.
  uint32_t OutBufDirty = 65536;
};

constexpr uint32_t MIN_FIXED_BUFFER = 3744;
constexpr uint32_t MAXDICSIZE = 65536;

class Inflate {
 public:
  explicit Inflate(InflateIO* ExtClass);
  // 0 success, else warning 10 (bad table), 11 (bad block type) or 12
  // (unexpected end of compressed data).
  unsigned DoInflate(int NormalDeflate);

 private:
  InflateIO* io;
};
