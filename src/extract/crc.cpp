// CRC-32 (reflected, polynomial 0xEDB88320) and the ZIP traditional cipher.
#include "extract/crc.h"

#include <array>
#include <cstring>

namespace {

// Slicing tables: table k advances a byte through k further zero bytes, so
// eight bytes fold in with eight independent lookups.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr auto kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

}  // namespace

const uint32_t CrcTable[256] = {
#define R(i) kTables[0][i]
#define R4(i) R(i), R(i + 1), R(i + 2), R(i + 3)
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
#undef R
};

void CRC::Calc(const void* data, uint32_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t c = crc;
  while (len >= 8) {
    uint32_t lo = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                  (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    lo ^= c;
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    p += 8;
    len -= 8;
  }
  while (len-- != 0) c = CalcCrcByte(*p++, c);
  crc = c;
}

// The cipher's key update with a plain byte.
static inline void UpdateKeys(ZipCipher& k, unsigned char c) {
  k.Key0 = CRC::CalcCrcByte(c, k.Key0);
  k.Key1 = (k.Key1 + (k.Key0 & 0xFF)) * 134775813u + 1;
  k.Key2 = CRC::CalcCrcByte(static_cast<unsigned char>(k.Key1 >> 24), k.Key2);
}

void ZipCipher::InitKey(const char* password) {
  Key0 = 0x12345678u;
  Key1 = 0x23456789u;
  Key2 = 0x34567890u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(password); *p != 0; ++p) UpdateKeys(*this, *p);
}

void ZipCipher::DecryptBuf(char* buf, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t t = (Key2 & 0xFFFF) | 2;
    unsigned char plain = static_cast<unsigned char>(buf[i]) ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
    buf[i] = static_cast<char>(plain);
    UpdateKeys(*this, plain);
  }
}

void ZipCipher::InitDecrypt(const char* password, char* header) {
  InitKey(password);
  DecryptBuf(header, 12);
}
