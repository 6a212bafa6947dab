// The ZIP format as both the extractor and mkvusfx read and write it: the
// record signatures and sizes, extra-field ids, little-endian numbers, and
// the search for the ZIP64 end record. Each answer that can go wrong says
// why in a reason the caller puts in its own words (the extractor in its
// fixed archive errors, mkvusfx in its refusals). The tests' own ZIP writer
// stays independent of this on purpose.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "system/byteorder.h"

namespace zipformat {

constexpr uint32_t kLocalSig = 0x04034B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kZip64EndSig = 0x06064B50;
constexpr uint32_t kZip64LocatorSig = 0x07064B50;
constexpr uint32_t kDescriptorSig = 0x08074B50;

constexpr unsigned kLocalFixed = 30;
constexpr unsigned kCentralFixed = 46;
constexpr unsigned kEndFixed = 22;
constexpr unsigned kZip64EndFixed = 56;
constexpr unsigned kZip64LocatorSize = 20;

// Compression methods beyond the classic ones: zstd (APPNOTE 4.4.5), with the
// version its entries need.
constexpr uint16_t kMethodZstd = 93;
constexpr uint16_t kVersionZstd = 63;
// Solid entries: a method id of this program's own, outside the ids APPNOTE
// assigns, so that every other reader lists the entry and refuses its data
// as an unsupported method. Their version needed stays the classic one (2.0,
// 4.5 with ZIP64): a higher one makes Info-ZIP's unzip speak of versions
// instead of the method. docs/solid.md is the layout.
constexpr uint16_t kMethodSolid = 0x5653;

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraAuthenticity = 0x0007;
constexpr uint16_t kExtraPkwareUnix = 0x000D;   // times, ids, then a link target or device numbers
constexpr uint16_t kExtraTimestamp = 0x5455;    // "UT": extended timestamps
constexpr uint16_t kExtraInfoZipUnix = 0x5855;  // "UX": times and 16-bit ids
constexpr uint16_t kExtraUnixIds = 0x7875;      // "ux": ids of any size
constexpr uint16_t kExtraSolid = 0x5653;        // a solid entry's place in its block

inline uint64_t GetLE64(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return GetLE32(b) | (uint64_t{GetLE32(b + 4)} << 32);
}

// Little-endian numbers appended to, or set inside, a record being made.
void PutLE16(std::string& out, uint32_t v);
void PutLE32(std::string& out, uint32_t v);
void PutLE64(std::string& out, uint64_t v);
void SetLE16(std::string& out, size_t at, uint32_t v);
void SetLE32(std::string& out, size_t at, uint32_t v);
void SetLE64(std::string& out, size_t at, uint64_t v);

// A solid entry's place: its block, named by the local header offset of the
// block's first entry (as the central directory records offsets), its index
// there (0 first), and how many entries the block has.
struct SolidRecord {
  uint64_t block = 0;
  uint32_t index = 0;
  uint32_t count = 0;
};
constexpr uint16_t kSolidRecordSize = 17;  // layout version 1, then the three numbers
// The extra block (id, size and body) for `r`.
std::string SolidBlock(const SolidRecord& r);
// The first solid block of an extra field; false when there is none, or it is
// not layout 1 of 17 bytes, or says what no block can be (an index not below
// the count).
bool FindSolidRecord(const uint8_t* extra, size_t len, SolidRecord& r);

// The blocks of an extra field (id, size, body), in order. Next gives each
// whole block; at the end it returns false, and Broken() then tells whether
// the field ended in bytes that are no whole block (a size running past the
// field, or one to three bytes left over), which each caller judges its way.
class ExtraWalker {
 public:
  ExtraWalker(const uint8_t* data, size_t len) : data_(data), left_(len) {}
  bool Next(uint16_t& id, const uint8_t*& body, uint16_t& size) {
    if (left_ < 4) return false;
    const uint16_t n = GetLE16(data_ + 2);
    if (n > left_ - 4) return false;
    id = GetLE16(data_);
    body = data_ + 4;
    size = n;
    data_ += 4u + n;
    left_ -= 4u + n;
    return true;
  }
  bool Broken() const { return left_ != 0; }

 private:
  const uint8_t* data_;
  size_t left_;
};

// Reads exactly `len` bytes at `pos` into `buf`; false when the file cannot
// give them.
using ReadAt = std::function<bool(uint64_t pos, void* buf, uint32_t len)>;

// What the ZIP64 end record says, and where it lies in the file.
struct Zip64End {
  uint64_t pos = 0;     // of the record
  uint64_t length = 0;  // of the whole record, extensible data included
  uint64_t entries = 0;
  uint64_t centralSize = 0;
  uint64_t centralOffset = 0;
};

enum class Zip64Search {
  None,  // no locator before the end record: a classic archive
  Found,
  OtherDisks,  // the locator or the record names other disks, or counts entries of this disk apart
  Missing,     // a locator, but no record where it points nor right before it
};

// Looks for the locator right before the classic end record at `endPos` and
// for the ZIP64 end record it points at. An archive with bytes in front that
// its offsets do not count has its record right before the locator instead
// of where the locator says; both places are tried.
Zip64Search FindZip64End(const ReadAt& read, uint64_t endPos, Zip64End& out);

}  // namespace zipformat
