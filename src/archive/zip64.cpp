/*
 * Links zipformat's ZIP64 helpers to a VuStream and fills a central record's all-ones fields from
 * its ZIP64 extra field. FindZip64End wraps the stream in a read callback and reduces the search
 * result to None, Found or Damaged. ApplyZip64Field uses only the first ZIP64 field among the
 * extras.
 */
#include "archive/zip64.h"

#include "extract/stream.h"

Zip64Found FindZip64End(VuStream* stream, uint64_t fileSize, uint64_t endPos, Zip64End& out) {
  if (endPos > fileSize) return Zip64Found::None;
  // Each read seeks first and succeeds only when the whole length arrives, so a short read counts
  // as a failure.
  const zipformat::ReadAt read = [stream](uint64_t pos, void* buf, uint32_t len) {
    uint32_t got = 0;
    stream->SeekStream(pos, SYS_FPOS_BEGIN);
    return stream->ReadStream(buf, len, &got) == 0 && got == len;
  };
  switch (zipformat::FindZip64End(read, endPos, out)) {
    case zipformat::Zip64Search::None:
      return Zip64Found::None;
    case zipformat::Zip64Search::Found:
      return Zip64Found::Found;
    case zipformat::Zip64Search::OtherDisks:
    case zipformat::Zip64Search::Missing:
      break;
  }
  return Zip64Found::Damaged;
}

bool ApplyZip64Field(central_fib* rec) {
  const bool wideUncompressed = rec->uncompressed_size == 0xFFFFFFFFu;
  const bool wideCompressed = rec->compressed_size == 0xFFFFFFFFu;
  const bool wideOffset = rec->local_header_offset == 0xFFFFFFFFu;
  const bool wideDisk = rec->disk_number_start == 0xFFFF;
  if (!wideUncompressed && !wideCompressed && !wideOffset && !wideDisk) return true;
  // For example, if the uncompressed size and the offset are all ones and the disk is not, needed
  // = 16, and a 12-byte field is refused.
  const uint32_t needed = 8u * (wideUncompressed + wideCompressed + wideOffset) + (wideDisk ? 4u : 0u);

  zipformat::ExtraWalker walk(rec->Extra(), rec->extra_length);
  uint16_t id = 0, size = 0;
  const uint8_t* v = nullptr;
  while (walk.Next(id, v, size)) {
    if (id != EXTRA_ZIP64) continue;
    if (size < needed) return false;
    if (wideUncompressed) rec->uncompressed_size = GetLE64(v), v += 8;
    if (wideCompressed) rec->compressed_size = GetLE64(v), v += 8;
    if (wideOffset) rec->local_header_offset = GetLE64(v), v += 8;
    // The archive is one file: the disk number's place is all it takes.
    return true;
  }
  // None of the extra fields is a ZIP64 field.
  return false;
}
