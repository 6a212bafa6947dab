// Which entries helpers may decode ahead of the extract loop, and how many
// helpers a run gets.
#include "archive/decodeplan.h"

#include <algorithm>
#include <new>

#include "archive/zipfile.h"
#include "extract/decodeahead.h"
#include "extract/stream.h"
#include "options/options.h"
#include "system/cores.h"

namespace {

// Helpers and the blocks each may hold. Extraction keeps its own thread for
// the writing, so it decodes on the other cores; four decoders already
// outrun any disk. A test only reports, so every core decodes, and its
// helpers hand over blocks only for the few entries whose bytes are summed
// for authenticity. The blocks the helpers hold stay within 3 MiB, and the
// extractor's own (DecodeAhead::kOwnBytes) within 1.5 MiB more.
constexpr unsigned kMaxExtractHelpers = 4;
constexpr unsigned kMaxTestHelpers = 8;
constexpr size_t kExtractBytes = size_t{3} << 20;  // shared among the helpers
constexpr size_t kTestBytesEach = size_t{256} << 10;

}  // namespace

bool WorthDecodingAhead(VuZipFile& zip, const central_fib* p) {
  // What the extractor decodes itself: encrypted entries (the password is
  // asked when the entry is reached), methods and versions it refuses, and
  // directories, which an extraction makes without decoding.
  if ((p->flags & FLAG_ENCRYPTED) != 0) return false;
  if (p->method != 0 && p->method != 8 && p->method != 9 && p->method != zipformat::kMethodZstd &&
      p->method != zipformat::kMethodSolid)
    return false;
  if (!VersionReadable(p->version_needed, p->method, p->flags)) return false;
  if (Option.Command == CMD_EXTRACT && p->name_length > 0 &&
      (p->Name()[p->name_length - 1] == '/' || p->Name()[p->name_length - 1] == '\\'))
    return false;
  // Selection by name and date; whether a file on disk is newer is known
  // only when the loop gets there (a helper's work is then dropped).
  return zip.ShouldFileBeExtracted(p) != 0;
}

std::unique_ptr<DecodeAhead> PlanDecodeAhead(VuZipFile& zip) {
  const uint32_t command = Option.Command;
  if (command != CMD_EXTRACT && command != CMD_TEST) return nullptr;
  const unsigned cores = sysUsableCores();
  if (cores < 2) return nullptr;
  // Helpers read the archive by position: a regular file only.
  auto* file = dynamic_cast<StreamFile*>(zip.pZipStream);
  if (file == nullptr || !file->Ahead.Active()) return nullptr;
  // No helpers for an archive with nothing they would decode.
  uint32_t worth = 0;
  while (worth < zip.uEntries && !WorthDecodingAhead(zip, zip.ppCentral[worth])) ++worth;
  if (worth == zip.uEntries) return nullptr;

  const bool extracting = command == CMD_EXTRACT;
  const unsigned workers = extracting ? std::min(cores - 1, kMaxExtractHelpers) : std::min(cores, kMaxTestHelpers);
  const size_t bytes = extracting ? kExtractBytes / workers : kTestBytesEach;
  const size_t window = zip.SolidBlocks.Empty() ? DecodeAhead::kWindow : DecodeAhead::kSolidWindow;
  std::unique_ptr<DecodeAhead> ahead(new (std::nothrow)
                                         DecodeAhead(SysHandleFd(file->StreamHandle()), workers, bytes, window));
  if (!ahead || !ahead->Start()) return nullptr;
  return ahead;
}

void PlanAhead(VuZipFile& zip, DecodeAhead& ahead, uint32_t reached, bool descending, uint32_t& cursor) {
  // Entries the loop has passed are no use to plan.
  if (cursor < reached) cursor = reached;
  const bool extracting = Option.Command == CMD_EXTRACT;
  for (; cursor < zip.uEntries; ++cursor) {
    const central_fib* p = descending ? zip.ppCentral[zip.uEntries - 1 - cursor] : zip.ppCentral[cursor];
    if (!WorthDecodingAhead(zip, p)) continue;
    EntryPlan plan;
    plan.localHeader = p->local_header_offset + zip.ulPrefix;
    plan.compressed = p->compressed_size;
    plan.expected = p->uncompressed_size;
    plan.method = p->method;
    if (p->method == zipformat::kMethodSolid) plan.solid = zip.SolidPlaceOf(p);
    plan.carry = extracting || (p->internal_attributes & 4) != 0;
    plan.textPieces = extracting && Option.Translate != 0 && (p->internal_attributes & 1) != 0;
    if (!ahead.Plan(cursor, p, plan)) return;  // the window is full: again at a later entry
  }
}
