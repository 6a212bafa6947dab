// Running the built program on an archive the way a user does: argv[0] is the
// archive's path, the output goes to a fresh directory, and nothing outside
// that directory may change.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runner.h"
#include "support/zipwriter.h"

namespace xt {

inline const std::string kVusfx = VUSFX_BIN;

inline bool Has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

using zt::Describe;

// A work area: the archive lives in zip/, the program runs in out/, and
// outside/ stands for everything an archive must never reach.
class ExtractRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Mkdir("zip");
    dir.Mkdir("out");
    dir.Mkdir("outside");
    dir.Write("outside/victim.txt", "untouched\n");
  }

  std::string Archive(const zt::Archive& a, const std::string& name = "test.zip") const {
    return dir.Write("zip/" + name, zt::BuildZip(a));
  }

  // Runs with the output in out/ (the current directory of the run).
  zt::RunResult Run(const zt::Archive& a, const std::vector<std::string>& args) const {
    std::string zip = Archive(a);
    std::vector<std::string> argv{zip};
    argv.insert(argv.end(), args.begin(), args.end());
    return zt::Run(kVusfx, argv, dir.Path("out"), 20000);
  }

  // Everything below outside/ is as SetUp left it.
  void ExpectOutsideUntouched() const {
    EXPECT_EQ(dir.Read("outside/victim.txt"), "untouched\n");
    zt::RunResult r = zt::Sh("cd " + zt::ShQuote(dir.Path("outside")) + " && find . | sort");
    EXPECT_EQ(r.out, ".\n./victim.txt\n") << "something appeared outside the output directory";
  }

  std::string OutListing() const {
    zt::RunResult r = zt::Sh("cd " + zt::ShQuote(dir.Path("out")) + " && find . -mindepth 1 | sort");
    return r.out;
  }

  zt::TempDir dir;
};

// An entry as a Unix zipper writes it, with a given mode and attribute flags.
inline zt::Entry UnixEntry(const std::string& name, const std::string& data, uint32_t mode, uint32_t flags = 0) {
  zt::Entry e = zt::FileEntry(name, data, 0, mode & 07777);
  e.externalAttr = (mode << 16) | flags;
  return e;
}

// A hard link to `target` (as stored), the way the PKWARE Unix block carries it.
inline zt::Entry HardLinkEntry(const std::string& name, const std::string& target) {
  zt::Entry e = UnixEntry(name, "", 0100644, 0x800);
  e.localExtra = zt::UnixExtra(0x000D, 1600000000u, 1600000000u, 0, 0, target);
  return e;
}

}  // namespace xt
