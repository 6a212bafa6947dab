/*
 * Parses the creator code, marks entries and builds the authenticity record. MarkForSeal must run
 * on each entry before it is written, and SealRecord takes the entries as written, so its sum
 * covers the marks.
 */
#include "seal.h"

#include <stdexcept>

#include "system/records.h"
#include "verify/zipav.h"

namespace mkvusfx {
namespace {

constexpr uint16_t kSealedMadeBy = 20;  // host 0, format 2.0
constexpr uint16_t kMarked = 0x2;       // internal attributes: CRC and time counted

}  // namespace

// Base 26 for the letters, base 10 for the digits; for example "ABC123" gives (0·676 + 1·26 +
// 2)·1000 + 123 = 28123. On bad input it returns false and leaves `id` untouched.
bool ParseCreatorCode(const std::string& code, uint32_t& id) {
  if (code.size() != 6) return false;
  uint32_t letters = 0, digits = 0;
  for (int i = 0; i < 3; ++i) {
    if (code[i] < 'A' || code[i] > 'Z') return false;
    letters = letters * 26 + static_cast<uint32_t>(code[i] - 'A');
  }
  for (int i = 3; i < 6; ++i) {
    if (code[i] < '0' || code[i] > '9') return false;
    digits = digits * 10 + static_cast<uint32_t>(code[i] - '0');
  }
  id = letters * 1000 + digits;
  return true;
}

void MarkForSeal(EntryRecord& entry) {
  entry.versionMadeBy = kSealedMadeBy;
  entry.internalAttr |= kMarked;
}

std::string SealRecord(const std::vector<EntryRecord>& entries, const SealSettings& settings) {
  if (entries.empty()) throw std::runtime_error("nothing to seal: no entries");
  if (settings.text.empty()) throw std::runtime_error("the creator text for --seal is empty");
  // Sum wraps modulo 2^32, and addition makes it independent of entry order.
  uint32_t sum = 0;
  for (const EntryRecord& e : entries) {
    // Fields not set here stay zero, so only these five affect the sum.
    central_fib c{};
    c.version_made_by = e.versionMadeBy;
    c.time_date = e.dosTime;
    c.crc = e.crc;
    c.internal_attributes = e.internalAttr;
    c.external_attributes = e.externalAttr;
    sum += AvEntrySum(&c);
  }
  // The encryption header's first bytes come from the sum, so the same
  // entries give the same record.
  std::vector<uint8_t> record =
      BuildAvRecord(sum, settings.creatorId, settings.text.c_str(), nullptr, 0, sum ^ 0x5EA15EA1u);
  // Record must fit an extra block's 16-bit length.
  if (record.size() > 0xFFFF) throw std::runtime_error("the creator text for --seal is too long");
  return std::string(record.begin(), record.end());
}

}  // namespace mkvusfx
