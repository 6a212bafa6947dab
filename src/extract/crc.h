// CRC-32 of the ZIP format and the ZIP traditional decryption.
#pragma once
#include <cstdint>

extern const uint32_t CrcTable[256];

class CRC {
 public:
  // The register is not conditioned here: preset it to 0xFFFFFFFF and compare
  // the stored CRC with its complement.
  void Calc(const void* data, uint32_t len);
  static uint32_t CalcCrcByte(unsigned char c, uint32_t crc) { return (crc >> 8) ^ CrcTable[(crc ^ c) & 0xFF]; }
  uint32_t crc = 0xFFFFFFFFu;
};

// The traditional cipher's three keys; one set per decrypting object.
class ZipCipher {
 public:
  void InitKey(const char* password);
  void DecryptBuf(char* buf, uint32_t n);
  void InitDecrypt(const char* password, char* header);
  uint32_t Key0 = 0, Key1 = 0, Key2 = 0;
};
