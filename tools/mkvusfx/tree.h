// Walking the files and folders a self-extracting file is built from: every
// name becomes one entry, in byte order of its name in the archive, so two
// builds of the same tree list the same entries in the same order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mkvusfx {

enum class NodeKind { File, Dir, Symlink, HardLink, Fifo, Device };

struct Node {
  std::string name;    // in the archive; a folder's ends in '/'
  std::string source;  // where it is read from
  NodeKind kind = NodeKind::File;
  uint32_t mode = 0;  // st_mode: type and permission bits
  int64_t mtime = 0;
  uint32_t uid = 0, gid = 0;
  uint64_t size = 0;
  // A symbolic link's target, or for a later name of a hard-linked file the
  // archive name of its first one.
  std::string target;
  uint32_t devMajor = 0, devMinor = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t nlink = 1;
};

struct WalkSettings {
  std::vector<std::string> excludes;  // shell patterns, on the relative name or the last part
  std::string prefix;                 // put in front of every name ("" or ending in '/')
  bool devices = false;               // record device files instead of skipping them
  // Files never taken in (device and inode): the file being written, and the
  // output and signature of an earlier build when they lie in a folder walked.
  std::vector<std::pair<dev_t, ino_t>> leaveOut;
};

struct WalkResult {
  std::vector<Node> nodes;           // sorted by name
  std::vector<std::string> skipped;  // one line each: what and why
};

// A folder given contributes what it holds (its own name does not appear);
// any other path contributes itself under its last name part. Symbolic links
// are recorded, never followed. Throws std::runtime_error when two paths give
// the same name or a path given cannot be examined.
WalkResult Walk(const std::vector<std::string>& paths, const WalkSettings& settings);

// Opens the regular file `n` for reading, by its source path, and checks that
// it is still the file the walk recorded (device and inode): a folder on the
// way swapped for a link since then leads to another file, which is refused.
// -1 with `why` set when it cannot be read or is not that file.
int OpenRecorded(const Node& n, std::string& why);

// Whether `relative` (a name without prefix, folders without '/') is excluded.
bool Excluded(const std::vector<std::string>& patterns, const std::string& relative);

}  // namespace mkvusfx
