// The archive object: finds and opens the archive, loads its central
// directory, and runs the selection and extract loop.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "archive/solidindex.h"
#include "extract/entrysource.h"
#include "extract/madefiles.h"
#include "select/infile.h"
#include "select/sortzip.h"
#include "system/records.h"
#include "system/sysfile.h"
#include "system/sysfind.h"
#include "verify/zipav.h"

class VuStream;
class DecodeAhead;

struct FindState {
  SYS_FIND_HANDLE handle = -1;
  SYS_FIND_DATA data{};
  FindDir* scanner = nullptr;
};

// What is kept of each piece of the central directory loaded: how much of it
// was used (the rest is read again with the next piece) and its first four
// bytes. The bytes themselves are read into one buffer used for every piece
// and dropped once the piece's records are decoded.
//
// Nothing reads this list back: it is kept because the design calls for it
// (one node a piece, released with the directory), and it costs a few bytes a
// piece.
struct CentralBlock {
  CentralBlock* next;
  uint32_t used;
  uint8_t data[4];
};

// The decoded central records live in these, one after the other, instead of
// each in an allocation of its own: a directory of tens of thousands of
// entries would otherwise spend a sixth of its memory on allocator headers
// and rounding.
struct RecordChunk {
  RecordChunk* next;
  uint32_t used;
  uint32_t size;  // bytes of records room after the header
};

class VuZipFile : public EntrySource {
 public:
  VuZipFile();
  ~VuZipFile() override;
  VuZipFile(const VuZipFile&) = delete;
  VuZipFile& operator=(const VuZipFile&) = delete;

  char* SetName(const char* name);
  int FindZip();
  int OpenZip();
  void CloseZip();
  void AbortZip();
  [[noreturn]] void FileError(unsigned number, const char* text) override;
  uint32_t ReadZip(void* buf, uint32_t len) override;
  uint32_t ReadZipVerify(void* buf, uint32_t len);
  uint64_t ReadZipLocal(uint64_t offset, uint32_t crc, uint16_t disk);
  uint64_t SeekCmpData(const central_fib* p) override;

  // The rest of what the extractor reads through EntrySource.
  const char* LocalExtra() const override { return pLocalExtra; }
  uint16_t LocalExtraLength() const override { return uLocalExtraLen; }
  uint64_t PrefixLength() const override { return ulPrefix; }
  SolidPlace SolidPlaceOf(const central_fib* p) const override { return SolidBlocks.PlaceOf(p); }
  MadeFiles& FilesMade() override { return Made; }
  bool KeepsLinkProofs() const override { return bLinkProofs; }
  bool AvSumsData() const override { return ZipAv.MorvekOn; }
  void AvAdjust(const central_fib* p) override { ZipAv.AdjustMorvek(p); }
  void AvSum(const unsigned char* data, uint32_t len) override { ZipAv.MorvekSum(data, len, 0); }
  void AvCheckPassed(const central_fib* p) override { ZipAv.PrintAV(p); }
  void AvCrcError(const central_fib* p, uint32_t computed) override { ZipAv.CrcError(p, computed); }
  // Not only a test: when `word` names the output folder (a folder on disk,
  // or a word with a slash at either end) and none is set yet, it becomes the
  // output path (szOutPath, and `out`) and the result is 1.
  int TestOutPath(const char* word, char* out);

  int ReadZipDir();
  int ReadCentralDir();
  void FreeCentralMem();
  void PrintZipComment();
  void PrintZipName();
  static const uint8_t* FindLastSig(uint32_t sig, const uint8_t* buf, unsigned n);

  unsigned ExtractZip();
  // Ends the run with archive error 150 when two entries share bytes, an
  // entry reaches into the central directory or the end record, or starts
  // inside the program in front of the archive.
  void CheckEntrySpans();
  uint64_t ArchiveStart(uint64_t centralPos);
  uint64_t EntryLength(uint64_t at, const central_fib* p);
  int ShouldFileBeExtracted(const central_fib* p);
  int ExtractOptionsOkay(const central_fib* p);

  char szFileName[_MAX_PATH] = {};
  char szFullPath[_MAX_PATH] = {};
  char szZipSpec[_MAX_PATH] = {};
  char szOutPath[_MAX_PATH] = {};
  char* pLocalExtra = nullptr;
  FindState* pFind = nullptr;
  uint64_t ulZipSize = 0;
  uint16_t uLocalExtraLen = 0;
  VuSortZip SortZip;
  uint32_t uEntries = 0;
  CentralBlock* pCentralBlocks = nullptr;
  RecordChunk* pRecordChunks = nullptr;
  // A copy of `rec` in the record chunks; `rec` itself is released.
  central_fib* KeepRecord(central_fib* rec);
  // The steps of ReadCentralDir: where the directory starts (finding a
  // prefix the offsets do not count), then its records block by block, each
  // block's whole records kept and counted off `left`.
  void ReadZip64End();
  uint64_t LocateCentralDir();
  void LoadCentralRecords(uint64_t dirPos);
  uint32_t KeepRecords(const uint8_t* data, uint32_t used, bool lastBlock, uint32_t& left, uint32_t& index);
  central_end* pCentralEnd = nullptr;
  central_fib** ppCentral = nullptr;
  // Slots in ppCentral. The table grows as records are really read: a count
  // the archive merely claims is never allocated for.
  uint32_t uCentralRoom = 0;
  // Room for one more record in ppCentral.
  void GrowCentralTable();
  void (*ReadLocal)(VuZipFile*, local_fib*) = nullptr;
  void (*ReadCend)(central_end*, const void*) = nullptr;
  central_fib* (*ReadCntrl)(const void*) = nullptr;
  ZipAV ZipAv;
  // Files and pipes extracted so far in this run, from every archive.
  MadeFiles Made;
  // Each file made keeps its proof of identity in Made (at a system call a
  // file), once an entry of the run may link to a file made before it: an
  // archive with hard-link entries, or a run over several archives.
  bool bLinkProofs = false;
  VuInFile InFile;
  VuStream* pZipStream = nullptr;
  // Bytes of something else (a program) in front of an archive whose offsets
  // were not adjusted for it; added to every stored offset.
  uint64_t ulPrefix = 0;
  // The solid blocks of the archive, gathered when a run over its entries
  // starts.
  SolidIndex SolidBlocks;
  // The archive name came from the invocation path (the first word).
  bool bNameFromArgv0 = false;
  // File position of the end of central directory record found last.
  uint64_t ulCentralEndPos = 0;
  // The directory as the end records give it: from the ZIP64 end record when
  // the archive has one, else from the classic one. ulDirEnd is where the
  // directory's bytes end (the first end record).
  bool bZip64 = false;
  uint64_t ulTotalEntries = 0;
  uint64_t ulCentralSize = 0;
  uint64_t ulCentralOffset = 0;
  uint64_t ulDirEnd = 0;
};

class UxVuZipFile : public VuZipFile {
 public:
  UxVuZipFile();
};

extern UxVuZipFile* ZipFile;

// Largest piece of the central directory loaded at once.
constexpr uint32_t CENTRAL_BLOCK_SIZE = 65368;

// Called after each selected entry of the extract loop has been dealt with,
// with its recorded size: a progress display counts with it. Null: none.
using EntryDoneHook = void (*)(uint64_t size);
void SetEntryDoneHook(EntryDoneHook hook);
