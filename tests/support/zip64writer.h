// A writer of ZIP64 archives for tests: every ZIP64 record (the end record,
// its locator, the extended information fields of both headers, 8-byte data
// descriptors) can be present, absent or wrong, and a member of gigabytes of
// zeros is written as a hole in a sparse file, so it costs no disk and no time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt {

struct Zip64Entry {
  std::string name;
  std::string data;     // the member's bytes (stored, or deflated when method 8)
  uint64_t zeros = 0;   // when not 0: the member is this many zero bytes instead, always stored
  uint16_t method = 0;  // 0 or 8
  uint16_t versionNeeded = 45;
  uint16_t versionMadeBy = 0x032D;  // Unix, 4.5
  uint32_t externalAttr = 0100644u << 16;
  bool localZip64 = true;       // the local header's sizes are in a ZIP64 field
  bool centralSizes64 = true;   // the central sizes are 0xFFFFFFFF, the real ones in the ZIP64 field
  bool centralOffset64 = true;  // likewise the local header's offset
  bool dataDescriptor = false;  // sizes after the data (8 bytes each with a ZIP64 local header)
  // The body of the central ZIP64 field as written, instead of the one the
  // flags above call for (to make it short or wrong).
  std::optional<std::string> centralZip64Body;
  bool omitCentralZip64 = false;  // no central ZIP64 field at all, whatever the 32-bit fields say
  // Sizes written to the ZIP64 fields instead of the real ones.
  std::optional<uint64_t> claimedCompressed, claimedUncompressed;
};

struct Zip64Archive {
  std::vector<Zip64Entry> entries;
  std::string prefix;         // bytes in front (a stub)
  bool adjustOffsets = true;  // offsets count the prefix
  bool zip64End = true;       // write the ZIP64 end record and its locator
  // The classic end record's counts, size and offset are all ones (else the
  // real values, where they fit).
  bool classicAllOnes = true;
  std::optional<uint64_t> totalEntries, centralSize, centralOffset;  // in the ZIP64 end record
  std::optional<uint64_t> entriesOnDisk;      // the record's count on this disk, when it differs from the total
  uint32_t diskNumber = 0;                    // the record's number of this disk
  std::optional<uint64_t> locatorOffset;      // where the locator points
  std::optional<uint32_t> zip64EndSignature;  // instead of 0x06064B50
  std::string comment;
};

// The archive in memory (members of zeros included as bytes).
std::string BuildZip64(const Zip64Archive& archive);
// The archive written to `path`; members of zeros become holes.
void WriteZip64(const std::string& path, const Zip64Archive& archive);

// CRC-32 of `n` zero bytes, without reading them.
uint32_t ZerosCrc(uint64_t n);

std::string Le64(uint64_t v);

}  // namespace zt
