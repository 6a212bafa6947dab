// Descriptor-relative removal of a tree; see removetree.h.
#include "system/removetree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace {

// The kernel's directory record (getdents64), read without a DIR stream so
// nothing is allocated.
struct Dirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

bool IsDot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Appends `prefix` and `v` in decimal at `out` (built by hand: snprintf is not
// safe in a signal handler); returns the end, where a zero byte is put.
char* AppendNumber(char* out, const char* prefix, unsigned v) {
  while (*prefix != '\0') *out++ = *prefix++;
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
  return out;
}

// Gives the directory `name` in `dirFd` back to its owner (read, write and
// search) when a command locked it (mode 000, or no write or search bit):
// it is about to go, and moving or emptying it needs them. The mode is
// changed through an O_PATH descriptor of that very directory, never through
// a name that could have become a link. Returns that descriptor, or -1.
int GrantOwner(int dirFd, const char* name) {
  const int path = openat(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (path < 0) return -1;
  struct stat st;
  if (fstat(path, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
    char proc[32];
    AppendNumber(proc, "/proc/self/fd/", static_cast<unsigned>(path));
    chmod(proc, (st.st_mode & 07777) | S_IRWXU);
  }
  return path;
}

// Opens the directory `name` in `dirFd` for reading, without following a
// link, with its owner's rights given back first.
int OpenForRemoval(int dirFd, const char* name) {
  const int path = GrantOwner(dirFd, name);
  if (path < 0) return -1;
  int fd = openat(path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int saved = errno;
  close(path);
  errno = saved;
  return fd;
}

// A fresh name in the top directory for a directory moved up there; false
// when none was found free.
bool MoveUp(int fromFd, const char* name, int topFd, unsigned& counter) {
  static const char kStem[] = ".vusfx-rm-";
  // A directory moves only with its own write right (its ".." changes).
  const int granted = GrantOwner(fromFd, name);
  if (granted >= 0) close(granted);
  for (int tries = 0; tries < 64; ++tries) {
    char fresh[40];
    AppendNumber(fresh, kStem, counter++);
    if (syscall(SYS_renameat2, fromFd, name, topFd, fresh, 1 /* RENAME_NOREPLACE */) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// The names of a directory, read from its start with getdents64 into a
// buffer of its own (no allocation, no DIR stream), "." and ".." left out.
// Removing or moving a name while reading is fine for getdents.
class NameReader {
 public:
  explicit NameReader(int fd) : fd_(fd), ok_(lseek(fd, 0, SEEK_SET) == 0) {}
  // The next name and its type (DT_UNKNOWN when the file system gives none);
  // false at the end, or when the directory cannot be read (then Failed()).
  bool Next(const char*& name, unsigned char& type) {
    while (ok_) {
      if (at_ >= got_) {
        got_ = syscall(SYS_getdents64, fd_, buf_, sizeof buf_);
        at_ = 0;
        if (got_ <= 0) {
          ok_ = got_ == 0;
          return false;
        }
      }
      const Dirent64* d = reinterpret_cast<const Dirent64*>(buf_ + at_);
      at_ += d->reclen;
      if (IsDot(d->name)) continue;
      name = d->name;
      type = d->type;
      return true;
    }
    return false;
  }
  bool Failed() const { return !ok_; }

 private:
  int fd_;
  bool ok_;
  long got_ = 0, at_ = 0;
  alignas(8) char buf_[2048];
};

bool IsDirectory(int dirFd, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Empties the directory `topFd` however deep its tree: the files of each
// directory in it are removed and the directories inside that are moved up
// into `topFd` itself, so the walk never goes more than two levels down, and
// needs neither recursion nor a list of its own. Passes repeat until one
// changes nothing.
int EmptyTop(int topFd) {
  unsigned counter = 0;
  for (;;) {
    bool changed = false, stuck = false;
    NameReader top(topFd);
    const char* name;
    unsigned char type;
    while (top.Next(name, type)) {
      if (!IsDirectory(topFd, name, type)) {
        if (unlinkat(topFd, name, 0) == 0 || errno == ENOENT)
          changed = true;
        else
          stuck = true;
        continue;
      }
      const int fd = OpenForRemoval(topFd, name);
      if (fd < 0) {
        // Not a directory after all (swapped meanwhile): remove what is there.
        if (errno == ENOTDIR && unlinkat(topFd, name, 0) == 0)
          changed = true;
        else if (errno != ENOENT)
          stuck = true;
        continue;
      }
      NameReader inner(fd);
      const char* leaf;
      unsigned char leafType;
      while (inner.Next(leaf, leafType)) {
        const bool ok = IsDirectory(fd, leaf, leafType) ? MoveUp(fd, leaf, topFd, counter)
                                                        : unlinkat(fd, leaf, 0) == 0 || errno == ENOENT;
        if (ok)
          changed = true;
        else
          stuck = true;
      }
      if (inner.Failed()) stuck = true;
      close(fd);
      if (unlinkat(topFd, name, AT_REMOVEDIR) == 0)
        changed = true;
      else if (errno != ENOENT && errno != ENOTEMPTY)
        stuck = true;
    }
    if (top.Failed()) return -1;
    if (!changed) return stuck ? -1 : 0;
  }
}

}  // namespace

int RemoveTreeAt(int parentFd, const char* name) {
  struct stat st;
  if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) return unlinkat(parentFd, name, 0) == 0 || errno == ENOENT ? 0 : -1;
  const int fd = OpenForRemoval(parentFd, name);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  int result = EmptyTop(fd);
  close(fd);
  if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) result = -1;
  return result;
}
