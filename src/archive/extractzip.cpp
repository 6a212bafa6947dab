// The extract loop: ordering, selection of entries, and the authenticity
// bookkeeping for every entry, selected or not.
#include <cstring>

#include "archive/decodeplan.h"
#include "archive/zipfile.h"
#include "extract/decodeahead.h"
#include "extract/extract.h"
#include "options/options.h"
#include "system/sysfile.h"
#include "system/sysfind.h"
#include "system/ziplib.h"

namespace {
EntryDoneHook entryDone = nullptr;
}

void SetEntryDoneHook(EntryDoneHook hook) { entryDone = hook; }

unsigned VuZipFile::ExtractZip() {
  if (uEntries == 0) return 0;
  // Before anything is written or tested: an archive whose entries share
  // bytes is a decompression bomb or broken beyond use.
  CheckEntrySpans();
  if (!bLinkProofs) {
    bLinkProofs = std::strchr(szZipSpec, '*') != nullptr;
    for (uint32_t i = 0; i < uEntries && !bLinkProofs; ++i)
      bLinkProofs = (ppCentral[i]->external_attributes & ATTR_HARDLINK) != 0;
  }
  // Gathered in the directory's order, before the walk's order is chosen.
  SolidBlocks = SolidIndex();
  SolidBlocks.Build(ppCentral, uEntries, ulPrefix);
  ZipExtract extractor(this, szOutPath);
  unsigned key = Option.ExtractSortKey;
  bool descending = key > 7;
  if (descending) key -= 8;
  SortZip.DoSort(key, ppCentral, uEntries);

  const std::unique_ptr<DecodeAhead> ahead = PlanDecodeAhead(*this);
  extractor.DecodeWith(ahead.get());
  uint32_t planned = 0;  // the first entry not yet considered for the helpers

  ZipAv.Init();
  for (uint32_t i = 0; i < uEntries; ++i) {
    central_fib* entry = descending ? ppCentral[uEntries - 1 - i] : ppCentral[i];
    if (ahead) {
      ahead->Reach(i);
      PlanAhead(*this, *ahead, i, descending, planned);
    }
    bool selected = ShouldFileBeExtracted(entry) && ExtractOptionsOkay(entry);
    if (selected) {
      ZipAv.InitMorvek(entry, 0);
      if (extractor.File(entry) != 0) break;
      if (entryDone != nullptr) entryDone(entry->uncompressed_size);
    } else {
      ZipAv.InitMorvek(entry, 1);
      ZipAv.AdjustMorvek(entry);
    }
    ZipAv.TestAV(entry);
  }
  ZipAv.VerifyAV();
  return extractor.FilesExtracted();
}

int VuZipFile::ShouldFileBeExtracted(const central_fib* p) {
  if (!InFile.MatchSpec(p->Name(), p->name_length)) return 0;
  if ((Option.DateFilter & 1) && p->time_date < Option.AfterDate) return 0;
  if ((Option.DateFilter & 2) && p->time_date > Option.BeforeDate) return 0;
  return 1;
}

int VuZipFile::ExtractOptionsOkay(const central_fib* p) {
  int result = 1;
  if (Option.ExtractMode != 0 && (Option.Command == CMD_EXTRACT || Option.Command == CMD_TEST)) {
    size_t outLen = std::strlen(szOutPath);
    if (outLen + p->name_length > _MAX_PATH - 1) return 0;  // cannot be named beside the output directory
    char name[_MAX_PATH];
    std::memcpy(name, szOutPath, outLen);
    FileNameSz(name + outLen, p->Name(), p->name_length);
    FixSlash(name);
    // A single-name lookup: a '*' in an entry's name is part of the name,
    // not a pattern for a directory scan.
    SYS_FIND_DATA found;
    bool exists = SetFileData(RunFindSettings(), name, &found) != -1;
    if (Option.ExtractMode == 2) {
      if (exists && found.LastWriteTime >= p->time_date) result = 0;
    } else if (Option.ExtractMode == 1) {
      if (!(exists && found.LastWriteTime < p->time_date)) result = 0;
    }
  }
  // Names are always read with '\\' as '/', so either ends a directory entry.
  if (Option.Recurse == 0 && Option.Command != CMD_TEST && p->name_length != 0 &&
      (p->Name()[p->name_length - 1] == '/' || p->Name()[p->name_length - 1] == '\\'))
    result = 0;
  return result;
}
