// Byte-exact ZIP writer for tests: every header field can be chosen or
// overridden, so fixtures can hold exactly the oddities (broken records,
// misleading sizes, encryption, Unix extra blocks) a test needs to provoke.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tempdir.h"  // temp dirs and file helpers travel with the writer

namespace zt {

// 2020-06-15 12:30:00 in DOS packed form: date in the high half, time in the low.
inline constexpr uint32_t kDefaultDosTime = 0x50CF63C0u;

// DOS packed date/time from calendar fields (seconds are stored halved).
uint32_t DosTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

struct Entry {
  std::string name;
  std::string data;  // uncompressed contents (CRC and sizes are taken from it)
  // 0 stored, 8 deflated here with zlib; any other value: `data` (or
  // rawCompressed) is written untouched as the compressed bytes.
  uint16_t method = 0;
  uint32_t dosTimeDate = kDefaultDosTime;
  uint16_t versionMadeBy = 0x031E;  // Unix, 3.0
  uint16_t versionNeeded = 20;
  uint16_t flags = 0;  // bit 0 set automatically with a password, bit 3 with a data descriptor
  uint16_t internalAttr = 0;
  uint32_t externalAttr = (0100644u << 16);
  std::string localExtra, centralExtra, comment;
  // Traditional encryption: a 12-byte header whose last byte is the CRC's high
  // byte (or the time's high byte when flags bit 3 is set) precedes the data.
  std::optional<std::string> password;
  std::optional<std::string> rawCompressed;  // used as the compressed data as is (before encryption)
  // Overrides for the values written to both headers (crc, sizes) or to the
  // local header only (localCrc, localCompressedSize, localUncompressedSize,
  // localSignature, localName).
  std::optional<uint32_t> crc, compressedSize, uncompressedSize;
  std::optional<uint32_t> localCrc, localCompressedSize, localUncompressedSize, localSignature;
  std::optional<std::string> localName;
  bool dataDescriptor = false;  // write one after the data and set flags bit 3 (local crc/sizes become 0)
  // The central record's local header offset as written (prefix included),
  // instead of where this entry's local header went.
  std::optional<uint32_t> localOffset;
  bool centralOnly = false;  // write no local header or data: only the central record
};

struct Archive {
  std::vector<Entry> entries;
  std::string comment;
  std::string prefix;                    // bytes before the archive, e.g. a stub program
  bool adjustOffsets = true;             // offsets count the prefix (false: as `cat stub a.zip` leaves them)
  std::optional<uint16_t> totalEntries;  // both entry counts of the end record
  std::optional<uint32_t> centralSize, centralOffset;
  bool omitEnd = false;      // leave out the end of central directory record
  std::string afterEntries;  // bytes written after the local entries, before the central directory
};

// The whole file: prefix, local entries, central directory, end record.
std::string BuildZip(const Archive& archive);

// Raw deflate (no zlib or gzip wrapper).
std::string Deflate(std::string_view data, int level = 6);
// Raw inflate, for checking round trips; throws on bad data.
std::string Inflate(std::string_view compressed);

uint32_t Crc32(std::string_view data);

// Traditional ZIP encryption of `plain` (12-byte header included in `plain`
// by the caller or not: this only runs the cipher).
std::string ZipCrypt(std::string_view password, std::string_view plain);

// Convenience constructors.
Entry DirEntry(const std::string& name, uint32_t mode = 0755);  // adds the trailing '/' if missing
Entry FileEntry(const std::string& name, const std::string& data, uint16_t method = 0, uint32_t mode = 0644);
// A symbolic link: the target as data and in a leading 0x000D block.
Entry SymlinkEntry(const std::string& name, const std::string& target);

// A Unix extra block: id (0x000D or 0x5855), size, atime, mtime, uid, gid, then `tail`.
std::string UnixExtra(uint16_t id, uint32_t atime, uint32_t mtime, uint16_t uid, uint16_t gid,
                      const std::string& tail = "");
// Any extra block: id, size, body.
std::string ExtraBlock(uint16_t id, const std::string& body);

// Little-endian helpers for hand-made records.
std::string Le16(uint32_t v);
std::string Le32(uint32_t v);

}  // namespace zt
