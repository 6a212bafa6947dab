// Which file is the archive when the program runs by its own name: its own
// file when an archive follows the program, else the first plain word.
#include "driver/archivename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "archive/programimage.h"
#include "archive/zipfile.h"
#include "console/output.h"
#include "driver/driver.h"
#include "system/syspath.h"

namespace {

// The file the invocation path names. A path with a slash names it as given.
// A bare command name was looked up along PATH by whoever started the
// program, so a namesake in the current directory must never stand in for
// it: a planted ./vusfx would otherwise be extracted, and its command run, by
// a user who typed "vusfx". The running program's own file is taken when the
// name is its name; any other bare name keeps its meaning of a file in the
// current directory, then along PATH.
bool OwnFile(const char* name, char* out) {
  if (std::strchr(name, '/') != nullptr) {
    std::snprintf(out, _MAX_PATH, "%s", name);
    return true;
  }
  char found[_MAX_PATH];
  const bool onPath = FindProgramOnPath(name, found) != 0;
  const int running = onPath ? IsRunningProgram(found) : 0;
  // Without /proc the running file cannot be told: the shell's look-up is
  // what started it.
  if (onPath && running != 0) {
    std::snprintf(out, _MAX_PATH, "%s", found);
    return true;
  }
  char self[_MAX_PATH];
  if (RunningProgramPath(self) != 0) {
    const char* slash = std::strrchr(self, '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : self, name) == 0) {
      std::snprintf(out, _MAX_PATH, "%s", self);
      return true;
    }
  }
  struct stat st;
  if (stat(name, &st) == 0) {
    std::snprintf(out, _MAX_PATH, "%s", name);
    return true;
  }
  if (!onPath) return false;
  std::snprintf(out, _MAX_PATH, "%s", found);
  return true;
}

// A file the archive search would not treat as one name: wildcards in the
// invocation path keep their old meaning.
bool HasWildcards(const char* name) { return std::strpbrk(name, "*?") != nullptr; }

}  // namespace

bool FindOwnFile(const char* name, char* out) { return !HasWildcards(name) && OwnFile(name, out); }

bool IsBareProgram(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || access(path, R_OK) != 0) return false;
  // The ELF headers are read as they are when the archive's start is looked
  // for: a bare program is one whose image is the whole file.
  uint32_t image = 0;
  uint64_t size = 0;
  return ProgramImageOf(path, &image, &size) && image != 0 && image == size;
}

bool TakeArchiveFromFirstWord(const char* word) {
  if (ZipFile == nullptr || !ZipFile->bNameFromArgv0) return false;
  char own[_MAX_PATH];
  if (HasWildcards(ZipFile->szZipSpec) || !OwnFile(ZipFile->szZipSpec, own)) return false;
  if (!IsBareProgram(own)) return false;
  ZipFile->SetName(word);
  ZipFile->bNameFromArgv0 = false;
  return true;
}

void RefuseBareProgram() {
  if (ZipFile == nullptr || !ZipFile->bNameFromArgv0) return;
  char own[_MAX_PATH];
  if (HasWildcards(ZipFile->szZipSpec) || !OwnFile(ZipFile->szZipSpec, own) || !IsBareProgram(own)) return;
  Flush();
  std::fputs(
      "VUSFX: This copy of vusfx carries no archive. Name one as the first word:\n"
      "       vusfx archive.zip [options] [files...]\n",
      stderr);
  ExitZip(NO_ARCHIVE_STATUS);
}
