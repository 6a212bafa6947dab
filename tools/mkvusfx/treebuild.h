// Building a self-extracting file straight from files and folders: the stub,
// then one entry per name the walk found, written as the stub restores them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seal.h"
#include "tree.h"

namespace mkvusfx {

struct TreeSettings {
  WalkSettings walk;
  int level = 6;      // 0 stores everything
  int zstdLevel = 0;  // 1 to 19: every file that shrinks a zstd entry (method 93)
  // Not 0: files go into solid blocks of about this many bytes, compressed
  // with zstd at zstdLevel (solidpool.h).
  uint64_t solidBlock = 0;
  bool keepOwner = false;        // owner and group as on disk, else 0
  std::optional<int64_t> epoch;  // SOURCE_DATE_EPOCH: no time is later
  unsigned threads = 1;
  bool progress = false;  // a progress line on standard error
  SealSettings seal;
  std::vector<std::string> leaveOut;  // files never packed: the output and its signature
  // The installer's command, checked against what is packed: a command with
  // a '/' must be a packed regular file, executable unless `commandShell`.
  std::vector<std::string> command;
  bool commandShell = false;
};

struct TreeReport {
  unsigned entries = 0;
  std::vector<std::string> skipped;
  std::vector<std::string> warnings;  // said on standard error, the build goes on
};

// The check of an installer command against the packed names (see
// TreeSettings::command): "" when it passes, else the reason it is refused;
// `warning` receives a line for a command looked up along PATH.
std::string CheckCommand(const std::vector<Node>& nodes, const std::vector<std::string>& command, bool shell,
                         std::string& warning);

// Writes stub + archive to `fd`. Throws std::runtime_error on failure.
void BuildTree(const std::string& stub, const std::vector<std::string>& paths, const TreeSettings& settings, int fd,
               TreeReport& report);

// The entry's DOS date and time (local time, as the stub reads it) of a
// Unix time; before 1980 gives 1980-01-01 00:00, after 2107 the last stamp.
uint32_t DosStamp(int64_t unixTime);

}  // namespace mkvusfx
