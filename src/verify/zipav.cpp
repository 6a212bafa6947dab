// Authenticity verification: a checksum over the archive's marked entries is
// the key that deciphers the archive's authenticity record.
//
// A deciphered record is consistent when the check value of its encryption
// header equals the CRC-32 of its creator text (the bytes before the first NUL
// of the content) and that text is not empty. The creator code is the
// identifier written as three letters and three digits: the digits are
// id % 1000, the letters the base-26 digits of (id / 1000) % 17576, most
// significant first, 'A' standing for 0.
#include "verify/zipav.h"

#include <cstring>
#include <memory>
#include <new>

#include "console/messages.h"
#include "extract/crc.h"
#include "system/byteorder.h"
#include "system/records.h"

namespace {

bool IsMarked(const central_fib* e) { return (e->internal_attributes & 0x6) != 0 && e->version_made_by <= 255; }

// The record's data bytes are stored xor'ed with a falling count: the first
// with N, the last with 1.
void Unscramble(uint8_t* data, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) data[i] ^= static_cast<uint8_t>(n - i);
}

}  // namespace

void AvKey(uint32_t avSum, char key[9]) {
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(((avSum >> (4 * i)) & 0xF) + 19);
  key[8] = 0;
}

uint32_t AvCheckValue(const char* text, uint32_t len) {
  CRC c;
  c.crc = 0xFFFFFFFFu;
  c.Calc(text, len);
  return ~c.crc;
}

void AvCreatorCode(uint32_t id, char code[7]) {
  uint32_t letters = (id / 1000) % (26 * 26 * 26);
  uint32_t digits = id % 1000;
  code[0] = static_cast<char>('A' + letters / 676);
  code[1] = static_cast<char>('A' + (letters / 26) % 26);
  code[2] = static_cast<char>('A' + letters % 26);
  code[3] = static_cast<char>('0' + digits / 100);
  code[4] = static_cast<char>('0' + (digits / 10) % 10);
  code[5] = static_cast<char>('0' + digits % 10);
  code[6] = 0;
}

uint32_t AvEntrySum(const central_fib* e) {
  if (!IsMarked(e)) return 0;
  return e->crc + ((e->internal_attributes & 0x4) ? e->external_attributes : e->time_date);
}

std::vector<uint8_t> BuildAvRecord(uint32_t avSum, uint32_t creatorId, const char* text, const uint8_t* more,
                                   uint32_t moreLen, uint32_t seed) {
  uint32_t textLen = static_cast<uint32_t>(std::strlen(text));
  std::vector<uint8_t> plain;
  for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(seed >> (8 * i)));
  uint32_t check = AvCheckValue(text, textLen);
  for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(check >> (8 * i)));
  for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(creatorId >> (8 * i)));
  plain.insert(plain.end(), text, text + textLen + 1);
  if (moreLen != 0) plain.insert(plain.end(), more, more + moreLen);

  // The traditional cipher, forwards: keystream byte, then the key update with
  // the plain byte.
  char key[9];
  AvKey(avSum, key);
  ZipCipher cipher;
  cipher.InitKey(key);
  uint32_t n = static_cast<uint32_t>(plain.size());
  std::vector<uint8_t> rec(4 + n);
  rec[0] = AV_RECORD_ID & 0xFF;
  rec[1] = AV_RECORD_ID >> 8;
  rec[2] = static_cast<uint8_t>(n);
  rec[3] = static_cast<uint8_t>(n >> 8);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t t = (cipher.Key2 & 0xFFFF) | 2;
    uint8_t c = plain[i];
    rec[4 + i] = static_cast<uint8_t>(c ^ (((t * (t ^ 1)) >> 8) & 0xFF));
    cipher.Key0 = CRC::CalcCrcByte(c, cipher.Key0);
    cipher.Key1 = (cipher.Key1 + (cipher.Key0 & 0xFF)) * 134775813u + 1;
    cipher.Key2 = CRC::CalcCrcByte(static_cast<unsigned char>(cipher.Key1 >> 24), cipher.Key2);
  }
  Unscramble(rec.data() + 4, n);
  return rec;
}

void ZipAV::Init() {
  AvSum = 0;
  AvRecords = 0;
  AvMarkedSeen = false;
  AvRecord = nullptr;
}

void ZipAV::InitMorvek(const central_fib* e, int fromStored) {
  MorvekOn = e != nullptr && (e->internal_attributes & 0x4) != 0;
  if (MorvekOn && fromStored) {
    MorvekAdd = static_cast<uint16_t>(e->external_attributes >> 8);
    MorvekXor = static_cast<uint16_t>(e->external_attributes >> 24);
  } else {
    MorvekAdd = 0;
    MorvekXor = 0;
  }
}

void ZipAV::MorvekSum(const unsigned char* data, uint32_t len, int force) {
  if (!force && !MorvekOn) return;
  uint16_t add = MorvekAdd;
  uint16_t x = MorvekXor;
  for (uint32_t i = 0; i < len; ++i) {
    add = static_cast<uint16_t>(add + data[i]);
    x ^= data[i];
  }
  MorvekAdd = add;
  MorvekXor = x;
}

void ZipAV::AdjustMorvek(const central_fib* e) {
  if ((e->internal_attributes & 0x4) == 0 || e->version_made_by > 255) return;
  uint32_t computed =
      (uint32_t{MorvekXor & 0xFFu} << 24) | (uint32_t{MorvekAdd} << 8) | (e->external_attributes & 0xFF);
  if (computed == e->external_attributes) return;
  if (e->version_made_by == 20 && e->uncompressed_size <= 15) return;
  AvSum = AvSum - e->external_attributes + computed;
}

void ZipAV::CrcError(const central_fib* e, uint32_t crc) {
  if ((e->internal_attributes & 0x6) != 0) AvSum = AvSum - e->crc + crc;
}

void ZipAV::TestAV(const central_fib* e) {
  if (!IsMarked(e)) return;
  AvSum += AvEntrySum(e);
  AvMarkedSeen = true;
  test_auth(e);
}

// Only a field that lies whole inside the entry's extra field is taken, so
// AvRecord always points at id, size and all of its data.
void ZipAV::test_auth(const central_fib* e) {
  zipformat::ExtraWalker walk(e->Extra(), e->extra_length);
  uint16_t id = 0, size = 0;
  const uint8_t* body = nullptr;
  while (walk.Next(id, body, size)) {
    if (id == AV_RECORD_ID) {
      // The count stays at its top rather than wrapping back to one, which
      // would let a record repeated 65537 times pass as the only one.
      if (AvRecords != UINT16_MAX) ++AvRecords;
      AvRecord = body - 4;  // the record with its id and size
    }
  }
}

void ZipAV::PrintAV(const central_fib* e) {
  if ((e->internal_attributes & 0x6) != 0) PrintAVDetected();
}

void ZipAV::VerifyAV() { verify_auth(); }

void ZipAV::verify_auth() {
  if (AvRecords == 0) {
    if (AvMarkedSeen) Warning(WARN_AV_RECORD_INVALID, "", 1);
    return;
  }
  if (AvRecords > 1 || AvRecord == nullptr) {
    Warning(WARN_AV_RECORD_INVALID, "", 1);
    return;
  }
  char key[9];
  AvKey(AvSum, key);
  uint32_t n = GetLE16(AvRecord + 2);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[4 + n + 1]);
  if (buf == nullptr) Error(ERR_NO_MEMORY_VERIFY, "");
  std::memcpy(buf.get(), AvRecord, 4 + n);
  buf[4 + n] = 0;
  if (n < 12) {
    buf.reset();
    Warning(WARN_AV_CHECK_FAILED, "", 1);
    return;
  }
  uint8_t* data = buf.get() + 4;
  Unscramble(data, n);
  ZipCipher cipher;
  cipher.InitDecrypt(key, reinterpret_cast<char*>(data));
  cipher.DecryptBuf(reinterpret_cast<char*>(data + 12), n - 12);

  uint32_t check = GetLE32(data + 4);
  uint32_t id = GetLE32(data + 8);
  const char* content = reinterpret_cast<const char*>(data + 12);
  uint32_t contentLen = n - 12;
  // The spare NUL behind the copy ends a text that runs to the end.
  uint32_t textLen = static_cast<uint32_t>(std::strlen(content));
  bool accepted = textLen != 0 && check == AvCheckValue(content, textLen);
  if (accepted) {
    char code[7];
    AvCreatorCode(id, code);
    uint32_t restAt = textLen < contentLen ? textLen + 1 : contentLen;
    PrintAVInfo(code, content, content + restAt, contentLen - restAt);
  } else {
    buf.reset();
    Warning(WARN_AV_CHECK_FAILED, "", 1);
  }
}
