// The record of directories an extraction run has already found real: what
// it may skip, and when it must look again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "extract/extract_fixture.h"
#include "extract/safepath.h"
#include "support/pty.h"
#include "support/tempdir.h"
#include "system/sysfile.h"
#include "system/unixattr.h"

namespace {

using xt::ExtractRun;
using xt::Has;

class DirCacheDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Mkdir("out/a/b/c");
    dir.Mkdir("elsewhere");
    base = dir.Path("out") + "/";
  }
  std::string P(const std::string& rel) const { return base + rel; }
  size_t B() const { return base.size(); }
  // Puts a link to elsewhere/ where the directory `rel` was.
  void SwapForLink(const std::string& rel) {
    ASSERT_EQ(std::rename(P(rel).c_str(), (P(rel) + ".moved").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), P(rel).c_str()), 0);
  }

  zt::TempDir dir;
  std::string base;
  SafeDirCache cache;
};

TEST_F(DirCacheDisk, ClearingForgetsEverythingRecorded) {
  ASSERT_EQ(SafeCheckComponents(P("a/b/c/file").c_str(), B(), false, &cache), SAFE_OK);
  EXPECT_EQ(std::string(cache.Path, cache.Len), P("a/b/c"));
  SwapForLink("a/b");
  cache.Clear();
  EXPECT_EQ(SafeCheckComponents(P("a/b/c/file").c_str(), B(), false, &cache), SAFE_CANT_CREATE);
  EXPECT_EQ(SafeMakeDirs(P("a/b/new/file").c_str(), B(), false, &cache), SAFE_CANT_CREATE);
  EXPECT_FALSE(dir.Exists("elsewhere/new"));
}

TEST_F(DirCacheDisk, ALinkMadeByTheProgramDropsTheRecord) {
  ASSERT_EQ(SafeCheckComponents(P("a/b/c/file").c_str(), B(), false, &cache), SAFE_OK);
  SwapForLink("a/b");
  // Any link made through the system layer, wherever it is.
  char target[] = "x";
  tExtdAttr rec;
  rec.SymLinkTarget = target;
  SYS_HANDLE h = sysOpenFile(P("lnk").c_str(), SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, 0120777u << 16, &rec);
  rec.SymLinkTarget = nullptr;
  ASSERT_EQ(h, SYS_LINK_HANDLE);
  EXPECT_EQ(SafeCheckComponents(P("a/b/c/file").c_str(), B(), false, &cache), SAFE_CANT_CREATE);
  EXPECT_EQ(SafeMakeDirs(P("a/b/c/d/file").c_str(), B(), false, &cache), SAFE_CANT_CREATE);
  EXPECT_FALSE(dir.Exists("elsewhere/c"));
}

TEST_F(DirCacheDisk, OnlyComponentsFoundRealAreRecorded) {
  // "gone" is missing: the walk ends there and records only what it saw.
  ASSERT_EQ(SafeCheckComponents(P("a/gone/file").c_str(), B(), false, &cache), SAFE_OK);
  EXPECT_EQ(std::string(cache.Path, cache.Len), P("a"));
  ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), P("a/gone").c_str()), 0);
  EXPECT_EQ(SafeCheckComponents(P("a/gone/file").c_str(), B(), false, &cache), SAFE_CANT_CREATE);

  // A file in the path is not a directory to remember either.
  dir.Write("out/a/plain", "x");
  EXPECT_EQ(SafeCheckComponents(P("a/plain/file").c_str(), B(), false, &cache), SAFE_OK);
  EXPECT_EQ(std::string(cache.Path, cache.Len), P("a"));

  // Directories made by the walk are recorded once found real.
  ASSERT_EQ(SafeMakeDirs(P("a/new1/new2/file").c_str(), B(), false, &cache), SAFE_OK);
  EXPECT_TRUE(dir.IsDir("out/a/new1/new2"));
  EXPECT_EQ(std::string(cache.Path, cache.Len), P("a/new1/new2"));
}

TEST_F(DirCacheDisk, ComponentsTheUserTrustedAreNotTakenAsExamined) {
  // The user chose out/lnk/ (a link of his own); below it everything is real.
  dir.Mkdir("elsewhere/sub");
  ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), P("lnk").c_str()), 0);
  std::string trusted = P("lnk/");
  ASSERT_EQ(SafeCheckComponents((trusted + "sub/file").c_str(), trusted.size(), false, &cache), SAFE_OK);
  // The same path with only out/ trusted must still find the link.
  EXPECT_EQ(SafeCheckComponents((trusted + "sub/file").c_str(), B(), false, &cache), SAFE_CANT_CREATE);
}

// While the program waits for an answer, anybody may change the tree: a
// directory swapped for a link during the question must not take the file
// outside once the answer comes.
TEST_F(ExtractRun, ADirectorySwappedForALinkDuringTheQuestionIsNotEntered) {
  dir.Write("out/d/f1", "old\n");
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("d/f0", "new\n"));
  a.entries.push_back(zt::FileEntry("d/f1", "new\n"));
  a.entries.push_back(zt::FileEntry("d/f2", "new\n"));
  std::string zip = Archive(a);
  zt::PtySession s;
  ASSERT_TRUE(s.Start(xt::kVusfx, {zip, "-directories"}, dir.Path("out")));
  ASSERT_TRUE(s.WaitFor("already exists.")) << s.Text();
  ASSERT_TRUE(s.WaitFor("? ")) << s.Text();
  ASSERT_EQ(std::rename(dir.Path("out/d").c_str(), dir.Path("out/d.moved").c_str()), 0);
  ASSERT_EQ(symlink(dir.Path("outside").c_str(), dir.Path("out/d").c_str()), 0);
  s.Send("y");
  EXPECT_EQ(s.Wait(), 1) << s.Text();
  EXPECT_TRUE(Has(s.Text(), "(W1) Warning! can't create: ")) << s.Text();
  EXPECT_EQ(dir.Read("out/d.moved/f0"), "new\n");
  EXPECT_EQ(dir.Read("out/d.moved/f1"), "old\n");
  ExpectOutsideUntouched();
}

}  // namespace
