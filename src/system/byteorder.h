// Little-endian reads of unaligned bytes: every number in a ZIP record or
// extra field, and the Deflate bit stream, is stored least significant byte
// first. The readers work byte by byte (or swap on a big-endian host), so the
// results are right whatever the host's order and alignment.
#pragma once
#include <cstdint>
#include <cstring>

inline uint16_t GetLE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t GetLE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

// Eight bytes at once, for the hot loops of the decoder and the checksum: one
// unaligned load the compiler turns into a single instruction.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}
