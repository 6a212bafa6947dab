#include "extract/outtree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "extract/safepath.h"

namespace {

// A directory opened only to be walked through and named relative to: no
// read permission is needed (an archive may well make directories its owner
// can only write and search), and O_NOFOLLOW with O_DIRECTORY refuses a
// symbolic link (ENOTDIR) instead of following it.
constexpr int WALK_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

int OpenBelow(int parent, const char* name, bool make) {
  int fd = openat(parent, name, WALK_FLAGS | O_NOFOLLOW);
  if (fd >= 0) return fd;
  if (errno != ENOENT) return -1;
  if (!make) return -1;
  if (mkdirat(parent, name, 0775) != 0 && errno != EEXIST) return -1;
  return openat(parent, name, WALK_FLAGS | O_NOFOLLOW);
}

}  // namespace

void OutputTree::Keep(size_t n) {
  while (fds_.size() > n) {
    close(fds_.back());
    fds_.pop_back();
  }
  if (ends_.size() + 1 > fds_.size()) ends_.resize(fds_.empty() ? 0 : fds_.size() - 1);
  dirs_.resize(ends_.empty() ? 0 : ends_.back());
}

void OutputTree::Forget() {
  Keep(0);
  base_.clear();
}

int OutputTree::OpenTrusted(const char* path, size_t trusted, bool make) {
  base_.assign(path, trusted);
  const char* dir = trusted == 0 ? "." : base_.c_str();
  int fd = open(dir, WALK_FLAGS);
  if (fd < 0 && errno == ENOENT && make) {
    // The user's own directories: made as asked, whatever they go through.
    std::string prefix(base_);
    for (size_t i = 1; i < prefix.size(); ++i) {
      if (prefix[i] != '/') continue;
      prefix[i] = 0;
      mkdir(prefix.c_str(), 0775);
      prefix[i] = '/';
    }
    mkdir(prefix.c_str(), 0775);
    fd = open(dir, WALK_FLAGS);
  }
  if (fd < 0) {
    int missing = errno == ENOENT;
    base_.clear();
    return missing ? MISSING : SAFE_CANT_CREATE;
  }
  fds_.push_back(fd);
  return SAFE_OK;
}

int OutputTree::Walk(const char* path, size_t trusted, size_t end, bool make) {
  if (!fds_.empty() && (base_.size() != trusted || base_.compare(0, trusted, path, trusted) != 0)) Forget();
  if (fds_.empty()) {
    int r = OpenTrusted(path, trusted, make);
    if (r != SAFE_OK) return r;
  }
  size_t depth = 0;    // components reached so far: fds_[depth] is the current directory
  size_t known = 0;    // length of dirs_ those components cover
  bool shared = true;  // every component so far was already held
  char name[_MAX_PATH];
  for (size_t pos = trusted; pos < end;) {
    size_t e = pos;
    while (e < end && path[e] != '/') ++e;
    size_t n = e - pos;
    const char* comp = path + pos;
    pos = e + 1;
    if (n == 0 || (n == 1 && comp[0] == '.')) continue;
    if (n == 2 && comp[0] == '.' && comp[1] == '.') return SAFE_CANT_CREATE;  // never climbs
    if (shared && depth + 1 < fds_.size() && ends_[depth] == known + n + 1 && dirs_.compare(known, n, comp, n) == 0) {
      ++depth;
      known += n + 1;
      continue;
    }
    shared = false;
    Keep(depth + 1);
    std::memcpy(name, comp, n);
    name[n] = 0;
    int fd = OpenBelow(fds_[depth], name, make);
    if (fd < 0) return errno == ENOENT ? MISSING : SAFE_CANT_CREATE;
    fds_.push_back(fd);
    dirs_.append(comp, n);
    dirs_ += '/';
    ends_.push_back(dirs_.size());
    ++depth;
    known = dirs_.size();
  }
  Keep(depth + 1);
  return SAFE_OK;
}

int OutputTree::Parent(const char* path, size_t trusted, bool make, int* dirFd, const char** leaf) {
  size_t len = std::strlen(path);
  if (trusted > len) trusted = len;
  while (len > trusted && path[len - 1] == '/') --len;
  size_t start = len;
  while (start > trusted && path[start - 1] != '/') --start;
  size_t n = len - start;
  if (n == 0 || n >= sizeof leaf_) return SAFE_CANT_CREATE;
  // Neither the directory itself nor its parent is a name to create.
  if (path[start] == '.' && (n == 1 || (n == 2 && path[start + 1] == '.'))) return SAFE_CANT_CREATE;
  int r = Walk(path, trusted, start, make);
  if (r != SAFE_OK) return r;
  std::memcpy(leaf_, path + start, n);
  leaf_[n] = 0;
  *dirFd = fds_.back();
  *leaf = leaf_;
  return SAFE_OK;
}
