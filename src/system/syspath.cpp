// The shell's look-up of a command name along $PATH: a self-extracting file
// started by a bare name was found there, not in the current directory.
#include "system/syspath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "system/sysfile.h"

int FindProgramOnPath(const char* name, char* out) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name == nullptr || *name == 0 || std::strchr(name, '/') != nullptr) return 0;
  size_t nameLen = std::strlen(name);
  const char* p = path;
  for (;;) {
    const char* end = std::strchr(p, ':');
    size_t dirLen = end ? static_cast<size_t>(end - p) : std::strlen(p);
    char candidate[_MAX_PATH];
    // An empty component is the current directory, as for the shell.
    const char* dir = dirLen ? p : ".";
    size_t useLen = dirLen ? dirLen : 1;
    if (useLen + 1 + nameLen < _MAX_PATH) {
      std::memcpy(candidate, dir, useLen);
      candidate[useLen] = '/';
      std::memcpy(candidate + useLen + 1, name, nameLen + 1);
      struct stat st;
      if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0) {
        std::memcpy(out, candidate, useLen + 1 + nameLen + 1);
        return 1;
      }
    }
    if (end == nullptr) return 0;
    p = end + 1;
  }
}

int RunningProgramPath(char* out) {
  struct stat self, named;
  if (stat("/proc/self/exe", &self) != 0) return 0;
  ssize_t n = readlink("/proc/self/exe", out, _MAX_PATH - 1);
  if (n <= 0) return 0;
  out[n] = 0;
  // A file replaced or removed since the start reads " (deleted)" or names
  // another file: only a path that still leads to the running image counts.
  if (stat(out, &named) != 0 || named.st_dev != self.st_dev || named.st_ino != self.st_ino) return 0;
  return 1;
}

int IsRunningProgram(const char* path) {
  struct stat self, named;
  if (stat("/proc/self/exe", &self) != 0) return -1;
  if (stat(path, &named) != 0) return 0;
  return named.st_dev == self.st_dev && named.st_ino == self.st_ino ? 1 : 0;
}
