// Shared pieces of the end-to-end tests: running the built program the way a
// user does, on a plain archive or as a real self-extracting file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/ci.h"
#include "support/runner.h"
#include "support/zipwriter.h"

namespace e2e {

inline const std::string kVusfx = VUSFX_BIN;
inline const std::string kMkvusfx = MKVUSFX_BIN;

// For tests of the builder: it may be missing from a build (no libdeflate);
// then they skip, but fail where every tool is promised (support/ci.h).
#define E2E_REQUIRE_MKVUSFX()                                 \
  do {                                                        \
    if (access(e2e::kMkvusfx.c_str(), X_OK) != 0) {           \
      if (zt::ToolsRequired()) FAIL() << "mkvusfx not built"; \
      GTEST_SKIP() << "mkvusfx not built";                    \
    }                                                         \
  } while (0)

// The stub self-extracting files ship with: the static program of this
// build, or the program under test when there is none. Other archivers look
// for an archive only within the first megabytes of a file (7-Zip within
// 8 MiB), so their view of our output is checked with the real stub in
// front, not with a sanitizer build many times its size.
inline std::string ShippedStub() {
  struct utsname u {};
  uname(&u);
  const std::string stub = std::string(VUSFX_STUB_DIR) + "/" + u.machine + "/vusfx";
  return access(stub.c_str(), X_OK) == 0 ? stub : kVusfx;
}

// Deterministic bytes that read like source code with a few stray letters:
// they compress well, but not to nothing.
inline std::string Text(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = (seed >> 29) == 0 ? static_cast<char>('a' + (seed >> 16) % 26) : "int main(void) { return 0; }\n"[i % 30];
  }
  return s;
}

// mkvusfx with the shipped stub in front, run in `dir`.
inline zt::RunResult RunMkvusfx(const std::string& dir, const std::vector<std::string>& args, int timeoutMs = 120000) {
  std::vector<std::string> argv{"mkvusfx", "--stub", ShippedStub()};
  argv.insert(argv.end(), args.begin(), args.end());
  return zt::Run(kMkvusfx, argv, dir, timeoutMs);
}

inline bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

using zt::Describe;

// A plain archive: the program is executed with the archive's path as argv[0],
// which is how it finds the archive it belongs to.
inline zt::RunResult RunOn(const std::string& archive, const std::vector<std::string>& args, const std::string& cwd,
                           int timeoutMs = 20000, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{archive};
  argv.insert(argv.end(), args.begin(), args.end());
  return zt::Run(kVusfx, argv, cwd, timeoutMs, "", env);
}

// A self-extracting file run by its path: argv[0] is that path, as a shell passes it.
inline zt::RunResult RunSfx(const std::string& sfx, const std::vector<std::string>& args, const std::string& cwd,
                            int timeoutMs = 20000, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{sfx};
  argv.insert(argv.end(), args.begin(), args.end());
  return zt::Run(sfx, argv, cwd, timeoutMs, "", env);
}

// The program's bytes followed by the archive, offsets counting the program.
inline std::string MakeSfx(const zt::TempDir& dir, const std::string& rel, zt::Archive archive) {
  archive.prefix = zt::ReadFile(kVusfx);
  return dir.Write(rel, zt::BuildZip(archive), 0755);
}

// Local time of a DOS date/time, as the program reads and writes it.
inline time_t DosToUnix(uint32_t dos) {
  struct tm tm {};
  tm.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((dos & 0x1F) * 2);
  tm.tm_isdst = -1;
  return mktime(&tm);
}

inline void SetMtime(const std::string& path, time_t t) {
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimes(path.c_str(), tv), 0) << path;
}

inline time_t Mtime(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

}  // namespace e2e
