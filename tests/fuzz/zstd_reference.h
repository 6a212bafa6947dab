// What the zstd and solid fuzz targets share: an InflateIO over a byte
// string that checks the decoder keeps to its buffers, and libzstd's own
// streaming decoder fed one byte at a time as the yardstick.
#pragma once
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract/inflate.h"
#include "extract/zstddecode.h"

namespace fuzzzstd {

class FuzzIO : public InflateIO {
 public:
  FuzzIO() : in_(61440), out_(InflateOutBufBytes(65536)), work_(10240) {
    InBuf = in_.data();
    OutBuf = out_.data();
    WorkBuf = work_.data();
  }
  void Reset(const uint8_t* data, size_t size, uint32_t inSize) {
    data_ = data;
    size_ = size;
    pos_ = 0;
    InBufSize = inSize;
    output.clear();
  }
  uint32_t Read(void* buf, uint32_t len) override {
    if (len > InBufSize) Fail("Read asked for more than the input buffer holds");
    const size_t n = size_ - pos_ < len ? size_ - pos_ : len;
    if (n != 0) std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return static_cast<uint32_t>(n);
  }
  uint32_t Write(const void* buf, uint32_t len) override {
    if (len > OutBufSize) Fail("Write of more than 64 KiB");
    output.append(static_cast<const char*>(buf), len);
    return len;
  }
  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
  }
  std::string output;

 private:
  std::vector<uint8_t> in_, out_, work_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, pos_ = 0;
};

// libzstd's streaming decoder fed one byte at a time, frame after frame;
// false when it refuses the bytes or they end inside a frame.
inline bool StreamByteByByte(const uint8_t* data, size_t len, uint64_t cap, std::string& out) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kMaxWindowLog);
  std::vector<char> buf(1 << 16);
  size_t r = 0;
  bool ok = true;
  for (size_t i = 0; ok && i < len; ++i) {
    ZSTD_inBuffer in{data + i, 1, 0};
    while (ok && in.pos < in.size) {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      r = ZSTD_decompressStream(d, &o, &in);
      if (ZSTD_isError(r)) ok = false;
      out.append(buf.data(), o.pos);
      if (out.size() > cap) ok = false;
    }
  }
  while (ok && r != 0) {  // what it still holds, with no more input
    ZSTD_inBuffer none{data, 0, 0};
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    r = ZSTD_decompressStream(d, &o, &none);
    if (ZSTD_isError(r) || o.pos == 0) ok = false;
    out.append(buf.data(), o.pos);
    if (out.size() > cap) ok = false;
  }
  ZSTD_freeDCtx(d);
  return ok;
}

}  // namespace fuzzzstd
