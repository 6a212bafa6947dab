// The three ZIP records the program reads, as decoded in memory, and their
// readers. On disk every number is little-endian and packed; the readers
// decode field by field (system/byteorder.h) so the records are right on any
// host.
#pragma once
#include <cstdint>

#include "system/byteorder.h"
#include "system/zipformat.h"

class VuZipFile;

// The extractor's names for the format's numbers (system/zipformat.h).
constexpr uint32_t LOCAL_SIG = zipformat::kLocalSig;
constexpr uint32_t CENTRAL_SIG = zipformat::kCentralSig;
constexpr uint32_t END_SIG = zipformat::kEndSig;
constexpr unsigned LOCAL_FIXED = zipformat::kLocalFixed;
constexpr unsigned CENTRAL_FIXED = zipformat::kCentralFixed;
constexpr unsigned END_FIXED = zipformat::kEndFixed;

// The newest "version needed to extract" this extractor reads (2.5); entries
// needing more are skipped with a warning before any of their bytes are read.
constexpr uint16_t VERSION_READABLE = 25;
// ZIP64 archives ask for 4.5 on every entry; such an entry is read as long as
// it needs nothing else of that version: it is stored, deflated or Deflate64
// and not under strong encryption.
constexpr uint16_t VERSION_ZIP64 = 45;
constexpr uint16_t FLAG_STRONG_ENCRYPTION = 0x40;

// The ZIP64 records: the end record, the locator that precedes the classic
// end record and points at it, and the extended information extra field.
constexpr uint32_t ZIP64_END_SIG = zipformat::kZip64EndSig;
constexpr uint32_t ZIP64_LOCATOR_SIG = zipformat::kZip64LocatorSig;
constexpr unsigned ZIP64_END_FIXED = zipformat::kZip64EndFixed;
constexpr unsigned ZIP64_LOCATOR_SIZE = zipformat::kZip64LocatorSize;
constexpr uint16_t EXTRA_ZIP64 = zipformat::kExtraZip64;

constexpr uint16_t FLAG_ENCRYPTED = 1;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 8;

struct local_fib {
  uint32_t signature;
  uint16_t version_needed;
  uint16_t flags;
  uint16_t method;
  uint32_t time_date;  // DOS date in the high half, time in the low half
  uint32_t crc;
  uint32_t compressed_size;
  uint32_t uncompressed_size;
  uint16_t name_length;
  uint16_t extra_length;
};

// One allocation: the fixed fields, then name, extra field and comment bytes.
struct central_fib {
  uint32_t signature;
  uint16_t version_made_by;
  uint16_t version_needed;
  uint16_t flags;
  uint16_t method;
  uint32_t time_date;
  uint32_t crc;
  // 64 bits: the values of the ZIP64 field where the 32-bit ones are all ones.
  uint64_t compressed_size;
  uint64_t uncompressed_size;
  uint16_t name_length;
  uint16_t extra_length;
  uint16_t comment_length;
  uint16_t disk_number_start;
  uint16_t internal_attributes;
  uint32_t external_attributes;
  uint64_t local_header_offset;
  const char* Name() const { return reinterpret_cast<const char*>(this + 1); }
  const uint8_t* Extra() const { return reinterpret_cast<const uint8_t*>(this + 1) + name_length; }
  const uint8_t* Comment() const { return Extra() + extra_length; }
};

// Followed directly by comment_length comment bytes and one spare byte.
struct central_end {
  uint32_t signature;
  uint16_t this_disk;
  uint16_t central_disk;
  uint16_t entries_this_disk;
  uint16_t total_entries;
  uint32_t central_size;
  uint32_t central_offset;
  uint16_t comment_length;
  const char* Comment() const { return reinterpret_cast<const char*>(this + 1); }
};

using zipformat::GetLE64;

// Whether the extractor reads an entry of this version, method and flags.
inline bool VersionReadable(uint16_t versionNeeded, uint16_t method, uint16_t flags) {
  if (versionNeeded <= VERSION_READABLE) return true;
  if ((flags & FLAG_STRONG_ENCRYPTION) != 0) return false;
  if (method == zipformat::kMethodZstd) return versionNeeded <= zipformat::kVersionZstd;
  return versionNeeded == VERSION_ZIP64 &&
         (method == 0 || method == 8 || method == 9 || method == zipformat::kMethodSolid);
}

// Decoding family (the one installed by UxVuZipFile).
void UxRead_Local(VuZipFile* zip, local_fib* pLocal);
void UxRead_Cend(central_end* pCend, const void* source);
central_fib* UxRead_Cntrl(const void* pSource);
void FreeCentral(central_fib* p);  // releases a record made by UxRead_Cntrl
