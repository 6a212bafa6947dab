// Which file is the archive when the program runs by its own name: its own
// file when an archive follows the program, else the first plain word.
#include "driver/archivename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "archive/records.h"
#include "archive/zipfile.h"
#include "console/output.h"
#include "driver/driver.h"
#include "system/syspath.h"

namespace {

// The end record is 22 bytes and its comment at most 65,535.
constexpr unsigned END_SEARCH = 22 + 65535;

// The file the invocation path names, found the way the archive search finds
// it: as given, or along PATH for a bare command name the shell looked up.
bool OwnFile(const char* name, char* out) {
  struct stat st;
  if (std::strchr(name, '/') != nullptr || stat(name, &st) == 0) {
    std::snprintf(out, _MAX_PATH, "%s", name);
    return true;
  }
  return FindProgramOnPath(name, out) != 0;
}

// A file the archive search would not treat as one name: wildcards in the
// invocation path keep their old meaning.
bool HasWildcards(const char* name) { return std::strpbrk(name, "*?") != nullptr; }

}  // namespace

bool IsBareProgram(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || access(path, R_OK) != 0) return false;
  // The archive object reads the ELF headers the same way it does when it
  // looks for where the program in front of an archive ends.
  VuZipFile probe;
  probe.SetName(path);
  if (!probe.OpenZip()) return false;
  uint32_t image = probe.ProgramImageEnd();
  bool bare = image != 0 && image == probe.ulZipSize;
  probe.CloseZip();
  return bare;
}

bool HoldsArchive(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) return false;
  if (IsBareProgram(path)) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static uint8_t tail[END_SEARCH];
  off_t want = st.st_size < static_cast<off_t>(END_SEARCH) ? st.st_size : static_cast<off_t>(END_SEARCH);
  ssize_t got = pread(fd, tail, static_cast<size_t>(want), st.st_size - want);
  close(fd);
  if (got < 22) return false;
  return VuZipFile::FindLastSig(END_SIG, tail, static_cast<unsigned>(got) - 18) != nullptr;
}

bool TakeArchiveFromFirstWord(const char* word) {
  if (ZipFile == nullptr || !ZipFile->bNameFromArgv0) return false;
  char own[_MAX_PATH];
  if (HasWildcards(ZipFile->szZipSpec) || !OwnFile(ZipFile->szZipSpec, own)) return false;
  if (!IsBareProgram(own) || !HoldsArchive(word)) return false;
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
