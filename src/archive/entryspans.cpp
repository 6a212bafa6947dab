// Refusing archives whose entries share bytes. A ZIP can name the same
// compressed bytes from many central records, or let one entry's data run
// over the local headers of the entries after it (quoted inside stored
// deflate blocks or inside a local extra field), so that a small file expands
// to terabytes without any recursion. Every real zipper writes each entry's
// local header and data once, one after the other, and the central directory
// and end record after them; so every byte an entry uses belongs to it alone.
//
// The check runs once, on the loaded directory, before any entry is written
// or tested. Each entry uses the bytes from its local header to the end of
// its data; the header's own length is read from the local header, since
// its name and extra lengths need not equal the central ones. Sorted by
// start, each span must end where the next begins or earlier. An entry
// without a local header where its offset points is left to the error it
// gets when it is reached.
//
// A data descriptor behind the data is not counted: nothing reads it, so
// bytes it shares with a neighbour cannot be expanded twice, and writers
// that set flag bit 3 without writing one (or set it only in the central
// record) exist. Entries that need a newer version than ours are never read
// either, so they take no part. ZIP64 entries do, with the 64-bit sizes and
// offsets of their ZIP64 fields; a size or offset past the end of the file
// far beyond any file is refused before any sum is made with it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "archive/installerblock.h"
#include "archive/programimage.h"
#include "archive/zipfile.h"
#include "console/messages.h"
#include "extract/stream.h"

namespace {

constexpr uint64_t kFarBeyond = uint64_t{1} << 62;

struct Span {
  uint64_t start;
  uint64_t end;  // one past the last byte used
};

}  // namespace

uint64_t VuZipFile::ArchiveStart(uint64_t centralPos) {
  // Offsets that were not adjusted for the bytes in front start counting at
  // the prefix; a program in front ends where its ELF headers say, when the
  // archive lies behind it (and not, say, inside one of its sections). The
  // installer block behind the program belongs to the program's part of the
  // file as well: no entry may start inside it.
  uint64_t start = ulPrefix;
  uint64_t image = ProgramImageEnd(pZipStream, ulZipSize);
  if (image > start && image <= centralPos) {
    start = image;
    const uint32_t block = InstallerBlockLength(pZipStream, ulZipSize, static_cast<uint32_t>(image));
    if (block != 0 && image + block <= centralPos) start = image + block;
  }
  return start;
}

// Bytes the entry at file position `at` uses, from its local header on; 0
// when no local header is there. Such an entry is never read: reaching it
// ends the run with its own archive error (local header not found), which
// this check must not pre-empt.
uint64_t VuZipFile::EntryLength(uint64_t at, const central_fib* p) {
  if (at + LOCAL_FIXED > ulZipSize) return 0;
  uint8_t raw[LOCAL_FIXED];
  pZipStream->SeekStream(at, SYS_FPOS_BEGIN);
  if (ReadZip(raw, LOCAL_FIXED) != LOCAL_FIXED || GetLE32(raw) != LOCAL_SIG) return 0;
  return uint64_t{LOCAL_FIXED} + GetLE16(raw + 26) + GetLE16(raw + 28) + p->compressed_size;
}

void VuZipFile::CheckEntrySpans() {
  if (uEntries == 0 || pCentralEnd == nullptr) return;
  const uint64_t centralPos = ulCentralOffset + ulPrefix;
  // The end records: the ZIP64 one and its locator too, when there are.
  const uint64_t endPos = ulDirEnd;
  const uint64_t first = ArchiveStart(centralPos);

  // The entries, the central directory and the end record with its comment.
  std::unique_ptr<Span[]> spans(new (std::nothrow) Span[size_t{uEntries} + 2]);
  if (spans == nullptr) Error(ERR_NO_MEMORY_DIRECTORY, "");
  size_t n = 0;
  for (uint32_t i = 0; i < uEntries; ++i) {
    const central_fib* p = ppCentral[i];
    // Skipped with warning 3, never read.
    if (!VersionReadable(p->version_needed, p->method, p->flags)) continue;
    // ZIP64 values no file can hold, whose sums below could wrap round.
    if (p->local_header_offset > kFarBeyond || p->compressed_size > kFarBeyond) FileError(ZERR_READ_FAILED, nullptr);
    const uint64_t at = p->local_header_offset + ulPrefix;
    // Inside the program in front, or beyond the file. A classic archive's
    // entry is refused here only past 4 GiB, where a 32-bit reader's position
    // would wrap round to the front of the file (one merely past the end is
    // reported when it is reached); a ZIP64 offset as soon as it points past
    // the end.
    if (bZip64 ? at >= ulZipSize : at > UINT32_MAX) FileError(ZERR_READ_FAILED, nullptr);
    const uint64_t length = EntryLength(at, p);
    if (length == 0) continue;
    if (at < first) FileError(ZERR_READ_FAILED, nullptr);
    spans[n++] = {at, at + length};
  }
  // The directory is cut at the end record so that a directory size that
  // runs into it (a harmless slip of some writers) is not taken for an entry.
  uint64_t centralEnd = centralPos + ulCentralSize;
  if (centralPos < endPos && centralEnd > endPos) centralEnd = endPos;
  if (centralEnd > centralPos) spans[n++] = {centralPos, centralEnd};
  spans[n++] = {endPos, ulCentralEndPos + END_FIXED + pCentralEnd->comment_length};

  std::sort(spans.get(), spans.get() + n,
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  for (size_t i = 1; i < n; ++i) {
    if (spans[i].start < spans[i - 1].end) FileError(ZERR_READ_FAILED, nullptr);
  }
}
