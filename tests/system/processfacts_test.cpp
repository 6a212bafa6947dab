// The snapshot of the creation mask and the effective ids: answers from it
// while it lives, from the system again after it, so that code changing the
// mask between calls (a test, a child giving up root) is never answered
// with a stale value.
#include "system/processfacts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/ordinary_user.h"
#include "support/tempdir.h"
#include "system/sysfile.h"

namespace {

class MaskGuard {
 public:
  explicit MaskGuard(mode_t m) : old_(umask(m)) {}
  ~MaskGuard() { umask(old_); }

 private:
  mode_t old_;
};

mode_t CreatedMode(const zt::TempDir& t, const std::string& rel) {
  SYS_HANDLE h = CreateFile(t.Path(rel).c_str(), SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, 0666);
  EXPECT_TRUE(SysIsRealHandle(h)) << rel;
  sysCloseFile(h);
  struct stat st {};
  EXPECT_EQ(lstat(t.Path(rel).c_str(), &st), 0) << rel;
  return st.st_mode & 07777;
}

TEST(ProcessSnapshot, AnswersFromTheSnapshotOnlyWhileItLives) {
  MaskGuard mask(022);
  zt::TempDir t;
  {
    ProcessSnapshot outer;
    umask(077);
    EXPECT_EQ(sysCreationMask(), 022u);
    EXPECT_EQ(CreatedMode(t, "a"), 0644u);
    {
      ProcessSnapshot inner;  // taken under 077
      umask(002);
      EXPECT_EQ(CreatedMode(t, "b"), 0600u);
    }
    EXPECT_EQ(sysCreationMask(), 022u);  // the outer one answers again
  }
  EXPECT_EQ(sysCreationMask(), 002u);  // none alive: the system's own mask
  EXPECT_EQ(CreatedMode(t, "c"), 0664u);
  umask(027);
  EXPECT_EQ(CreatedMode(t, "d"), 0640u);
  EXPECT_EQ(sysEffectiveUser(), geteuid());
  EXPECT_EQ(sysEffectiveGroup(), getegid());
}

// A child that gives up root after its parent's snapshot has ended sees its
// own ids, and a snapshot it takes itself holds them.
TEST(ProcessSnapshot, AChildGivingUpRootSeesItsOwnIds) {
  { ProcessSnapshot before; }
  const int r = zt::AsOrdinaryUser([] {
    if (sysEffectiveUser() != geteuid() || sysEffectiveGroup() != getegid()) return 1;
    ProcessSnapshot s;
    return sysEffectiveUser() == geteuid() && sysEffectiveGroup() == getegid() ? 0 : 2;
  });
  if (r == zt::kCouldNotDropRoot) GTEST_SKIP() << "cannot become an ordinary user";
  EXPECT_EQ(r, 0);
}

}  // namespace
