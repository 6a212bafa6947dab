// Unaligned little-endian loads of input words, for the hot loops that read
// eight bytes at a time.
#pragma once
#include <cstdint>
#include <cstring>

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}
