// Directory search: find-first / find-next over one directory, matched against
// a pattern with one star in its last component, and lookups of single names.
#include "system/sysfind.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <new>

#include "system/dates.h"
#include "system/unixattr.h"

namespace {

constexpr const char* kSourceName = "sysfind.cpp";  // the file named in assertion reports
const char kNoEntry[] = "";

// Set after the first device notice of the run.
bool DeviceNoticeShown = false;

bool IsDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

void CopyCut(char* dst, const char* src, size_t size) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void DeleteScanner(FindDir** scanner) {
  delete *scanner;
  *scanner = nullptr;
}

}  // namespace

FindDir::FindDir(const char* path) : Current(kNoEntry) {
  CopyCut(Path, path, sizeof Path);
  Pattern[0] = '\0';
}

FindDir::~FindDir() {
  if (Dir != nullptr) closedir(Dir);
}

// Directories do not promise to deliver "." and ".." first, so they are
// skipped wherever they come rather than expected at the start.
int FindDir::OpenDir() {
  if (Dir != nullptr) return 1;
  Dir = opendir(Path);
  if (Dir == nullptr) return 0;
  return NextFile();
}

int FindDir::NextFile() {
  if (Dir == nullptr) return 0;
  for (;;) {
    dirent* e = readdir(Dir);
    if (e == nullptr) {
      closedir(Dir);
      Dir = nullptr;
      Current = kNoEntry;
      return 0;
    }
    if (!IsDotEntry(e->d_name)) {
      Current = e->d_name;
      return 1;
    }
  }
}

int sysMatchPattern(const char* name, const char* pattern) {
  const char* star = strchr(pattern, '*');
  if (star == nullptr || strchr(star + 1, '*') != nullptr) return 0;
  size_t prefix = static_cast<size_t>(star - pattern);
  const char* suffix = star + 1;
  size_t slen = strlen(suffix), nlen = strlen(name);
  if (strncmp(name, pattern, prefix) != 0) return 0;
  if (slen > nlen) return 0;
  return strcmp(name + nlen - slen, suffix) == 0 ? 1 : 0;
}

const char* sysFindPattern(FindDir* scanner, char* out) {
  SYS_ASSERT(scanner != nullptr && out != nullptr);
  while (scanner->Dir != nullptr) {
    if (sysMatchPattern(scanner->Current, scanner->Pattern)) {
      MakePath(out, scanner->Path, scanner->Current);
      return out;
    }
    scanner->NextFile();
  }
  return nullptr;
}

SYS_FIND_HANDLE SetFileData(const FindSettings& how, const char* path, SYS_FIND_DATA* pFindData) {
  SYS_ASSERT(path != nullptr && pFindData != nullptr);
  struct stat st;
  if (path[0] == '\0' || FileExists(path, &st, (how.Policy.LinksMask & 2) != 0) == nullptr) return SYS_INVALID_HANDLE;
  return SetFileDataFromStat(how, path, &st, pFindData);
}

SYS_FIND_HANDLE SetFileDataFromStat(const FindSettings& how, const char* path, const struct stat* pst,
                                    SYS_FIND_DATA* pFindData) {
  SYS_ASSERT(path != nullptr && pst != nullptr && pFindData != nullptr);
  const struct stat& st = *pst;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    if (!DeviceNoticeShown) {
      DeviceNoticeShown = true;
      if (how.Notice != nullptr) how.Notice("Skipping device file: ", path);
    }
    return SYS_INVALID_HANDLE;
  }
  const char* slash = strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;

  SYS_FIND_DATA& d = *pFindData;
  CopyCut(d.FileName, base, sizeof d.FileName);
  d.AlternateName[0] = '\0';
  time_t mtime = st.st_mtime, atime = st.st_atime;
  d.CreationTime = sysFileTimeToDosDateTime(&mtime);
  d.LastAccessTime = sysFileTimeToDosDateTime(&atime);
  d.LastWriteTime = d.CreationTime;
  d.FileSize = static_cast<uint32_t>(st.st_size);
  uint32_t attr = 0;
  SetFileAttr(base, &attr, &st, how.Policy);
  d.FileAttributes = attr;

  tExtdAttr& u = d.UnixAttr;
  u.Attributes = static_cast<uint32_t>(st.st_mode);
  u.Uid = static_cast<uint32_t>(st.st_uid);
  u.Gid = static_cast<uint32_t>(st.st_gid);
  u.AccessTime = static_cast<int32_t>(st.st_atime);
  u.Device = static_cast<uint32_t>(st.st_rdev);
  u.ModifyTime = static_cast<int32_t>(st.st_mtime);
  u.DevMajor = static_cast<uint32_t>(major(st.st_rdev));
  u.DevMinor = static_cast<uint32_t>(minor(st.st_rdev));
  u.Inode = static_cast<uint32_t>(st.st_ino);
  u.FileDevice = static_cast<uint32_t>(st.st_dev);
  u.Reserved = 0;
  u.LinkCount = static_cast<uint16_t>(st.st_nlink);
  u.HardLinkTarget = nullptr;
  u.SymLinkTarget = nullptr;
  return SYS_FIND_FOUND;
}

// Moves the scan on to the next entry that matches and can be examined;
// false when the directory ran out first.
namespace {

bool NextMatch(const FindSettings& how, FindDir* s, SYS_FIND_DATA* pFindData) {
  char path[_MAX_PATH];
  while (s->NextFile()) {
    if (s->Mode == 2) {
      if (sysFindPattern(s, path) == nullptr) return false;
    } else {
      MakePath(path, s->Path, s->Current);
    }
    if (SetFileData(how, path, pFindData) == SYS_FIND_FOUND) return true;
    if (how.Notice != nullptr) how.Notice("VUZIP: Error! Failed to access: ", path);
  }
  return false;
}

// The first match of a new scan, examined: false when there is none or it
// cannot be examined. A first match that cannot be examined (one that
// vanished, a device) ends the search there, without a word: the caller
// reports that nothing was found.
bool FirstMatch(const FindSettings& how, FindDir* s, SYS_FIND_DATA* pFindData) {
  char path[_MAX_PATH];
  if (s->Mode == 2) {
    if (sysFindPattern(s, path) == nullptr) return false;
  } else {
    MakePath(path, s->Path, s->Current);
  }
  return SetFileData(how, path, pFindData) == SYS_FIND_FOUND;
}

}  // namespace

SYS_FIND_HANDLE sysFindFirstFile(const FindSettings& how, const char* pFileName, SYS_FIND_DATA* pFindData,
                                 FindDir** scanner) {
  SYS_ASSERT(pFileName != nullptr);
  SYS_ASSERT(pFindData != nullptr);
  char name[_MAX_PATH];
  CopyCut(name, pFileName, sizeof name);

  SYS_FIND_HANDLE h;
  if (strchr(name, '*') == nullptr) {
    h = SetFileData(how, name, pFindData);
  } else {
    // Only the last component is a pattern; a star in a directory part is
    // taken literally and simply finds nothing.
    char dir[_MAX_PATH];
    const char* pattern;
    if (char* slash = strrchr(name, '/')) {
      *slash = '\0';
      CopyCut(dir, name[0] != '\0' ? name : "/", sizeof dir);
      pattern = slash + 1;
    } else {
      CopyCut(dir, ".", sizeof dir);
      pattern = name;
    }
    FindDir* local = nullptr;
    FindDir** holder = scanner != nullptr ? scanner : &local;
    *holder = new (std::nothrow) FindDir(dir);
    bool found = false;
    if (FindDir* s = *holder) {
      CopyCut(s->Pattern, pattern, sizeof s->Pattern);
      // "*.*" means every entry, as it does on DOS: a*.* is a*.
      if (char* dotted = strstr(s->Pattern, "*.*")) {
        size_t plen = strlen(s->Pattern);
        if (s->Pattern[plen - 1] == '*') dotted[1] = '\0';
      }
      s->Mode = strcmp(s->Pattern, "*") == 0 ? 1 : 2;
      found = s->OpenDir() && FirstMatch(how, s, pFindData);
      if (s->Dir == nullptr) DeleteScanner(holder);
    }
    h = found ? SYS_FIND_FOUND : SYS_INVALID_HANDLE;
    // Without a place to keep the scan, the search cannot go on.
    if (holder == &local) DeleteScanner(&local);
  }
  if (h == SYS_INVALID_HANDLE) memset(static_cast<void*>(pFindData), 0, sizeof *pFindData);
  return h;
}

int sysFindNextFile(const FindSettings& how, SYS_FIND_HANDLE hSearch, SYS_FIND_DATA* pFindData, FindDir** scanner) {
  SYS_ASSERT(hSearch != SYS_INVALID_HANDLE);
  SYS_ASSERT(pFindData != nullptr);
  if (scanner == nullptr || *scanner == nullptr) return 1;
  bool found = NextMatch(how, *scanner, pFindData);
  if ((*scanner)->Dir == nullptr) DeleteScanner(scanner);
  if (!found && *scanner == nullptr) memset(static_cast<void*>(pFindData), 0, sizeof *pFindData);
  return found ? 0 : 1;
}

int sysFindClose(SYS_FIND_HANDLE) { return 0; }

void sysFileListCleanup() { HardLinkListClear(); }
