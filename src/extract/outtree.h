// The output tree as an extraction reaches it: the directory the user chose,
// held open, and the directories below it that come from the archive, each
// opened from its parent's descriptor without following a link. Everything
// an entry makes, removes or changes is then addressed as (descriptor of
// its directory, last component), so a directory renamed or swapped for a
// symbolic link by somebody else during the run can never send a file, a
// mode, an owner or a removal outside the output directory.
//
// The tree keeps the descriptors of the last directory it reached: entries
// of an archive mostly follow one another in the same directory, and the
// next entry then costs no lookup at all, a new directory one openat. What
// is kept is a descriptor of the directory itself, never a conclusion about
// what a name on disk is.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "system/sysfile.h"

class OutputTree {
 public:
  // Results besides SAFE_OK and SAFE_CANT_CREATE (extract/safepath.h): a
  // directory of the path does not exist and was not to be made.
  static constexpr int MISSING = 3;

  OutputTree() = default;
  ~OutputTree() { Forget(); }
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // Reaches the directory that holds the last component of `path`, whose
  // first `trusted` characters the user chose (opened as they are, links
  // and all, and made when missing with `make`). Every component after them
  // must be a real directory; with `make` a missing one is created. Trailing
  // slashes are ignored. On SAFE_OK *dirFd is that directory (owned by the
  // tree, valid until its next call) and *leaf the last component (a single
  // name, owned by the tree likewise). SAFE_CANT_CREATE when a component is
  // a link or no directory, cannot be made, or the path has no component
  // of its own after the trusted part; MISSING as above.
  int Parent(const char* path, size_t trusted, bool make, int* dirFd, const char** leaf);

  // Closes every descriptor; the next call starts again from the top.
  void Forget();

  // Descriptors held, the output directory's included (for tests).
  size_t Held() const { return fds_.size(); }

 private:
  int Walk(const char* path, size_t trusted, size_t end, bool make);
  int OpenTrusted(const char* path, size_t trusted, bool make);
  void Keep(size_t n);

  std::string base_;          // the trusted text fds_[0] was opened from
  std::string dirs_;          // components reached below it, each followed by '/'
  std::vector<int> fds_;      // fds_[0]: the trusted directory; fds_[i]: after i components
  std::vector<size_t> ends_;  // ends_[i]: length of dirs_ up to fds_[i + 1]
  char leaf_[_MAX_PATH] = {};
};
