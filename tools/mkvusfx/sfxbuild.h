// Building a self-extracting file: the stub's bytes followed by a ZIP archive
// whose stored offsets count the stub.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mkvusfx {

// Why an archive cannot be made self-extracting; the text is shown as is.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BuildSettings {
  // Leave every local extra field alone (only offsets change).
  bool keepExtra = false;
};

struct BuildReport {
  unsigned entries = 0;
  unsigned unixBlocksAdded = 0;  // entries given a Unix block the stub reads
  unsigned linksCarried = 0;     // symbolic links given their target
  std::vector<std::string> warnings;
};

// The results of the stored offsets are limited to 32 bits, so the output can
// never exceed this size.
constexpr uint64_t kMaxOutput = 0xFFFFFFFFull;

// Returns stub + archive, with every offset shifted by the stub's size and,
// unless keepExtra, Unix metadata rewritten into blocks the stub restores.
// Throws Refusal for anything that would not extract correctly.
std::string BuildSfx(const std::string& stub, const std::string& zip, const BuildSettings& settings,
                     BuildReport& report);

}  // namespace mkvusfx
