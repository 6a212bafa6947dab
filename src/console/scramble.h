// Fixed messages are kept in the binary scrambled and unscrambled just before
// they are printed. Unscrambling is three passes (xor, subtract, rotate), each
// seeded by the first byte of its source; Scrambled<N>("text") builds the
// stored bytes at compile time by running the passes backwards.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace scramble_detail {
constexpr uint8_t RotR(uint8_t v, unsigned r) {
  r &= 7;
  return r == 0 ? v : static_cast<uint8_t>((v >> r) | (v << (8 - r)));
}
}  // namespace scramble_detail

// N is the stored length. The passes leave N - 2 bytes, the last of which
// comes from one byte past the stored array and is replaced by the printer
// with the terminating zero, so a text holds at most N - 3 characters. A
// longer text fails to compile (or throws when built at run time).
template <size_t N>
constexpr std::array<uint8_t, N> Scrambled(const char* text, uint8_t seedRot = 0x35, uint8_t seedSub = 0x5A,
                                           uint8_t seedXor = 0xC3) {
  using namespace scramble_detail;
  static_assert(N >= 4);
  size_t len = 0;
  while (text[len] != 0) ++len;
  if (len > N - 3) {
#if defined(__cpp_exceptions)
    throw "scrambled message longer than its stored size allows";
#else
    __builtin_trap();  // a build without exceptions (the stub): still no constant
#endif
  }
  std::array<uint8_t, N> msg{};  // N - 3 message bytes, zero padded
  for (size_t i = 0; i < len; ++i) msg[i] = static_cast<uint8_t>(text[i]);
  std::array<uint8_t, N> a{};  // rotation pass: A[i + 1] rotated left gives msg[i]
  a[0] = seedRot;
  uint8_t key = seedRot;
  for (size_t i = 0; i < N - 3; ++i) {
    a[i + 1] = RotR(msg[i], key & 7);
    key = static_cast<uint8_t>(key + 13);
  }
  std::array<uint8_t, N> b{};  // subtraction pass: B[i + 1] - key gives A[i]
  b[0] = seedSub;
  key = seedSub;
  for (size_t i = 0; i < N - 2; ++i) {
    b[i + 1] = static_cast<uint8_t>(a[i] + key);
    key = static_cast<uint8_t>(key - 125);
  }
  std::array<uint8_t, N> s{};  // xor pass: S[i + 1] xor key gives B[i]
  s[0] = seedXor;
  key = seedXor;
  for (size_t i = 0; i < N - 1; ++i) {
    s[i + 1] = static_cast<uint8_t>(b[i] ^ key);
    key = static_cast<uint8_t>(key - 125);
  }
  return s;
}
