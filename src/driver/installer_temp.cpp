// Where an installer's private directory goes. The command runs from it, so a
// file system mounted noexec (a common hardening of /tmp) would make every
// script in it fail to start; such a place is passed over, and the user is
// told where the files went instead.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/installer.h"

namespace installer {
namespace {

bool MountedNoExec(const std::string& dir) {
  struct statvfs v;
  return statvfs(dir.c_str(), &v) == 0 && (v.f_flag & ST_NOEXEC) != 0;
}

// mkdtemp makes the directory with mode 0700 whatever the umask.
bool MakeIn(const std::string& parent, std::string& dir) {
  std::string pattern = (parent == "/" ? std::string() : parent) + "/vusfx-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  dir = pattern;
  return true;
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool MakePrivateDir(const std::string& besideFile, std::string& dir, std::string& note) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string first = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  if (!MountedNoExec(first)) {
    if (MakeIn(first, dir)) return true;
    note = "cannot make a directory in " + first + ": " + std::strerror(errno);
  } else {
    note = first + " is mounted noexec";
  }
  struct Place {
    std::string parent;
    const char* what;
  };
  const char* home = std::getenv("HOME");
  const Place others[] = {{DirOf(besideFile), "beside the installer"},
                          {home != nullptr && home[0] == '/' ? home : "", "in $HOME"}};
  for (const Place& p : others) {
    if (p.parent.empty() || MountedNoExec(p.parent)) continue;
    if (MakeIn(p.parent, dir)) {
      note += "; extracting " + std::string(p.what) + ", in " + dir;
      return true;
    }
  }
  note += "; no other place for the files could be made (beside the installer or in $HOME)";
  return false;
}

}  // namespace installer
