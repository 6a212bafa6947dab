// Authenticity verification over an archive's marked entries.
#pragma once
#include <cstdint>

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
