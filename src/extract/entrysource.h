// What the extractor needs of the archive it reads, and nothing more: the
// entry's bytes, what its local header left behind, the files the run has
// made, and the authenticity record's bookkeeping. The archive object
// (archive/zipfile.h `VuZipFile`) is the one implementation; the extractor
// never sees the rest of it, so the two can change apart.
#pragma once
#include <cstdint>

#include "extract/madefiles.h"
#include "extract/solidblock.h"
#include "system/records.h"

class EntrySource {
 public:
  virtual ~EntrySource() = default;

  // Positions the archive at the entry's data, past its local header; the
  // offset of that data.
  virtual uint64_t SeekCmpData(const central_fib* p) = 0;
  // Reads up to `len` bytes of the archive where the last read ended.
  virtual uint32_t ReadZip(void* buf, uint32_t len) = 0;
  // Ends the run with an archive error (Z15x).
  [[noreturn]] virtual void FileError(unsigned number, const char* text) = 0;
  // The extra field of the local header SeekCmpData read.
  virtual const char* LocalExtra() const = 0;
  virtual uint16_t LocalExtraLength() const = 0;
  // Bytes in front of the archive (a self-extracting program).
  virtual uint64_t PrefixLength() const = 0;
  // Where a solid entry sits in its block (no block for any other entry).
  virtual SolidPlace SolidPlaceOf(const central_fib* p) const = 0;

  // Files this run made, each with its proof when the run may link to them.
  virtual MadeFiles& FilesMade() = 0;
  virtual bool KeepsLinkProofs() const = 0;

  // The authenticity record: whether it sums entry data, the sum itself, and
  // the verdicts it prints.
  virtual bool AvSumsData() const = 0;
  virtual void AvAdjust(const central_fib* p) = 0;
  virtual void AvSum(const unsigned char* data, uint32_t len) = 0;
  virtual void AvCheckPassed(const central_fib* p) = 0;
  virtual void AvCrcError(const central_fib* p, uint32_t computed) = 0;
};
