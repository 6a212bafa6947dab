#include "archive/zip64.h"

#include <initializer_list>

#include "extract/stream.h"

namespace {

bool ReadAt(VuStream* stream, uint64_t pos, void* buf, uint32_t len) {
  uint32_t got = 0;
  stream->SeekStream(pos, SYS_FPOS_BEGIN);
  return stream->ReadStream(buf, len, &got) == 0 && got == len;
}

}  // namespace

Zip64Found FindZip64End(VuStream* stream, uint64_t fileSize, uint64_t endPos, Zip64End& out) {
  if (endPos < ZIP64_LOCATOR_SIZE || endPos > fileSize) return Zip64Found::None;
  const uint64_t locatorPos = endPos - ZIP64_LOCATOR_SIZE;
  uint8_t locator[ZIP64_LOCATOR_SIZE];
  if (!ReadAt(stream, locatorPos, locator, sizeof locator) || GetLE32(locator) != ZIP64_LOCATOR_SIG)
    return Zip64Found::None;
  if (GetLE32(locator + 4) != 0 || GetLE32(locator + 16) > 1) return Zip64Found::Damaged;

  const uint64_t stated = GetLE64(locator + 8);
  const uint64_t adjacent = locatorPos >= ZIP64_END_FIXED ? locatorPos - ZIP64_END_FIXED : locatorPos;
  for (uint64_t at : {stated, adjacent}) {
    // The record, with any extensible data, lies whole before the locator.
    if (at > locatorPos || locatorPos - at < ZIP64_END_FIXED) continue;
    uint8_t rec[ZIP64_END_FIXED];
    if (!ReadAt(stream, at, rec, sizeof rec) || GetLE32(rec) != ZIP64_END_SIG) continue;
    const uint64_t length = GetLE64(rec + 4);
    if (length < ZIP64_END_FIXED - 12 || length > locatorPos - at - 12) continue;
    if (GetLE32(rec + 16) != 0 || GetLE32(rec + 20) != 0 || GetLE64(rec + 24) != GetLE64(rec + 32))
      return Zip64Found::Damaged;
    out.pos = at;
    out.entries = GetLE64(rec + 32);
    out.centralSize = GetLE64(rec + 40);
    out.centralOffset = GetLE64(rec + 48);
    return Zip64Found::Found;
  }
  return Zip64Found::Damaged;
}

bool ApplyZip64Field(central_fib* rec) {
  const bool wideUncompressed = rec->uncompressed_size == 0xFFFFFFFFu;
  const bool wideCompressed = rec->compressed_size == 0xFFFFFFFFu;
  const bool wideOffset = rec->local_header_offset == 0xFFFFFFFFu;
  const bool wideDisk = rec->disk_number_start == 0xFFFF;
  if (!wideUncompressed && !wideCompressed && !wideOffset && !wideDisk) return true;
  const uint32_t needed = 8u * (wideUncompressed + wideCompressed + wideOffset) + (wideDisk ? 4u : 0u);

  const uint8_t* extra = rec->Extra();
  for (uint32_t p = 0; p + 4 <= rec->extra_length;) {
    const uint16_t id = GetLE16(extra + p);
    const uint16_t size = GetLE16(extra + p + 2);
    if (rec->extra_length - p - 4 < size) return false;
    if (id != EXTRA_ZIP64) {
      p += 4u + size;
      continue;
    }
    if (size < needed) return false;
    const uint8_t* v = extra + p + 4;
    if (wideUncompressed) rec->uncompressed_size = GetLE64(v), v += 8;
    if (wideCompressed) rec->compressed_size = GetLE64(v), v += 8;
    if (wideOffset) rec->local_header_offset = GetLE64(v), v += 8;
    // The archive is one file: the disk number's place is all it takes.
    return true;
  }
  return false;
}
