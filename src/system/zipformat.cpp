/*
 * Reads and writes the little-endian numbers of ZIP records, builds and finds the solid-entry
 * extra block, and locates the ZIP64 end record through its locator. Put functions append to a
 * string, while Set functions overwrite bytes that must already exist in it. FindZip64End reads
 * only through the caller's ReadAt.
 */
#include "system/zipformat.h"

#include <initializer_list>

namespace zipformat {

// Low byte first: 0x1234 appends 0x34 then 0x12, and bits above 16 are dropped.
void PutLE16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void PutLE32(std::string& out, uint32_t v) {
  PutLE16(out, v & 0xFFFF);
  PutLE16(out, v >> 16);
}

void PutLE64(std::string& out, uint64_t v) {
  PutLE32(out, static_cast<uint32_t>(v));
  PutLE32(out, static_cast<uint32_t>(v >> 32));
}

// 21 bytes in all: id and size, then version 1, an 8-byte block, a 4-byte index and a 4-byte
// count.
std::string SolidBlock(const SolidRecord& r) {
  std::string b;
  PutLE16(b, kExtraSolid);
  PutLE16(b, kSolidRecordSize);
  b.push_back(1);  // layout version
  PutLE64(b, r.block);
  PutLE32(b, r.index);
  PutLE32(b, r.count);
  return b;
}

bool FindSolidRecord(const uint8_t* extra, size_t len, SolidRecord& r) {
  ExtraWalker walk(extra, len);
  uint16_t id = 0, size = 0;
  const uint8_t* body = nullptr;
  while (walk.Next(id, body, size)) {
    if (id != kExtraSolid) continue;
    // Only the first solid block counts; a wrong size or layout ends the search. The size check
    // also keeps the reads up to body+17 inside the block.
    if (size != kSolidRecordSize || body[0] != 1) return false;
    r.block = GetLE64(body + 1);
    r.index = GetLE32(body + 9);
    r.count = GetLE32(body + 13);
    return r.index < r.count;
  }
  return false;
}

// Nothing is appended, so at+1 must already lie inside out.
void SetLE16(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 2; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void SetLE32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void SetLE64(std::string& out, size_t at, uint64_t v) {
  SetLE32(out, at, static_cast<uint32_t>(v));
  SetLE32(out, at + 4, static_cast<uint32_t>(v >> 32));
}

Zip64Search FindZip64End(const ReadAt& read, uint64_t endPos, Zip64End& out) {
  if (endPos < kZip64LocatorSize) return Zip64Search::None;
  const uint64_t locatorPos = endPos - kZip64LocatorSize;
  uint8_t locator[kZip64LocatorSize];
  if (!read(locatorPos, locator, sizeof locator) || GetLE32(locator) != kZip64LocatorSig) return Zip64Search::None;
  if (GetLE32(locator + 4) != 0 || GetLE32(locator + 16) > 1) return Zip64Search::OtherDisks;

  const uint64_t stated = GetLE64(locator + 8);
  // Where a record with no extensible data would start right before the locator; below 56 it falls
  // back to locatorPos, which the check below rejects.
  const uint64_t adjacent = locatorPos >= kZip64EndFixed ? locatorPos - kZip64EndFixed : locatorPos;
  for (uint64_t at : {stated, adjacent}) {
    // The record, with any extensible data, lies whole before the locator.
    if (at > locatorPos || locatorPos - at < kZip64EndFixed) continue;
    uint8_t rec[kZip64EndFixed];
    if (!read(at, rec, sizeof rec) || GetLE32(rec) != kZip64EndSig) continue;
    const uint64_t length = GetLE64(rec + 4);
    // length leaves out the 12 bytes of signature and length, so at=100 with locatorPos=156 allows
    // exactly 44.
    if (length < kZip64EndFixed - 12 || length > locatorPos - at - 12) continue;
    if (GetLE32(rec + 16) != 0 || GetLE32(rec + 20) != 0 || GetLE64(rec + 24) != GetLE64(rec + 32))
      return Zip64Search::OtherDisks;
    out.pos = at;
    out.length = length + 12;
    out.entries = GetLE64(rec + 32);
    out.centralSize = GetLE64(rec + 40);
    out.centralOffset = GetLE64(rec + 48);
    return Zip64Search::Found;
  }
  return Zip64Search::Missing;
}

}  // namespace zipformat
