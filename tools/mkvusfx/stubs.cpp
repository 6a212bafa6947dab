// Choosing the stub for a machine kind among those built or installed.
#include "stubs.h"

#include <unistd.h>

#include <algorithm>

namespace mkvusfx {

const std::vector<std::string>& KnownTargets() {
  static const std::vector<std::string> targets{"x86_64", "aarch64", "s390x"};
  return targets;
}

std::string HostTarget() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

std::string CompilerPackage(const std::string& arch) {
  // Debian spells the x86_64 triple with a dash in its package names.
  std::string triple = arch == "x86_64" ? "x86-64" : arch;
  return "g++-" + triple + "-linux-gnu";
}

namespace {

// The directory above `dir` ("/usr/bin" gives "/usr"), so that the installed
// place reads as a plain path.
std::string Parent(const std::string& dir) {
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos || dir.substr(slash + 1) == ".." || dir.substr(slash + 1) == ".") return dir + "/..";
  return slash == 0 ? "" : dir.substr(0, slash);
}

}  // namespace

std::vector<std::string> StubPlaces(const std::string& selfDir, const std::string& arch) {
  return {selfDir + "/stubs/" + arch + "/vusfx", Parent(selfDir) + "/lib/vusfx/stubs/" + arch + "/vusfx"};
}

std::string FindStub(const std::string& selfDir, const std::string& arch) {
  for (const std::string& place : StubPlaces(selfDir, arch)) {
    if (access(place.c_str(), R_OK) == 0) return place;
  }
  return "";
}

namespace {

// What makes the stub for `arch` appear.
std::string Remedy(const std::string& arch) {
  if (arch == HostTarget()) return "build with -DVUSFX_STATIC_STUB=ON";
  return "install " + CompilerPackage(arch) + " and rebuild";
}

}  // namespace

std::string MissingStub(const std::string& arch) { return "no stub for " + arch + ": " + Remedy(arch); }

std::string ListTargets(const std::string& selfDir) {
  std::string text;
  for (const std::string& arch : KnownTargets()) {
    std::string stub = FindStub(selfDir, arch);
    std::string name = arch + (arch == HostTarget() ? " (default)" : "");
    name.resize(std::max<size_t>(name.size() + 1, 20), ' ');
    text += name + (stub.empty() ? "missing: " + Remedy(arch) : stub);
    text += "\n";
  }
  return text;
}

}  // namespace mkvusfx
