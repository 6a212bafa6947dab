// CRC-32 (reflected, polynomial 0xEDB88320) and the ZIP traditional cipher.
//
// Every decoded byte goes through CRC::Calc, so it is built for speed: on x86-64
// processors with carry-less multiply the bulk is folded 64 bytes at a time;
// elsewhere (and for short pieces) a slicing-by-16 table walk is used.  The
// folding constants are computed by the compiler, the tables at start-up.
#include "extract/crc.h"

#include <cstddef>
#include <cstring>

#include "system/byteorder.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VUSFX_CRC_CLMUL 1
#endif

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;

constexpr uint32_t ByteCrc(uint32_t i) {
  uint32_t c = i;
  for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
  return c;
}

static_assert(ByteCrc(1) == 0x77073096u && ByteCrc(255) == 0x2D02EF8Du);

// The slicing tables are filled as the program starts rather than stored in
// it: 16 KB less in every self-extracting file, for 4,096 steps at start-up.
struct SliceTables {
  uint32_t t[16][256];
  SliceTables() {
    for (uint32_t i = 0; i < 256; ++i) t[0][i] = ByteCrc(i);
    for (int k = 1; k < 16; ++k)
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

alignas(64) const SliceTables kSlice;

uint32_t CrcTableWalk(uint32_t crc, const uint8_t* p, size_t len) {
  const auto& t = kSlice.t;
  while (len >= 16) {
    uint64_t a = Load64(p) ^ crc;
    uint64_t b = Load64(p + 8);
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][(a >> 24) & 0xFF] ^
          t[11][(a >> 32) & 0xFF] ^ t[10][(a >> 40) & 0xFF] ^ t[9][(a >> 48) & 0xFF] ^ t[8][a >> 56] ^ t[7][b & 0xFF] ^
          t[6][(b >> 8) & 0xFF] ^ t[5][(b >> 16) & 0xFF] ^ t[4][(b >> 24) & 0xFF] ^ t[3][(b >> 32) & 0xFF] ^
          t[2][(b >> 40) & 0xFF] ^ t[1][(b >> 48) & 0xFF] ^ t[0][b >> 56];
    p += 16;
    len -= 16;
  }
  while (len--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#ifdef VUSFX_CRC_CLMUL
// x^n mod P in the ordinary (non-reflected) bit order, P = x^32 + 0x04C11DB7.
constexpr uint32_t XPowMod(unsigned n) {
  uint32_t r = 1;  // x^0
  for (unsigned i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  return r;
}
constexpr uint64_t Reflect33(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i)
    if (v & (1u << i)) r |= 1u << (31 - i);
  return uint64_t(r) << 1;
}
// A 128-bit lane stands for a polynomial whose x^127 term is the first bit
// of the lane.  Multiplying its high-order half (the low quadword) by
// x^(D+32) mod P and its other half by x^(D-32) mod P, both in 33-bit
// reflected form, moves it D bits further along the message.
constexpr uint64_t kFold512Lo = Reflect33(XPowMod(512 + 32));
constexpr uint64_t kFold512Hi = Reflect33(XPowMod(512 - 32));
constexpr uint64_t kFold128Lo = Reflect33(XPowMod(128 + 32));
constexpr uint64_t kFold128Hi = Reflect33(XPowMod(128 - 32));

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds len (a multiple of 16, at least 64) bytes; returns the register.
__attribute__((target("pclmul,sse4.1"))) uint32_t CrcClmul(uint32_t crc, const uint8_t* p, size_t len) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  x0 = _mm_xor_si128(x0, _mm_cvtsi32_si128(static_cast<int>(crc)));
  p += 64;
  len -= 64;
  while (len >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    x1 = _mm_xor_si128(Fold(x1, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    x2 = _mm_xor_si128(Fold(x2, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    x3 = _mm_xor_si128(Fold(x3, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    p += 64;
    len -= 64;
  }
  x1 = _mm_xor_si128(Fold(x0, k128), x1);
  x2 = _mm_xor_si128(Fold(x1, k128), x2);
  x3 = _mm_xor_si128(Fold(x2, k128), x3);
  while (len >= 16) {
    x3 = _mm_xor_si128(Fold(x3, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    len -= 16;
  }
  // The remaining 128 bits are congruent to the whole message so far: their
  // CRC from a zero register is the register after the message.
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x3);
  return CrcTableWalk(0, last, 16);
}

bool HaveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

}  // namespace

// The standard table (entry 1 0x77073096, entry 255 0x2D02EF8D), as the
// compiler computes it: code that runs before the slicing tables are filled
// may use it.
constinit const uint32_t CrcTable[256] = {
#define VUSFX_ROW(i) ByteCrc(i), ByteCrc(i + 1), ByteCrc(i + 2), ByteCrc(i + 3)
#define VUSFX_ROW16(i) VUSFX_ROW(i), VUSFX_ROW(i + 4), VUSFX_ROW(i + 8), VUSFX_ROW(i + 12)
    VUSFX_ROW16(0),   VUSFX_ROW16(16),  VUSFX_ROW16(32),  VUSFX_ROW16(48),  VUSFX_ROW16(64),  VUSFX_ROW16(80),
    VUSFX_ROW16(96),  VUSFX_ROW16(112), VUSFX_ROW16(128), VUSFX_ROW16(144), VUSFX_ROW16(160), VUSFX_ROW16(176),
    VUSFX_ROW16(192), VUSFX_ROW16(208), VUSFX_ROW16(224), VUSFX_ROW16(240),
#undef VUSFX_ROW16
#undef VUSFX_ROW
};

void CRC::Calc(const void* data, uint32_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t n = len;
#ifdef VUSFX_CRC_CLMUL
  if (n >= 128 && HaveClmul()) {
    size_t bulk = n & ~size_t(15);
    crc = CrcClmul(crc, p, bulk);
    p += bulk;
    n -= bulk;
  }
#endif
  crc = CrcTableWalk(crc, p, n);
}

void ZipCipher::InitKey(const char* password) {
  Key0 = 0x12345678u;
  Key1 = 0x23456789u;
  Key2 = 0x34567890u;
  for (const char* p = password; *p; ++p) {
    Key0 = CRC::CalcCrcByte(static_cast<unsigned char>(*p), Key0);
    Key1 = (Key1 + (Key0 & 0xFF)) * 134775813u + 1;
    Key2 = CRC::CalcCrcByte(static_cast<unsigned char>(Key1 >> 24), Key2);
  }
}

void ZipCipher::DecryptBuf(char* buf, uint32_t n) {
  // Keys in locals: the chain of dependencies is the limit, not memory.
  uint32_t k0 = Key0, k1 = Key1, k2 = Key2;
  auto* p = reinterpret_cast<unsigned char*>(buf);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t t = (k2 & 0xFFFF) | 2;
    unsigned char c = static_cast<unsigned char>(p[i] ^ ((t * (t ^ 1)) >> 8));
    p[i] = c;
    k0 = (k0 >> 8) ^ kSlice.t[0][(k0 ^ c) & 0xFF];
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = (k2 >> 8) ^ kSlice.t[0][(k2 ^ (k1 >> 24)) & 0xFF];
  }
  Key0 = k0;
  Key1 = k1;
  Key2 = k2;
}

void ZipCipher::InitDecrypt(const char* password, char* header) {
  InitKey(password);
  DecryptBuf(header, 12);
}
