// The program as a self-extracting file: the archive appended to its own
// bytes without adjusting offsets, and started by a bare name through PATH.
#include <gtest/gtest.h>

#include <string>

#include "support/runner.h"
#include "support/zipwriter.h"

namespace {

using zt::Describe;

class SelfExtract : public ::testing::Test {
 protected:
  // `cat vusfx a.zip > name`: offsets count from the archive's own start.
  std::string MakeSfx(const std::string& rel) {
    zt::Archive a;
    a.entries.push_back(zt::FileEntry("hello.txt", "hello from the archive\n"));
    a.entries.push_back(zt::FileEntry("sub/deep.txt", "deep\n", 8));
    a.adjustOffsets = false;
    a.prefix = zt::ReadFile(VUSFX_BIN);
    return dir.Write(rel, zt::BuildZip(a), 0755);
  }
  zt::TempDir dir;
};

TEST_F(SelfExtract, ConcatenatedArchiveExtracts) {
  std::string sfx = MakeSfx("bin/pack.sfx");
  std::string out = dir.Mkdir("out");
  zt::RunResult r = zt::Run(sfx, {sfx, "-directories", "-overwrite=all"}, out, 60000);
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(dir.Read("out/hello.txt"), "hello from the archive\n");
  EXPECT_EQ(dir.Read("out/sub/deep.txt"), "deep\n");
}

TEST_F(SelfExtract, BareNameIsFoundAlongPath) {
  std::string sfx = MakeSfx("bin/vusfx-installed-pack");
  std::string out = dir.Mkdir("elsewhere");
  std::vector<std::string> env{"PATH=" + dir.path() + "/nothing:" + dir.path() + "/bin:/usr/bin:/bin"};
  zt::RunResult r = zt::Run(sfx, {"vusfx-installed-pack", "-test"}, out, 60000, "", env);
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err.find("(E12)"), std::string::npos) << Describe(r);

  // Without the PATH entry the name is still the running program's own: the
  // file is read as the program it is, never looked for elsewhere.
  env = {"PATH=/usr/bin:/bin"};
  r = zt::Run(sfx, {"vusfx-installed-pack", "-test"}, out, 60000, "", env);
  EXPECT_EQ(r.status, 0) << Describe(r);

  // Another bare name keeps its meaning: a file of that name here, else none.
  r = zt::Run(sfx, {"some-other-name", "-test"}, out, 60000, "", env);
  EXPECT_EQ(r.status, 12) << Describe(r);
}

}  // namespace
