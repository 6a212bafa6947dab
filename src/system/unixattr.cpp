// Unix extra field, restoring owner, mode and times of extracted entries, the
// attribute word of files on disk and the registry of hard links seen so far.
//
// Nothing here ever acts through a symbolic link: an open file is changed
// through its descriptor; a name (relative to a directory descriptor the
// caller reached safely) is examined without following a final link, owners
// changed with fchownat and times with AT_SYMLINK_NOFOLLOW, and a mode is
// only applied to something that is not a link at the moment of the change.
#include "system/unixattr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "system/byteorder.h"
#include "system/dates.h"
#include "system/pathcalls.h"
#include "system/processfacts.h"
#include "system/zipformat.h"

constexpr const char* kSourceName = "unixattr.cpp";  // the file named in assertion reports

namespace {

constexpr unsigned UNIX_FIXED = 16;  // id, size, two times, two ids
constexpr unsigned MAX_LINK_TARGET = _MAX_PATH - 1;

constexpr uint32_t TYPE_MASK = 0xF000;
constexpr uint32_t TYPE_DIR = 0x4000;
constexpr uint32_t TYPE_LINK = 0xA000;
constexpr uint32_t TYPE_CHAR = 0x2000;
constexpr uint32_t TYPE_BLOCK = 0x6000;

constexpr uint32_t ID_USER = 1;
constexpr uint32_t ID_GROUP = 2;
constexpr uint32_t TIME_ACCESS = 1;
constexpr uint32_t TIME_MODIFY = 2;
constexpr uint32_t LINKS_HARD = 1;
constexpr uint32_t LINKS_SYMBOLIC = 2;

char* CopyTarget(const char* extra, unsigned short len) {
  if (len <= UNIX_FIXED) return nullptr;
  unsigned n = len - UNIX_FIXED;
  if (n > MAX_LINK_TARGET) return nullptr;
  char* text = new (std::nothrow) char[n + 1];
  if (!text) return nullptr;
  std::memcpy(text, extra + UNIX_FIXED, n);
  text[n] = '\0';
  return text;
}

// Bytes past the end of the field count as zero.
uint32_t GetLE32Within(const char* extra, unsigned len, unsigned offset) {
  uint8_t b[4] = {0, 0, 0, 0};
  for (unsigned i = 0; i < 4 && offset + i < len; ++i) b[i] = static_cast<uint8_t>(extra[offset + i]);
  return GetLE32(b);
}

// fchmodat2 (Linux 6.6) takes AT_SYMLINK_NOFOLLOW and refuses to change a
// symbolic link: one call that changes the object the name holds at that
// moment, and never what a link there points to. New system calls have one
// number on every architecture since Linux 5.1.
#if defined(SYS_fchmodat2)
constexpr long kFchmodat2 = SYS_fchmodat2;
#elif defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__) || defined(__s390x__))
constexpr long kFchmodat2 = 452;
#else
constexpr long kFchmodat2 = -1;
#endif
bool Fchmodat2Missing = kFchmodat2 < 0;

bool ChmodNoFollow(int dirFd, const char* name, mode_t mode) {
  if (Fchmodat2Missing) return false;
  if (syscall(kFchmodat2, dirFd, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOSYS) Fchmodat2Missing = true;  // an older kernel: never asked again
  return false;
}

}  // namespace

// Where the kernel has fchmodat2 this is one call. Otherwise, and whenever
// it fails (a link, or a refusal the slower way gives as well), the object
// is pinned through an O_PATH descriptor, checked, and changed through
// /proc; where /proc is not there, checked once more just before the change.
int sysChmodNotLink(int dirFd, const char* name, mode_t mode) {
  if (ChmodNoFollow(dirFd, name, mode)) return 0;
  int fd = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st;
  int result = 1;
  if (fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode)) {
    char procName[64];
    std::snprintf(procName, sizeof procName, "/proc/self/fd/%d", fd);
    if (chmod(procName, mode) == 0) {
      result = 0;
    } else if (errno == ENOENT) {
      struct stat now;
      if (fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(now.st_mode) && now.st_ino == st.st_ino &&
          now.st_dev == st.st_dev)
        result = fchmodat(dirFd, name, mode, 0) == 0 ? 0 : 1;
    }
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return result;
}

namespace {

// An archived time is four unsigned bytes: read so, it covers 1970 to 2106
// instead of ending in 2038.
time_t ArchivedTime(int32_t t) { return static_cast<time_t>(static_cast<uint32_t>(t)); }

struct HardLinkNode {
  char Name[_MAX_PATH + 4];
  uint32_t Inode;
  uint32_t Device;
  uint16_t LinkCount;
  uint16_t UseCount;
  HardLinkNode* Next;
};

struct {
  HardLinkNode* Head = nullptr;
  HardLinkNode* Tail = nullptr;
} HardLinkList;

}  // namespace

int sysCheckExtended(int) { return 1; }

tExtdAttr* sysGetExtraLen(ZipExtract*, const char* extra, unsigned short len, uint32_t attributes, uint32_t*,
                          uint32_t*) {
  // The fixed part must lie inside the field, whatever the block's size claims.
  if (!extra || len < UNIX_FIXED) return nullptr;
  uint16_t id = GetLE16(extra);
  if (id != zipformat::kExtraPkwareUnix && id != zipformat::kExtraInfoZipUnix) return nullptr;
  if (GetLE16(extra + 2) < 12) return nullptr;

  tExtdAttr* rec = new (std::nothrow) tExtdAttr();
  if (!rec) return nullptr;
  rec->Attributes = attributes;
  rec->AccessTime = static_cast<int32_t>(GetLE32(extra + 4));
  rec->ModifyTime = static_cast<int32_t>(GetLE32(extra + 8));
  rec->Uid = GetLE16(extra + 12);
  rec->Gid = GetLE16(extra + 14);
  if (id == zipformat::kExtraInfoZipUnix) return rec;

  uint32_t type = (attributes >> 16) & TYPE_MASK;
  if (type == TYPE_CHAR || type == TYPE_BLOCK) {
    if (len >= 20) {
      rec->DevMajor = GetLE32Within(extra, len, 16);
      rec->DevMinor = GetLE32Within(extra, len, 20);
      rec->Device = static_cast<uint32_t>(makedev(rec->DevMajor, rec->DevMinor));
    }
    return rec;
  }
  if (attributes & ATTR_HARDLINK) {
    rec->HardLinkTarget = CopyTarget(extra, len);
    return rec;
  }
  if (type == TYPE_LINK) rec->SymLinkTarget = CopyTarget(extra, len);
  return rec;
}

void sysFreeExtdAttr(tExtdAttr* rec) {
  if (!rec) return;
  delete[] rec->HardLinkTarget;
  delete[] rec->SymLinkTarget;
  delete rec;
}

int SetExtdAttr(const MetadataPolicy& policy, const char* pszName, uint32_t mode, tExtdAttr* rec) {
  return SetExtdAttrAt(policy, AT_FDCWD, pszName, -1, mode, rec);
}

int SetExtdAttrAt(const MetadataPolicy& policy, int dirFd, const char* pszName, int fd, uint32_t mode, tExtdAttr* rec) {
  SYS_ASSERT(pszName != nullptr);
  mode &= 0xFFFF;
  const uint32_t type = mode & TYPE_MASK;
  if (!rec && type != TYPE_DIR) return 1;

  const uid_t E = sysEffectiveUser();
  const gid_t G = sysEffectiveGroup();

  // The open file itself, or the name without following a final link: a name
  // that is a link on disk is treated as a link even when the entry says
  // otherwise, so that nothing is changed through it.
  struct stat st;
  if (fd >= 0 ? fstat(fd, &st) != 0 : fstatat(dirFd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) return 1;
  const bool isLink = type == TYPE_LINK || S_ISLNK(st.st_mode);

  const bool uidMatches = rec && rec->Uid == E;
  const bool gidMatches = rec && rec->Gid == G;
  const bool mayTakeIds = rec && (E == 0 || (st.st_uid == E && uidMatches));

  uid_t newOwner = E;
  gid_t newGroup = G;
  bool ownerPending = false;
  if ((policy.IdMask & ID_USER) && mayTakeIds) {
    newOwner = rec->Uid;
    ownerPending = true;
  }
  if ((policy.IdMask & ID_GROUP) && mayTakeIds) {
    newGroup = rec->Gid;
    ownerPending = true;
  }
  if (ownerPending) {
    if (fd >= 0)
      (void)fchown(fd, newOwner, newGroup);
    else
      (void)fchownat(dirFd, pszName, newOwner, newGroup, AT_SYMLINK_NOFOLLOW);
  }

  const bool permission = policy.PermissionGiven != 0;
  if (!(permission && (type == TYPE_DIR || E == 0))) mode &= ~01000u;
  if (!(permission && (E == 0 || st.st_uid == E || uidMatches))) mode &= ~04000u;
  if (!(permission && (E == 0 || st.st_gid == G || gidMatches))) mode &= ~02000u;

  // No Unix mode at all (an entry made on DOS): leave the mode as created.
  if (mode == 0) return 0;

  const bool extended = policy.ExtendedAttrs != 0;
  const bool modeGiven = permission && policy.PermissionMode != 0;
  if (modeGiven) {
    if (extended)
      mode |= policy.PermissionMode;
    else
      mode = static_cast<uint32_t>(st.st_mode) | policy.PermissionMode;
  }
  // A mode the object has already (a new directory's 0775 less the usual
  // mask is the archived 0755 mostly) is not set again; after a change of
  // owner, which may have cleared the set-id bits, it always is.
  const bool alreadyThere = !ownerPending && (st.st_mode & 07777) == (mode & 07777);
  if ((extended || modeGiven) && !isLink && !alreadyThere) {
    if (fd >= 0)
      (void)fchmod(fd, static_cast<mode_t>(mode & 07777));
    else
      (void)sysChmodNotLink(dirFd, pszName, static_cast<mode_t>(mode & 07777));
  }
  return 0;
}

int sysSetFileAttributes(const MetadataPolicy& policy, const char* pFileName, uint32_t attributes, tExtdAttr* rec) {
  return sysSetFileAttributesAt(policy, AT_FDCWD, pFileName, -1, attributes, rec);
}

int sysSetFileAttributesAt(const MetadataPolicy& policy, int dirFd, const char* leaf, int fd, uint32_t attributes,
                           tExtdAttr* rec) {
  SYS_ASSERT(leaf != nullptr);
  SetExtdAttrAt(policy, dirFd, leaf, fd, attributes >> 16, rec);
  return 0;
}

int sysFinishExtdAttr(SYS_HANDLE, const char*, tExtdAttr* rec) {
  if (rec && ((rec->Attributes >> 16) & TYPE_MASK) == TYPE_LINK && errno != 0) return 1;
  return 0;
}

// A real handle `h` (other than the standard ones) must be the open file that
// pszFileName names; its times are then set through the descriptor, which
// spares the path lookup and cannot reach anything else that may by now be
// under that name.
int sysSetFileTime(const MetadataPolicy& policy, SYS_HANDLE h, const char* pszFileName, const uint32_t* creation,
                   const uint32_t* access, const uint32_t* lastWrite, tExtdAttr* rec) {
  return sysSetFileTimeAt(policy, AT_FDCWD, pszFileName, h, creation, access, lastWrite, rec);
}

int sysSetFileTimeAt(const MetadataPolicy& policy, int dirFd, const char* pszFileName, SYS_HANDLE h,
                     const uint32_t* creation, const uint32_t*, const uint32_t* lastWrite, tExtdAttr* rec) {
  SYS_ASSERT(pszFileName != nullptr);
  struct timespec ts[2];
  if (creation) {
    time_t t = 0;
    if (sysDosDateTimeToFileTime(static_cast<uint16_t>(*creation >> 16), static_cast<uint16_t>(*creation), &t) != 0)
      t = time(nullptr);
    ts[0].tv_sec = ts[1].tv_sec = t;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
  } else {
    SYS_ASSERT(lastWrite != nullptr);
    // The conversion reads the time zone from disk: skipped when both times
    // are to be the present one whatever it gives.
    const bool wantT = (policy.TimesMask & TIME_MODIFY) || ((policy.TimesMask & TIME_ACCESS) && rec == nullptr);
    time_t T = 0;
    bool haveT = wantT && sysDosDateTimeToFileTime(static_cast<uint16_t>(*lastWrite >> 16),
                                                   static_cast<uint16_t>(*lastWrite), &T) == 0;
    bool haveA = rec != nullptr || haveT;
    time_t A = rec ? ArchivedTime(rec->AccessTime) : T;
    ts[0].tv_sec = A;
    ts[0].tv_nsec = (policy.TimesMask & TIME_ACCESS) && haveA ? 0 : UTIME_NOW;
    ts[1].tv_sec = T;
    ts[1].tv_nsec = (policy.TimesMask & TIME_MODIFY) && haveT ? 0 : UTIME_NOW;
  }
  if (SysIsRealHandle(h) && SysHandleFd(h) > 2) return futimens(SysHandleFd(h), ts) == 0 ? 0 : 1;
  return utimensat(dirFd, pszFileName, ts, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : 1;
}

int FindHardLink(uint32_t inode, uint32_t device) {
  for (HardLinkNode* n = HardLinkList.Head; n; n = n->Next)
    if (n->Inode == inode && n->Device == device) return 1;
  return 0;
}

int AddHardLink(const char* name, const struct stat* st) {
  uint32_t inode = static_cast<uint32_t>(st->st_ino);
  uint32_t device = static_cast<uint32_t>(st->st_dev);
  if (FindHardLink(inode, device)) return 1;
  HardLinkNode* node = new (std::nothrow) HardLinkNode();
  if (!node) return 1;
  std::snprintf(node->Name, sizeof node->Name, "%s", name);
  node->Inode = inode;
  node->Device = device;
  node->LinkCount = static_cast<uint16_t>(st->st_nlink);
  node->UseCount = 1;
  node->Next = nullptr;
  if (HardLinkList.Tail)
    HardLinkList.Tail->Next = node;
  else
    HardLinkList.Head = node;
  HardLinkList.Tail = node;
  return 0;
}

void HardLinkListClear() {
  HardLinkNode* n = HardLinkList.Head;
  while (n) {
    HardLinkNode* next = n->Next;
    delete n;
    n = next;
  }
  HardLinkList.Head = HardLinkList.Tail = nullptr;
}

void SetFileAttr(const char* name, uint32_t* attr, const struct stat* st, const MetadataPolicy& policy) {
  const uint32_t typeMask = policy.FileTypeMask;
  const uint32_t links = policy.LinksMask;
  uint32_t word = static_cast<uint32_t>(st->st_mode) << 16;
  if (S_ISREG(st->st_mode)) word |= ATTR_NORMAL;
  if (S_ISDIR(st->st_mode)) {
    word |= ATTR_DIRECTORY;
    if (typeMask & ATTR_NORMAL) word &= ~ATTR_NORMAL;
  }
  if (S_ISLNK(st->st_mode) && !(links & LINKS_SYMBOLIC)) word |= ATTR_SYMLINK;
  if (S_ISFIFO(st->st_mode)) word |= ATTR_PIPE;

  // A directory's link count counts its subdirectories, not further names.
  if (st->st_nlink > 1 && !S_ISDIR(st->st_mode) && !(links & LINKS_HARD)) {
    if (AddHardLink(name, st)) {
      word |= ATTR_HARDLINK;
      if (typeMask & ATTR_NORMAL) word &= ~ATTR_NORMAL;
    } else if ((typeMask & 0x880) == 0x80 && links == 0) {
      word &= ~ATTR_NORMAL;
    }
  }

  // Hidden is a property of the last component: "./x" or "../x" is not hidden.
  const char* base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  if (base[0] == '.') {
    word |= ATTR_HIDDEN;
    if (typeMask & ATTR_NORMAL) word &= ~ATTR_NORMAL;
  }
  word |= 0x4000 | 0x8000;
  *attr = word;
}

int sysGetFileAttributes(const char* pFileName, uint32_t* pFileAttr, const MetadataPolicy& policy) {
  SYS_ASSERT(pFileName != nullptr);
  SYS_ASSERT(pFileAttr != nullptr);
  struct stat st;
  if (!FileExists(pFileName, &st, (policy.LinksMask & LINKS_SYMBOLIC) != 0)) return 1;
  SetFileAttr(pFileName, pFileAttr, &st, policy);
  return 0;
}

uint32_t sysMaskAttributes(uint32_t attributes) { return attributes; }
