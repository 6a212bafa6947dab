// Files, handles and paths for Unix.
//
// Handles are file descriptors + 1. Writes go straight to write(2): nothing
// written is held back, so a write has reached the operating system when
// sysWriteFile returns and a truncation by descriptor sees every byte written
// before it. Reads go straight to read(2) as well; the archive's stream keeps
// its own read-ahead (system/readahead.h).
#include "system/sysfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/processfacts.h"
#include "system/unixattr.h"

namespace {

constexpr const char* kSourceName = "sysfile.cpp";  // the file named in assertion reports

// Copies at most size - 1 bytes of src and terminates; returns the length copied.
size_t CopyCut(char* dst, const char* src, size_t size) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}

bool IsStdHandle(SYS_HANDLE h) { return h == SYS_STD_IN || h == SYS_STD_OUT || h == SYS_STD_ERROR; }

// Removes whatever non-directory stands at the name, so that a new file, link
// or pipe is created in its place instead of being written through it.
void RemoveExisting(int dirFd, const char* name) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) unlinkat(dirFd, name, 0);
}

// Makes the hard link `name` (in dirFd) to the entry's target. A target the
// caller has opened already (HardLinkFd) is linked as that very file, so
// nothing renamed in between can take its place; otherwise the target's
// name is linked itself, never what a final link there points to.
bool LinkTo(const tExtdAttr* ext, int dirFd, const char* name) {
  if (ext->HardLinkFd < 0) return linkat(AT_FDCWD, ext->HardLinkTarget, dirFd, name, 0) == 0;
  char procName[64];
  std::snprintf(procName, sizeof procName, "/proc/self/fd/%d", ext->HardLinkFd);
  if (linkat(AT_FDCWD, procName, dirFd, name, AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  // No /proc: the descriptor itself, which needs the privilege to do so.
  return linkat(ext->HardLinkFd, "", dirFd, name, AT_EMPTY_PATH) == 0;
}

}  // namespace

namespace {
void (*AssertCleanup)() = nullptr;
}

void sysSetAssertCleanup(void (*cleanup)()) { AssertCleanup = cleanup; }

void sysAssertFail(const char* file, unsigned line, const char* cond) {
  if (AssertCleanup != nullptr) AssertCleanup();
  fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, cond);
  fflush(stderr);
  abort();
}

SYS_HANDLE CreateFile(const char* name, uint32_t access, uint32_t fallbackMode, uint32_t creation, uint32_t mode) {
  return CreateFileAt(AT_FDCWD, name, access, fallbackMode, creation, mode);
}

SYS_HANDLE CreateFileAt(int dirFd, const char* name, uint32_t access, uint32_t fallbackMode, uint32_t creation,
                        uint32_t mode, struct stat* created) {
  SYS_ASSERT(name != nullptr);
  uint32_t masked = mode & ~static_cast<uint32_t>(sysCreationMask()) & 07777;
  int flags = static_cast<int>(access & O_ACCMODE) | O_CLOEXEC;
  bool creating = creation != SYS_CREATE_NONE;
  if (creating) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  // A new file is to end with the masked mode (with the fallback when
  // that is 0). Created with it at once, it mostly has it already: the
  // kernel clears the same mask from it. Where it does not (a default ACL
  // in the directory, a file system with modes of its own), the fchmod
  // below sets it as it always did; fstat, which the caller needs anyway,
  // tells which.
  const uint32_t openMode = creating && masked != 0 ? masked : fallbackMode & 07777;
  int fd = openat(dirFd, name, flags, static_cast<mode_t>(openMode));
  if (fd < 0 && creating && errno == EEXIST) {
    // An existing name is replaced, never opened: writing through it would
    // follow a symbolic link out of the output directory or change every
    // other name of a hard-linked file. (Most names are new: looking first
    // would cost every file a lookup.)
    RemoveExisting(dirFd, name);
    fd = openat(dirFd, name, flags, static_cast<mode_t>(openMode));
  }
  if (fd < 0) return SYS_INVALID_HANDLE;
  if (!creating) return SysFdHandle(fd);
  struct stat own;
  struct stat* st = created != nullptr ? created : &own;
  bool known = fstat(fd, st) == 0;
  if (masked != 0 && !(known && (st->st_mode & 07777) == masked)) {
    if (fchmod(fd, static_cast<mode_t>(masked)) != 0) {
      int saved = errno;
      close(fd);
      unlinkat(dirFd, name, 0);
      errno = saved;
      return SYS_INVALID_HANDLE;
    }
    if (known && created != nullptr) known = fstat(fd, st) == 0;  // the mode as it is now
  }
  if (!known && created != nullptr) *created = {};
  return SysFdHandle(fd);
}

SYS_HANDLE sysOpenFile(const MetadataPolicy& policy, const char* pszFileName, uint32_t access, uint32_t fallbackMode,
                       uint32_t creation, uint32_t attributes, tExtdAttr* ext) {
  return sysOpenFileAt(policy, AT_FDCWD, pszFileName, access, fallbackMode, creation, attributes, ext);
}

SYS_HANDLE sysOpenFileAt(const MetadataPolicy& policy, int dirFd, const char* pszFileName, uint32_t access,
                         uint32_t fallbackMode, uint32_t creation, uint32_t attributes, tExtdAttr* ext,
                         struct stat* created, bool* made) {
  SYS_ASSERT(pszFileName != nullptr);
  if (made != nullptr) *made = false;
  uint32_t type = (attributes >> 16) & 0xF000;
  SYS_HANDLE h;
  if (type == 0xA000 && ext != nullptr && ext->SymLinkTarget != nullptr) {
    RemoveExisting(dirFd, pszFileName);
    h = symlinkat(ext->SymLinkTarget, dirFd, pszFileName) == 0 ? SYS_LINK_HANDLE : SYS_INVALID_HANDLE;
  } else if ((attributes & ATTR_HARDLINK) != 0 && ext != nullptr && ext->HardLinkTarget != nullptr) {
    RemoveExisting(dirFd, pszFileName);
    h = LinkTo(ext, dirFd, pszFileName) ? SYS_LINK_HANDLE : SYS_INVALID_HANDLE;
  } else if (type == 0x2000 || type == 0x6000) {
    h = SYS_INVALID_HANDLE;
  } else if (type == 0x1000) {
    if (ext == nullptr) return SYS_INVALID_HANDLE;
    RemoveExisting(dirFd, pszFileName);
    struct stat st;
    if (fstatat(dirFd, pszFileName, &st, AT_SYMLINK_NOFOLLOW) == 0)
      h = SYS_INVALID_HANDLE;
    else
      h = mkfifoat(dirFd, pszFileName, 0644) == 0 ? SYS_FIFO_HANDLE : SYS_INVALID_HANDLE;
  } else {
    struct stat st {};
    h = CreateFileAt(dirFd, pszFileName, access, fallbackMode, creation, 0644, &st);
    // Described only when nothing below changes it again, and fstat answered.
    if (SysIsRealHandle(h) && creation != SYS_CREATE_NONE && ext == nullptr && created != nullptr && st.st_nlink != 0) {
      *created = st;
      if (made != nullptr) *made = true;
    }
  }
  if (h != SYS_INVALID_HANDLE && ext != nullptr)
    SetExtdAttrAt(policy, dirFd, pszFileName, SysIsRealHandle(h) ? SysHandleFd(h) : -1, attributes >> 16, ext);
  return h;
}

SYS_HANDLE sysGetStdHandle(SYS_HANDLE device) {
  SYS_ASSERT(IsStdHandle(device));
  return device;
}

int sysCloseFile(SYS_HANDLE h) {
  // The standard handles stay open for the messages of the rest of the run.
  if (SysIsRealHandle(h) && SysHandleFd(h) > 2) close(SysHandleFd(h));
  return 0;
}

int sysReadFile(SYS_HANDLE hFile, char* pBuffer, uint32_t uBytes2Read, uint32_t* puBytesRead, void*) {
  SYS_ASSERT(pBuffer != nullptr);
  SYS_ASSERT(puBytesRead != nullptr);
  SYS_ASSERT(uBytes2Read > 0);
  *puBytesRead = 0;
  if (hFile == SYS_STD_IN) {
    // A line at a time, new-line included, as a terminal delivers it; one
    // byte per read so that nothing after the line is taken from the input.
    uint32_t n = 0;
    while (n + 1 < uBytes2Read) {
      char c;
      ssize_t r = read(0, &c, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      pBuffer[n++] = c;
      if (c == '\n') break;
    }
    pBuffer[n] = '\0';
    *puBytesRead = n;
    return n == 0 ? 1 : 0;
  }
  if (!SysIsRealHandle(hFile)) return 1;
  int fd = SysHandleFd(hFile);
  uint32_t done = 0;
  while (done < uBytes2Read) {
    ssize_t r = read(fd, pBuffer + done, uBytes2Read - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      *puBytesRead = done;
      return 1;
    }
    if (r == 0) break;
    done += static_cast<uint32_t>(r);
  }
  *puBytesRead = done;
  return 0;
}

int sysWriteFile(SYS_HANDLE hFile, const char* pBuffer, uint32_t count, uint32_t* puBytesWrite, void*) {
  SYS_ASSERT(pBuffer != nullptr || count == 0);
  SYS_ASSERT(puBytesWrite != nullptr);
  // A link or a pipe made in place of an entry has no stream: its data are
  // dropped, which is what the extractor expects of them.
  if (hFile == SYS_LINK_HANDLE || hFile == SYS_FIFO_HANDLE) {
    *puBytesWrite = count;
    return 0;
  }
  *puBytesWrite = 0;
  if (!SysIsRealHandle(hFile)) {
    errno = EBADF;
    return 1;
  }
  int fd = SysHandleFd(hFile);
  uint32_t done = 0;
  while (done < count) {
    ssize_t w = write(fd, pBuffer + done, count - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (w == 0) break;
    done += static_cast<uint32_t>(w);
  }
  *puBytesWrite = done;
  return done == count ? 0 : 1;
}

int sysFileSeek64(SYS_HANDLE h, int64_t offset, uint64_t* newPos, uint32_t MoveType) {
  SYS_ASSERT(MoveType <= SYS_FPOS_END);
  if (!SysIsRealHandle(h)) return 1;
  off_t pos = lseek(SysHandleFd(h), static_cast<off_t>(offset), static_cast<int>(MoveType));
  if (pos < 0 || newPos == nullptr) return 1;
  *newPos = static_cast<uint64_t>(pos);
  return 0;
}

int sysFileSeek(SYS_HANDLE h, uint32_t offset, uint32_t* newPos, uint32_t MoveType) {
  // Relative moves may go backwards; absolute positions use the whole 32 bits,
  // so archives between 2 and 4 GB can still be read.
  const int64_t off = MoveType == SYS_FPOS_BEGIN ? int64_t{offset} : int64_t{static_cast<int32_t>(offset)};
  uint64_t pos = 0;
  const int r = sysFileSeek64(h, off, newPos != nullptr ? &pos : nullptr, MoveType);
  if (r == 0) *newPos = static_cast<uint32_t>(pos);
  return r;
}

int sysSetEndOfFile(SYS_HANDLE h, const char* name) {
  (void)name;  // cut through the descriptor: the name might by now be something else
  if (!SysIsRealHandle(h)) return 0;
  int fd = SysHandleFd(h);
  off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos >= 0 && ftruncate(fd, pos) != 0) {
    // Nothing to report: callers treat the cut as done.
  }
  return 0;
}

int sysDeleteFileAt(int dirFd, const char* name) {
  SYS_ASSERT(name != nullptr);
  return unlinkat(dirFd, name, 0) == 0 ? 0 : 1;
}

int sysDeleteFile(const char* name) {
  SYS_ASSERT(name != nullptr);
  return unlink(name) == 0 ? 0 : 1;
}

int sysCreateDirectory(const char* lpszDirectory, void*) {
  SYS_ASSERT(lpszDirectory != nullptr);
  return mkdir(lpszDirectory, 0775) == 0 ? 0 : 1;
}

int sysGetCurrentDirectory(char* buffer) {
  SYS_ASSERT(buffer != nullptr);
  return getcwd(buffer, _MAX_PATH) != nullptr ? 0 : 1;
}

char* sysGetFullPath(char* pszFull, const char* pszFile) {
  SYS_ASSERT(pszFull != nullptr);
  SYS_ASSERT(pszFile != nullptr);
  char dir[PATH_MAX];
  const char* base = nullptr;
  bool resolved = false;
  if (pszFile[0] == '/') {
    CopyCut(pszFull, pszFile, _MAX_PATH);
    resolved = true;
  } else if (const char* slash = strrchr(pszFile, '/')) {
    // The directory part is resolved by the system (".." and links vanish)
    // without leaving the working directory.
    size_t len = static_cast<size_t>(slash - pszFile);
    char part[PATH_MAX];
    if (len < sizeof part) {
      memcpy(part, pszFile, len);
      part[len] = '\0';
      if (realpath(part, dir) != nullptr) {
        base = slash + 1;
        resolved = true;
      }
    }
  } else if (getcwd(dir, sizeof dir) != nullptr) {
    base = strcmp(pszFile, ".") == 0 ? "" : pszFile;
    resolved = true;
  }
  if (!resolved) {
    // Nothing better is known than the name as given.
    CopyCut(pszFull, pszFile[0] != '\0' ? pszFile : ".", _MAX_PATH);
  } else if (base != nullptr) {
    size_t n = CopyCut(pszFull, dir, _MAX_PATH);
    if (n == 0 || pszFull[n - 1] != '/') {
      if (n + 1 < _MAX_PATH) {
        pszFull[n++] = '/';
        pszFull[n] = '\0';
      }
    }
    CopyCut(pszFull + n, base, _MAX_PATH - n);
  }
  char* last = strrchr(pszFull, '/');
  return last != nullptr ? last + 1 : pszFull;
}

int sysGetLastError() { return errno; }

void sysCheckExtractName(const char* baseDir, char* name, uint32_t attributes, bool lowerCase) {
  (void)baseDir;
  SYS_ASSERT(name != nullptr);
  if ((attributes & ATTR_HIDDEN) != 0) {
    char* slash = strrchr(name, '/');
    char* base = slash != nullptr ? slash + 1 : name;
    size_t len = strlen(name);
    // A directory entry named with a final "/" has no base name to hide.
    if (base[0] != '.' && base[0] != '\0' && len + 1 < _MAX_PATH) {
      memmove(base + 1, base, strlen(base) + 1);
      base[0] = '.';
    }
  }
  if (lowerCase) Unxstrlwr(name);
}

struct stat* FileExists(const char* name, struct stat* buf, bool followLinks) {
  SYS_ASSERT(name != nullptr);
  SYS_ASSERT(buf != nullptr);
  // A name exists when what it leads to does: a dangling symbolic link is
  // absent here, for the archive search and for -extract=update/freshen.
  // Writing never asks this: the extractor looks at the name itself, without
  // following a link, before it creates anything (extract/safepath.h).
  if (access(name, F_OK) != 0) return nullptr;
  int r = followLinks ? stat(name, buf) : lstat(name, buf);
  return r == 0 ? buf : nullptr;
}

void MakePath(char* out, const char* dir, const char* name) {
  SYS_ASSERT(out != nullptr);
  if (dir == nullptr || dir[0] == '\0' || strcmp(dir, ".") == 0) {
    CopyCut(out, name, _MAX_PATH);
    return;
  }
  size_t dlen = strlen(dir);
  const char* sep = dir[dlen - 1] == '/' ? "" : "/";
  int n = snprintf(out, _MAX_PATH, "%s%s%s", dir, sep, name);
  (void)n;  // cut at _MAX_PATH - 1 characters
}

char* sysGetShortFileName(char* out, const char* name, unsigned length) {
  SYS_ASSERT(out != nullptr && name != nullptr);
  if (length > 0) CopyCut(out, name, length);
  return out;
}

int sysColonsNotValid(char*, unsigned) { return 0; }
int sysGetLfnSupport() { return 0; }
int sysGetDriveType(const char*) { return 0; }
int sysGetVolumeName(const char*, char*, unsigned, uint32_t*) { return 1; }

int sysSetVolumeLabel(const char* pRootName, const char* pVolumeName) {
  SYS_ASSERT(pRootName != nullptr);
  SYS_ASSERT(pVolumeName != nullptr);
  return 1;
}

char* sysForceUpperCase(char* text) { return Unxstrupr(text) ? text : nullptr; }
char* sysChooseUpperCase(char* text) { return text; }
int sysChooseUpperCaseChar(int c) { return c; }

int Unxstrupr(char* text) {
  if (text == nullptr) return 0;
  size_t len = strnlen(text, _MAX_PATH);
  if (len == 0 || len >= _MAX_PATH) return 0;
  for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
  return 1;
}

int Unxstrlwr(char* text) {
  if (text == nullptr) return 0;
  size_t len = strnlen(text, _MAX_PATH);
  if (len == 0 || len >= _MAX_PATH) return 0;
  for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
  return 1;
}

int strupr(char*) { return 1; }

int strnicmp(const char* a, const char* b, unsigned n) {
  SYS_ASSERT(a != nullptr && b != nullptr);
  char ua[_MAX_PATH], ub[_MAX_PATH];
  size_t la = strnlen(a, _MAX_PATH), lb = strnlen(b, _MAX_PATH);
  if (la == 0 || la >= _MAX_PATH || lb == 0 || lb >= _MAX_PATH) return -1;
  memcpy(ua, a, la + 1);
  memcpy(ub, b, lb + 1);
  Unxstrupr(ua);
  Unxstrupr(ub);
  return strncmp(ua, ub, n);
}
