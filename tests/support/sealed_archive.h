// A sealed archive whose authenticity record was computed outside the program
// (tests/verify/av_known_answer.py: the record layout, key and traditional
// cipher written out in Python from their description, zlib for the CRC-32),
// so a verifier that sums, keys or deciphers wrongly cannot agree with it.
#pragma once

#include <string>

#include "support/zipwriter.h"

namespace zt {

inline const std::string kSealedReadme = "This archive is sealed.\n";
inline const std::string kSealedTool = "checksummed contents, summed byte by byte\n";
// XOR of the tool's bytes in bits 24-31, their sum in bits 8-23, archive flag.
inline constexpr uint32_t kSealedToolExternal = 0x610F9B20u;
// CRC-32 and date-time of the readme plus CRC-32 and attributes of the tool.
inline constexpr uint32_t kSealedSum = 0xFE09005Cu;
inline constexpr uint32_t kSealedCreatorId = 123456;  // shown as AET456
inline const std::string kSealedCreatorText = "Creator Inc.";
inline const std::string kSealedMore = "line two\n";
inline constexpr uint32_t kSealedSeed = 0x5EED5EEDu;
inline const std::string kSealedRecord(
    "\x07\x00\x22\x00\x81\xe0\xd5\x13\xe4\x6e\xda\x41\xba\xd2\x4d\xd3\xbb\xf0\xf7\x5b\x5f\x71\x84\xee\x3e\x30\x28"
    "\x18\x60\x0e\x82\xbe\x6e\xd7\x43\x6a\x83\x4a",
    38);

// Three entries made on host system 0 (DOS): the readme is marked (internal
// bit 1) and carries the record, the tool is marked with a data checksum
// (internal bit 2), the third is not marked and does not count.
inline Archive SealedArchive() {
  auto dosEntry = [](const std::string& name, const std::string& data, uint16_t internal, uint32_t external) {
    Entry e = FileEntry(name, data);
    e.versionMadeBy = 20;
    e.internalAttr = internal;
    e.externalAttr = external;
    return e;
  };
  Archive a;
  a.entries.push_back(dosEntry("readme.txt", kSealedReadme, 2, 0x20));
  a.entries.back().centralExtra = kSealedRecord;
  a.entries.push_back(dosEntry("tool.dat", kSealedTool, 4, kSealedToolExternal));
  a.entries.push_back(dosEntry("free.txt", "not covered\n", 0, 0x20));
  return a;
}

}  // namespace zt
