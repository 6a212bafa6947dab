// The builder's walk records each file by device and inode through folder
// descriptors, and a file is read only while it is still that file: a folder
// swapped for a link between the walk and the read leads elsewhere, and what
// lies there is refused rather than packed under the folder's name.
#include "../tools/mkvusfx/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/tempdir.h"

namespace {

const mkvusfx::Node* Find(const mkvusfx::WalkResult& walk, const std::string& name) {
  for (const mkvusfx::Node& n : walk.nodes)
    if (n.name == name) return &n;
  return nullptr;
}

TEST(BuilderWalk, AFolderSwappedForALinkAfterTheWalkIsNotRead) {
  zt::TempDir t;
  t.Write("src/zz/shadow", "the builder's own\n");
  t.Write("secret/shadow", "root's secret\n", 0600);
  const mkvusfx::WalkResult walk = mkvusfx::Walk({t / "src"}, mkvusfx::WalkSettings{});
  const mkvusfx::Node* shadow = Find(walk, "zz/shadow");
  ASSERT_NE(shadow, nullptr);

  std::string why;
  int fd = mkvusfx::OpenRecorded(*shadow, why);
  ASSERT_GE(fd, 0) << why;
  close(fd);

  zt::RemoveTree(t / "src/zz");
  ASSERT_EQ(symlink((t / "secret").c_str(), (t / "src/zz").c_str()), 0);
  fd = mkvusfx::OpenRecorded(*shadow, why);
  EXPECT_LT(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_EQ(why, "it was replaced while the build ran");
}

// The walk itself never enters a link: a link given or found is recorded as
// a link, and the folder it points to contributes nothing.
TEST(BuilderWalk, LinksAreRecordedNotFollowed) {
  zt::TempDir t;
  t.Write("secret/shadow", "root's secret\n", 0600);
  t.Mkdir("src");
  ASSERT_EQ(symlink((t / "secret").c_str(), (t / "src/zz").c_str()), 0);
  const mkvusfx::WalkResult walk = mkvusfx::Walk({t / "src"}, mkvusfx::WalkSettings{});
  ASSERT_EQ(walk.nodes.size(), 1u);
  EXPECT_EQ(walk.nodes[0].name, "zz");
  EXPECT_EQ(walk.nodes[0].kind, mkvusfx::NodeKind::Symlink);
  EXPECT_EQ(walk.nodes[0].target, t / "secret");
}

}  // namespace
