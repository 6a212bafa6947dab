// Planning which entries helper threads decode ahead of the extract loop
// (extract/decodeahead.h is the mechanism; this is the archive's side).
#pragma once
#include <cstdint>
#include <memory>

#include "extract/decodeahead.h"
#include "system/records.h"

class VuZipFile;

// Helpers for this run over `zip`'s entries; null when the run decodes in its
// own thread (one core, a console run, an archive that cannot be read by
// position, nothing to decode).
std::unique_ptr<DecodeAhead> PlanDecodeAhead(VuZipFile& zip);
// Plans the entries from `cursor` on (not before `reached`, the loop's place)
// until the helpers' window is full; `cursor` ends at the first entry not
// planned.
void PlanAhead(VuZipFile& zip, DecodeAhead& ahead, uint32_t reached, bool descending, uint32_t& cursor);
// Whether a helper may decode the entry: what the loop would extract or test,
// by a method the helpers know, neither encrypted nor a directory.
bool WorthDecodingAhead(VuZipFile& zip, const central_fib* p);
