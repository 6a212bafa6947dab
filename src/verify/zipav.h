// Authenticity verification over an archive's marked entries.
#pragma once
#include <cstdint>
#include <vector>

#include "system/zipformat.h"

struct central_fib;

class ZipAV {
 public:
  void Init();
  void InitMorvek(const central_fib* e, int fromStored);
  void MorvekSum(const unsigned char* data, uint32_t len, int force);
  void AdjustMorvek(const central_fib* e);
  void CrcError(const central_fib* e, uint32_t crc);
  void TestAV(const central_fib* e);
  void test_auth(const central_fib* e);
  void PrintAV(const central_fib* e);
  void VerifyAV();
  void verify_auth();

  uint32_t AvSum = 0;
  uint16_t AvRecords = 0;
  bool AvMarkedSeen = false;
  const uint8_t* AvRecord = nullptr;
  bool MorvekOn = false;
  uint16_t MorvekAdd = 0;
  uint16_t MorvekXor = 0;
};

// The authenticity record's extra field id.
constexpr uint16_t AV_RECORD_ID = zipformat::kExtraAuthenticity;

// The cipher key made from an archive checksum: one character per 4-bit
// group, least significant first, each the group's value plus 19.
void AvKey(uint32_t avSum, char key[9]);
// The check value a consistent record carries: the CRC-32 of its creator text.
uint32_t AvCheckValue(const char* text, uint32_t len);
// The six-character creator code (three capitals, three digits) of an identifier.
void AvCreatorCode(uint32_t id, char code[7]);
// A whole authenticity extra field (id, size, data) for the given checksum,
// creator identifier, creator text and trailing bytes; seed gives the first
// four bytes of the encryption header. Used by the builder and by tests.
std::vector<uint8_t> BuildAvRecord(uint32_t avSum, uint32_t creatorId, const char* text, const uint8_t* more,
                                   uint32_t moreLen, uint32_t seed);
// The checksum a verifier accumulates for one marked entry as stored.
uint32_t AvEntrySum(const central_fib* e);
