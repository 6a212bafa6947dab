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

// Deeper trees are left alone rather than risk the stack of an interrupted
// program; nothing the program extracts comes near it.
constexpr int kMaxDepth = 256;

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

int RemoveBelow(int dirFd, int depth);

// Removes one name in `dirFd`: a directory with its contents, anything else
// (links included) as itself.
int RemoveEntry(int dirFd, const char* name, unsigned char type, int depth) {
  bool isDir = type == DT_DIR;
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    isDir = S_ISDIR(st.st_mode);
  }
  if (!isDir) return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT ? 0 : -1;
  if (depth >= kMaxDepth) return -1;
  int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    // Not a directory after all (swapped meanwhile): remove what is there.
    return unlinkat(dirFd, name, 0) == 0 ? 0 : -1;
  }
  int result = RemoveBelow(fd, depth + 1);
  close(fd);
  if (unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) result = -1;
  return result;
}

int RemoveBelow(int dirFd, int depth) {
  alignas(8) char buf[2048];
  int result = 0;
  // Removing while reading is fine for getdents; read again from the start
  // until a pass finds nothing left, so no entry is missed.
  for (;;) {
    bool removedAny = false;
    if (lseek(dirFd, 0, SEEK_SET) != 0) return -1;
    for (;;) {
      long n = syscall(SYS_getdents64, dirFd, buf, sizeof buf);
      if (n < 0) return -1;
      if (n == 0) break;
      for (long at = 0; at < n;) {
        const Dirent64* d = reinterpret_cast<const Dirent64*>(buf + at);
        at += d->reclen;
        if (IsDot(d->name)) continue;
        if (RemoveEntry(dirFd, d->name, d->type, depth) == 0) removedAny = true;
        else result = -1;
      }
    }
    if (!removedAny || result != 0) return result;
  }
}

}  // namespace

int RemoveTreeAt(int parentFd, const char* name) {
  struct stat st;
  if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  return RemoveEntry(parentFd, name, S_ISDIR(st.st_mode) ? DT_DIR : DT_REG, 0);
}
