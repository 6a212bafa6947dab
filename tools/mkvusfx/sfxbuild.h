// Building a self-extracting file: the stub's bytes followed by a ZIP archive
// whose stored offsets count the stub.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fileio.h"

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
  uint64_t entries = 0;
  unsigned unixBlocksAdded = 0;  // entries given a Unix block the stub reads
  unsigned linksCarried = 0;     // symbolic links given their target
  bool zip64 = false;            // the result carries ZIP64 records
  std::vector<std::string> warnings;
  // Every entry's name and Unix mode (0 when made elsewhere), for checking an
  // installer's command against what the archive holds.
  std::vector<std::pair<std::string, uint32_t>> names;
};

class Builder;

// Reads the archive, decides every rewrite and refuses what would not extract
// correctly (Refusal) before anything is written; then writes stub + archive,
// every offset shifted by the stub's size and, unless keepExtra, Unix
// metadata rewritten into blocks the stub restores. Offsets, sizes and counts
// that do not fit the 32-bit records (also because the stub pushed them past
// 4 GiB) go into ZIP64 records. The entries' data are copied straight through.
class SfxBuild {
 public:
  SfxBuild(const InputFile& zip, const BuildSettings& settings, BuildReport& report);
  ~SfxBuild();
  SfxBuild(const SfxBuild&) = delete;
  SfxBuild& operator=(const SfxBuild&) = delete;
  void Write(const std::string& stub, OutputFile& out);

 private:
  Builder* builder_;
};

}  // namespace mkvusfx
