// Finding the end of central directory record and loading the central
// directory into memory.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "archive/zip64.h"
#include "archive/zipfile.h"
#include "console/messages.h"
#include "console/output.h"
#include "extract/stream.h"
#include "options/options.h"

constexpr const char* kSourceName = "centdir.cpp";  // the file named in assertion reports

const uint8_t* VuZipFile::FindLastSig(uint32_t sig, const uint8_t* buf, unsigned n) {
  if (n < 4) return nullptr;
  for (unsigned i = n - 4 + 1; i-- > 0;) {
    if (GetLE32(buf + i) == sig) return buf + i;
  }
  return nullptr;
}

int VuZipFile::ReadZipDir() {
  uint32_t window = ulZipSize < 1024 ? static_cast<uint32_t>(ulZipSize) : 1024;
  if (window <= 21) FileError(ZERR_TOO_SMALL, nullptr);

  // Search backwards in overlapping reads so that every position from
  // ulZipSize - 22 down to 0 is examined with all 22 fixed bytes in the buffer.
  uint8_t buf[1024];
  uint64_t start = ulZipSize - window;
  uint32_t n = window - 18;
  const uint8_t* found = nullptr;
  for (;;) {
    pZipStream->SeekStream(start, SYS_FPOS_BEGIN);
    ReadZipVerify(buf, n + 18);
    found = FindLastSig(END_SIG, buf, n);
    if (found != nullptr) break;
    if (start == 0) FileError(ZERR_NO_END_RECORD, nullptr);
    if (start > 1002) {
      start -= 1002;
    } else {
      n = static_cast<uint32_t>(start) + 4;
      start = 0;
    }
  }
  ulCentralEndPos = start + static_cast<uint64_t>(found - buf);

  uint16_t commentLen = GetLE16(found + 20);
  FreeCentralMem();
  pCentralEnd = static_cast<central_end*>(std::malloc(sizeof(central_end) + commentLen + 1u));
  if (pCentralEnd == nullptr) Error(ERR_NO_MEMORY_DIRECTORY, "");
  ReadCend(pCentralEnd, found);
  char* comment = reinterpret_cast<char*>(pCentralEnd + 1);
  uint32_t got = 0;
  if (commentLen != 0) {
    pZipStream->SeekStream(ulCentralEndPos + END_FIXED, SYS_FPOS_BEGIN);
    got = ReadZip(comment, commentLen);
  }
  // A comment cut short by the end of the file is shown as far as it goes;
  // never let the recorded length reach past the bytes actually read.
  pCentralEnd->comment_length = static_cast<uint16_t>(got);
  comment[got] = 0;
  ReadZip64End();
  return ReadCentralDir();
}

// A ZIP64 archive keeps the real count, size and offset of its directory in
// the ZIP64 end record; without its locator the classic record is all.
void VuZipFile::ReadZip64End() {
  Zip64End zip64;
  switch (FindZip64End(pZipStream, ulZipSize, ulCentralEndPos, zip64)) {
    case Zip64Found::Found:
      bZip64 = true;
      ulTotalEntries = zip64.entries;
      ulCentralSize = zip64.centralSize;
      ulCentralOffset = zip64.centralOffset;
      ulDirEnd = zip64.pos;
      return;
    case Zip64Found::Damaged:
      FileError(ZERR_READ_FAILED, nullptr);
    case Zip64Found::None:
      break;
  }
  bZip64 = false;
  ulTotalEntries = pCentralEnd->total_entries;
  ulCentralSize = pCentralEnd->central_size;
  ulCentralOffset = pCentralEnd->central_offset;
  ulDirEnd = ulCentralEndPos;
}

static uint32_t CentralRecordLength(const uint8_t* p) {
  return CENTRAL_FIXED + uint32_t{GetLE16(p + 28)} + GetLE16(p + 30) + GetLE16(p + 32);
}

namespace {

// Room for records in one chunk; a record is at most 46 + 3 * 65535 bytes
// and gets a chunk of its own size when it is larger.
constexpr uint32_t RECORD_CHUNK_ROOM = 128 * 1024 - 64;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

central_fib* VuZipFile::KeepRecord(central_fib* rec) {
  size_t size = sizeof(central_fib) + size_t{rec->name_length} + rec->extra_length + rec->comment_length;
  size_t step = (size + alignof(central_fib) - 1) & ~(alignof(central_fib) - 1);
  RecordChunk* chunk = pRecordChunks;
  if (chunk == nullptr || chunk->size - chunk->used < step) {
    size_t room = step > RECORD_CHUNK_ROOM ? step : RECORD_CHUNK_ROOM;
    chunk = static_cast<RecordChunk*>(std::malloc(sizeof(RecordChunk) + room));
    if (chunk == nullptr) {
      FreeCentral(rec);
      Error(ERR_NO_MEMORY_DIRECTORY, "");
    }
    chunk->next = pRecordChunks;
    chunk->used = 0;
    chunk->size = static_cast<uint32_t>(room);
    pRecordChunks = chunk;
  }
  static_assert(sizeof(RecordChunk) % alignof(central_fib) == 0, "records must stay aligned");
  void* at = reinterpret_cast<uint8_t*>(chunk + 1) + chunk->used;
  std::memcpy(at, static_cast<const void*>(rec), size);
  chunk->used += static_cast<uint32_t>(step);
  FreeCentral(rec);
  return static_cast<central_fib*>(at);
}

int VuZipFile::ReadCentralDir() {
  SYS_ASSERT(pCentralEnd != nullptr);
  pCentralBlocks = nullptr;
  ppCentral = nullptr;
  ulPrefix = 0;
  // Every record takes at least its fixed part: a ZIP64 count the directory
  // cannot hold is not believed (nor allocated for). Classic counts are
  // small enough to be found missing record by record, as they always were.
  if (bZip64 && ulTotalEntries > ulCentralSize / CENTRAL_FIXED) FileError(ZERR_NO_END_RECORD, nullptr);
  // Nor a ZIP64 directory larger than all the bytes in front of its end
  // record, where it must lie: it would run past the end of the file.
  if (bZip64 && ulCentralSize > ulDirEnd) FileError(ZERR_PREMATURE_END, nullptr);
  if (ulTotalEntries > UINT32_MAX) FileError(ZERR_TOO_MANY_ENTRIES, szFullPath);
  uEntries = static_cast<uint32_t>(ulTotalEntries);

  uint64_t dirPos = LocateCentralDir();
  pZipStream->SeekStream(dirPos, SYS_FPOS_BEGIN);
  if (uEntries == 0) return 0;

  // Only ZIP64 records can count past 65,535.
  uint32_t limit = Option.EntryLimitMode ? 16383 : bZip64 ? UINT32_MAX : 65535;
  if (uEntries > limit) FileError(ZERR_TOO_MANY_ENTRIES, szFullPath);

  LoadCentralRecords(dirPos);
  return 0;
}

void VuZipFile::GrowCentralTable() {
  // A first table that a small archive fills, then doubling: the copies
  // cost less than one pass over the records, and the table is never more
  // than twice the records actually read.
  constexpr uint32_t FIRST_ROOM = 1024;
  uint32_t room = uCentralRoom == 0 ? FIRST_ROOM : uCentralRoom > UINT32_MAX / 2 ? UINT32_MAX : uCentralRoom * 2;
  if (room > uEntries) room = uEntries;
  central_fib** table = new (std::nothrow) central_fib*[room]();
  if (table == nullptr) Error(ERR_NO_MEMORY_DIRECTORY, "");
  if (ppCentral != nullptr) std::memcpy(table, ppCentral, sizeof(central_fib*) * uCentralRoom);
  delete[] ppCentral;
  ppCentral = table;
  uCentralRoom = room;
}

uint64_t VuZipFile::LocateCentralDir() {
  uint64_t dirPos = ulCentralOffset;
  if (uEntries == 0) return dirPos;
  uint8_t sig[4];
  pZipStream->SeekStream(dirPos, SYS_FPOS_BEGIN);
  if (ReadZip(sig, 4) == 4 && GetLE32(sig) == CENTRAL_SIG) return dirPos;
  // Bytes put in front of an archive whose offsets were never adjusted
  // (cat stub a.zip > x): the directory then ends where the end record
  // begins (the ZIP64 end record, when there is one), and the difference is
  // the length of that prefix, which every stored offset is short of.
  uint64_t size = ulCentralSize;
  uint64_t expected = ulDirEnd >= size ? ulDirEnd - size : 0;
  bool moved = false;
  if (ulDirEnd >= size && expected > dirPos) {
    pZipStream->SeekStream(expected, SYS_FPOS_BEGIN);
    moved = ReadZip(sig, 4) == 4 && GetLE32(sig) == CENTRAL_SIG;
  }
  if (!moved) FileError(ZERR_READ_FAILED, nullptr);
  ulPrefix = expected - dirPos;
  return expected;
}

// The length of `data` up to the start of its last record when that record
// is not whole in it; all of `len` when it is (or no signature is seen).
static uint32_t CutAfterLastRecord(const uint8_t* data, uint32_t len) {
  uint32_t candidate = 0;
  for (uint32_t i = len - 4; i >= 1; --i) {
    if (GetLE32(data + i) == CENTRAL_SIG) {
      candidate = i;
      break;
    }
  }
  uint32_t tail = len - candidate;
  if (tail > CENTRAL_FIXED && tail == CentralRecordLength(data + candidate)) return len;
  return candidate;
}

void VuZipFile::LoadCentralRecords(uint64_t dirPos) {
  uint64_t remaining = ulCentralSize;
  uint32_t left = uEntries;
  uint32_t index = 0;
  uint64_t blockPos = dirPos;
  // Every piece is read into the same buffer: the records walked keep copies
  // of their bytes (the authenticity record found on the way points into
  // those copies), so a piece is done with once walked.
  std::unique_ptr<uint8_t, FreeDeleter> buffer;
  while (remaining != 0) {
    uint32_t len = remaining < CENTRAL_BLOCK_SIZE ? static_cast<uint32_t>(remaining) : CENTRAL_BLOCK_SIZE;
    bool lastBlock = len == remaining;
    if (buffer == nullptr) {
      buffer.reset(static_cast<uint8_t*>(std::malloc(size_t{len} + 4)));
      if (buffer == nullptr) Error(ERR_NO_MEMORY_DIRECTORY, "");
    }
    CentralBlock* block = static_cast<CentralBlock*>(std::malloc(sizeof(CentralBlock)));
    if (block == nullptr) Error(ERR_NO_MEMORY_DIRECTORY, "");
    block->used = 0;
    block->next = pCentralBlocks;
    pCentralBlocks = block;
    uint8_t* data = buffer.get();
    std::memset(data + len, 0, 4);
    ReadZipVerify(data, len);
    std::memcpy(block->data, data, 4);

    // Unless this is the end of the directory, cut the block after its last
    // whole record; the cut record is read again at the start of the next.
    uint32_t used = len;
    if (!lastBlock && left != 0 && len > 3) used = CutAfterLastRecord(data, len);
    used = KeepRecords(data, used, lastBlock, left, index);
    // A record longer than a whole block cannot be cut and would be read
    // again for ever.
    if (used == 0) FileError(ZERR_READ_FAILED, nullptr);
    block->used = used;
    remaining -= used;
    blockPos += used;
    if (used != len) pZipStream->SeekStream(blockPos, SYS_FPOS_BEGIN);
  }
  if (left != 0) FileError(ZERR_NO_END_RECORD, nullptr);
}

uint32_t VuZipFile::KeepRecords(const uint8_t* data, uint32_t used, bool lastBlock, uint32_t& left, uint32_t& index) {
  ZipAv.Init();
  uint32_t p = 0;
  while (p < used && left != 0) {
    if (used - p < 4 || GetLE32(data + p) != CENTRAL_SIG) {
      ++p;  // resynchronise on the next signature
      continue;
    }
    if (used - p < CENTRAL_FIXED || used - p < CentralRecordLength(data + p)) {
      // The record does not lie whole inside the bytes loaded. At the end of
      // the directory it runs past it; elsewhere it is read again with the
      // next block (a signature inside its name can mislead the cut above).
      if (lastBlock) FileError(ZERR_PREMATURE_END, nullptr);
      return p;
    }
    if (index == uCentralRoom) GrowCentralTable();
    central_fib* rec = KeepRecord(ReadCntrl(data + p));
    ppCentral[index++] = rec;
    // A value that should be in a ZIP64 field and is not: the entry cannot
    // be read. One this extractor would skip anyway (warning 3) is left so.
    if (!ApplyZip64Field(rec) && VersionReadable(rec->version_needed, rec->method, rec->flags))
      FileError(ZERR_READ_FAILED, nullptr);
    ZipAv.TestAV(rec);
    p += CentralRecordLength(data + p);
    --left;
  }
  return used;
}

void VuZipFile::FreeCentralMem() {
  std::free(pCentralEnd);
  pCentralEnd = nullptr;
  while (pCentralBlocks != nullptr) {
    CentralBlock* next = pCentralBlocks->next;
    std::free(pCentralBlocks);
    pCentralBlocks = next;
  }
  // The records themselves live in the chunks.
  delete[] ppCentral;
  ppCentral = nullptr;
  uCentralRoom = 0;
  while (pRecordChunks != nullptr) {
    RecordChunk* next = pRecordChunks->next;
    std::free(pRecordChunks);
    pRecordChunks = next;
  }
  uEntries = 0;
}

void VuZipFile::PrintZipComment() {
  if (pCentralEnd != nullptr && pCentralEnd->comment_length != 0) {
    PrintCommentLabel();
    PrtComment(pCentralEnd->Comment(), pCentralEnd->comment_length);
  }
  NewLine();
}

void VuZipFile::PrintZipName() { PrtName(szFileName); }
