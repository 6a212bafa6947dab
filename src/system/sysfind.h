// Directory search: find-first / find-next over one directory with a one-star
// pattern in the last component, and lookups of single names.
#pragma once
#include <dirent.h>

#include <cstdint>

#include "system/sysfile.h"
#include "system/unixattr.h"

struct SYS_FIND_DATA {
  uint32_t FileAttributes;  // attribute word (SetFileAttr, with the base name)
  uint32_t CreationTime;    // DOS packed st_mtime
  uint32_t LastAccessTime;  // DOS packed st_atime
  uint32_t LastWriteTime;   // DOS packed st_mtime
  uint32_t FileSize;
  char FileName[_MAX_PATH];  // base name
  char AlternateName[16];    // always empty
  tExtdAttr UnixAttr;        // no link targets
};

// How a search describes what it finds: the attribute word and whether a
// symbolic link is followed come from `Policy`; `Notice`, when set, is told of
// a name passed over (a device) or one that could not be examined, with the
// text to show before the name. The archive search passes the run's settings
// and the console's printer (options.h `RunFindSettings`).
struct FindSettings {
  MetadataPolicy Policy;
  void (*Notice)(const char* text, const char* name) = nullptr;
};

// Search handles: -2 found, SYS_INVALID_HANDLE (-1) nothing found.
using SYS_FIND_HANDLE = intptr_t;
constexpr SYS_FIND_HANDLE SYS_FIND_FOUND = -2;

class FindDir {
 public:
  explicit FindDir(const char* path);
  ~FindDir();
  int OpenDir();
  int NextFile();
  char Path[_MAX_PATH + 4];
  DIR* Dir = nullptr;
  const char* Current;  // name of the current entry, never null
  int Mode = 0;         // 0 single name, 1 every entry, 2 pattern
  char Pattern[_MAX_PATH];
};

SYS_FIND_HANDLE sysFindFirstFile(const FindSettings& how, const char* pFileName, SYS_FIND_DATA* pFindData,
                                 FindDir** scanner);
int sysFindNextFile(const FindSettings& how, SYS_FIND_HANDLE hSearch, SYS_FIND_DATA* pFindData, FindDir** scanner);
const char* sysFindPattern(FindDir* scanner, char* out);
int sysMatchPattern(const char* name, const char* pattern);
SYS_FIND_HANDLE SetFileData(const FindSettings& how, const char* path, SYS_FIND_DATA* pFindData);
// SetFileData for a name whose status is already known (`st`, as the lookup
// of `path` would give it): no second look at the disk.
SYS_FIND_HANDLE SetFileDataFromStat(const FindSettings& how, const char* path, const struct stat* st,
                                    SYS_FIND_DATA* pFindData);
int sysFindClose(SYS_FIND_HANDLE h);
void sysFileListCleanup();
