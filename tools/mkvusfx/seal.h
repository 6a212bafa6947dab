// Sealing an archive: every entry is marked and the authenticity record the
// extractor verifies is added, enciphered with the checksum the extractor
// accumulates over the marked entries (the same routine computes it here).
//
// The extractor counts an entry as marked only when its version made by names
// host 0, so a sealed archive's entries say host 0 (format 2.0). The Unix mode
// stays in the high half of the external attributes and the Unix block in the
// local extra field, both of which the extractor reads for host 0 too; other
// unzippers then see plain files. The mark used (internal attributes bit 1)
// makes each entry's CRC-32 and date and time enter the checksum, and the
// extractor checks the CRC-32 against the data it decodes: data, CRC and time
// are covered, the attributes are not (the other mark would overwrite the
// Unix mode with a data checksum).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archivewriter.h"

namespace mkvusfx {

struct SealSettings {
  bool on = false;
  std::string text;        // the creator text shown after a run
  uint32_t creatorId = 0;  // shown as the six-character creator code
};

// "ABC123" (three capitals, three digits) into the identifier it stands for.
bool ParseCreatorCode(const std::string& code, uint32_t& id);

// Marks an entry before it is written.
void MarkForSeal(EntryRecord& entry);

// The authenticity record (a whole central extra block) for the entries as
// written. Throws std::runtime_error when there is nothing to seal.
std::string SealRecord(const std::vector<EntryRecord>& entries, const SealSettings& settings);

}  // namespace mkvusfx
