// Removing an installer's temporary tree: everything below it goes, nothing a
// link inside it points at is touched.
#include "system/removetree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ordinary_user.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

TEST(RemoveTree, RemovesEverythingBelowWithoutFollowingLinks) {
  zt::TempDir t;
  t.Write("outside/keep.txt", "keep");
  t.Write("tree/a/b/c/file", "x");
  t.Mkdir("tree/empty");
  t.Mkdir("tree/locked", 0);
  t.Write("tree/readonly/file", "y", 0400);
  chmod((t / "tree/readonly").c_str(), 0500);
  ASSERT_EQ(symlink((t / "outside").c_str(), (t / "tree/to-dir").c_str()), 0);
  ASSERT_EQ(symlink((t / "outside/keep.txt").c_str(), (t / "tree/a/to-file").c_str()), 0);
  ASSERT_EQ(symlink("missing", (t / "tree/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((t / "tree/a/fifo").c_str(), 0600), 0);
  // More names than one directory read returns.
  for (int i = 0; i < 300; ++i) t.Write("tree/many/file-with-a-rather-long-name-" + std::to_string(i), "");

  if (geteuid() != 0) {  // only root reads a mode-0 directory or empties a read-only one
    chmod((t / "tree/locked").c_str(), 0700);
    chmod((t / "tree/readonly").c_str(), 0700);
  }
  EXPECT_EQ(RemoveTreeAt(AT_FDCWD, (t / "tree").c_str()), 0);
  EXPECT_FALSE(t.Exists("tree")) << t.Listing();
  EXPECT_EQ(t.Read("outside/keep.txt"), "keep");
  EXPECT_EQ(t.Listing(), "outside/\noutside/keep.txt\n");
}

TEST(RemoveTree, NameRelativeToAnOpenDirectory) {
  zt::TempDir t;
  t.Write("parent/victim/f", "x");
  t.Write("parent/other", "y");
  int fd = open((t / "parent").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RemoveTreeAt(fd, "victim"), 0);
  EXPECT_EQ(RemoveTreeAt(fd, "victim"), 0);  // already gone
  close(fd);
  EXPECT_EQ(t.Listing(), "parent/\nparent/other\n");
}

TEST(RemoveTree, LinkGivenAsTheTopIsRemovedAsALink) {
  zt::TempDir t;
  t.Write("real/f", "x");
  ASSERT_EQ(symlink("real", (t / "link").c_str()), 0);
  EXPECT_EQ(RemoveTreeAt(AT_FDCWD, (t / "link").c_str()), 0);
  EXPECT_FALSE(t.Exists("link"));
  EXPECT_EQ(t.Read("real/f"), "x");
}

// Deeper than any fixed limit, and as its owner locked it: a directory of
// mode 000 and one without its write bit, as a command may leave them, with
// the caller not root (root passes every permission anyway).
TEST(RemoveTree, AnyDepthAndDirectoriesTheirOwnerLocked) {
  zt::TempDir t;
  std::string deep = "tree";
  for (int i = 0; i < 300; ++i) deep += "/d";
  t.Write(deep + "/bottom.txt", "x");
  t.Write("tree/locked/inside/file", "y");
  t.Write("tree/readonly/file", "z");
  t.Write("outside/keep.txt", "keep", 0644);
  ASSERT_EQ(chmod((t / "tree/locked/inside").c_str(), 0), 0);
  ASSERT_EQ(chmod((t / "tree/locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((t / "tree/readonly").c_str(), 0500), 0);
  ASSERT_EQ(chmod((t / "outside").c_str(), 0555), 0);
  ASSERT_EQ(symlink((t / "outside").c_str(), (t / "tree/to-outside").c_str()), 0);
  const std::string top = t / "tree";
  const std::string tempRoot = t.path();
  ASSERT_EQ(chmod(tempRoot.c_str(), 0777), 0);  // nobody may remove names in the test's folder
  ASSERT_EQ(zt::Sh("chown -hR 65534:65534 " + zt::ShQuote(top)).status, 0);
  const int result = zt::AsOrdinaryUser([&] { return RemoveTreeAt(AT_FDCWD, top.c_str()) == 0 ? 0 : 1; });
  if (result == zt::kCouldNotDropRoot) GTEST_SKIP() << "cannot become an ordinary user";
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(t.Exists("tree"));
  EXPECT_EQ(t.Read("outside/keep.txt"), "keep");
  struct stat st {};
  ASSERT_EQ(stat((t / "outside").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0555u);  // a link met inside changes nothing it points at
  chmod((t / "outside").c_str(), 0755);
}

}  // namespace
