// The output tree: directories reached from the output directory one
// component at a time through descriptors, what it makes and refuses, and
// why a directory renamed or swapped for a link later cannot send anything
// outside.
#include "extract/outtree.h"

#include <fcntl.h>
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

namespace {

using xt::ExtractRun;
using xt::Has;

class TreeDisk : public ::testing::Test {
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
  int Reach(const std::string& rel, bool make) {
    fd = -1;
    leaf = nullptr;
    return tree.Parent(P(rel).c_str(), B(), make, &fd, &leaf);
  }
  // Makes the file `leaf` where the last Reach ended.
  void Create() {
    int f = openat(fd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    ASSERT_GE(f, 0) << leaf;
    close(f);
  }

  zt::TempDir dir;
  std::string base;
  OutputTree tree;
  int fd = -1;
  const char* leaf = nullptr;
};

TEST_F(TreeDisk, MakesRealDirectoriesAndStopsAtLinksAndFiles) {
  ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), P("lnk").c_str()), 0);
  dir.Write("out/plain", "x");
  ASSERT_EQ(Reach("n1/n2/file", true), SAFE_OK);
  EXPECT_STREQ(leaf, "file");
  EXPECT_TRUE(dir.IsDir("out/n1/n2"));
  EXPECT_FALSE(dir.Exists("out/n1/n2/file"));
  ASSERT_EQ(Reach("d/e/", true), SAFE_OK);  // a directory entry: its parent, and its own name
  EXPECT_STREQ(leaf, "e");
  EXPECT_TRUE(dir.IsDir("out/d"));
  EXPECT_FALSE(dir.Exists("out/d/e"));

  struct Case {
    const char* rel;
    bool make;
    int result;
  } cases[] = {
      {"lnk/made/file", true, SAFE_CANT_CREATE},
      {"lnk/file", false, SAFE_CANT_CREATE},
      {"a/./made/x", true, SAFE_OK},
      {"plain/x/y", true, SAFE_CANT_CREATE},
      {"missing/x", false, OutputTree::MISSING},
      {"a/../x", true, SAFE_CANT_CREATE},
      {"a/..", true, SAFE_CANT_CREATE},
      {"", true, SAFE_CANT_CREATE},
      {".", true, SAFE_CANT_CREATE},
      {"a/.", true, SAFE_CANT_CREATE},
  };
  for (const Case& c : cases) EXPECT_EQ(Reach(c.rel, c.make), c.result) << c.rel;
  EXPECT_FALSE(dir.Exists("elsewhere/made"));
  EXPECT_FALSE(dir.Exists("out/missing"));
  EXPECT_FALSE(dir.Exists("out/x"));
}

TEST_F(TreeDisk, TheUsersOwnPrefixIsOpenedAsItIsAndMadeWhenMissing) {
  dir.Mkdir("elsewhere/sub");
  ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), P("lnk").c_str()), 0);
  std::string trusted = P("lnk/");
  EXPECT_EQ(tree.Parent((trusted + "sub/file").c_str(), trusted.size(), false, &fd, &leaf), SAFE_OK);
  // The same path with only out/ trusted goes through a link.
  EXPECT_EQ(tree.Parent((trusted + "sub/file").c_str(), B(), false, &fd, &leaf), SAFE_CANT_CREATE);

  std::string fresh = dir.Path("new/out") + "/";
  EXPECT_EQ(tree.Parent((fresh + "a/file").c_str(), fresh.size(), false, &fd, &leaf), OutputTree::MISSING);
  EXPECT_FALSE(dir.Exists("new"));
  EXPECT_EQ(tree.Parent((fresh + "a/file").c_str(), fresh.size(), true, &fd, &leaf), SAFE_OK);
  EXPECT_TRUE(dir.IsDir("new/out/a"));
}

TEST_F(TreeDisk, KeepsTheDescriptorsOfTheLastDirectoryOnly) {
  ASSERT_EQ(Reach("a/b/c/f", false), SAFE_OK);
  EXPECT_EQ(tree.Held(), 4u);  // out/, a, b, c
  ASSERT_EQ(Reach("a/b/g", false), SAFE_OK);
  EXPECT_EQ(tree.Held(), 3u);
  ASSERT_EQ(Reach("f", false), SAFE_OK);
  EXPECT_EQ(tree.Held(), 1u);
  tree.Forget();
  EXPECT_EQ(tree.Held(), 0u);
}

// A directory reached once is held by its descriptor: swapped for a link
// afterwards, the link is never followed; the next entries still go into the
// directory itself, wherever it was renamed to.
TEST_F(TreeDisk, ADirectorySwappedForALinkAfterItWasReachedIsNotFollowed) {
  ASSERT_EQ(Reach("a/b/c/f1", false), SAFE_OK);
  Create();
  SwapForLink("a/b");
  ASSERT_EQ(Reach("a/b/c/f2", false), SAFE_OK);
  Create();
  ASSERT_EQ(Reach("a/b/new/f3", true), SAFE_OK);
  Create();
  EXPECT_TRUE(dir.IsFile("out/a/b.moved/c/f1"));
  EXPECT_TRUE(dir.IsFile("out/a/b.moved/c/f2"));
  EXPECT_FALSE(dir.Exists("elsewhere/c"));
  EXPECT_TRUE(dir.IsFile("out/a/b.moved/new/f3"));
  EXPECT_FALSE(dir.Exists("elsewhere/new"));
  // Looked up afresh, the link is refused.
  tree.Forget();
  EXPECT_EQ(Reach("a/b/c/f2", false), SAFE_CANT_CREATE);
  EXPECT_EQ(Reach("a/b/new/f", true), SAFE_CANT_CREATE);
  EXPECT_FALSE(dir.Exists("elsewhere/f"));
}

// This file's tests, under a suite name of their own.
class OutTreeRun : public ExtractRun {};

// While the program waits for an answer, anybody may change the tree: a
// directory swapped for a link during the question must not take the file
// outside once the answer comes.
TEST_F(OutTreeRun, ADirectorySwappedForALinkDuringTheQuestionIsNotEntered) {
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
