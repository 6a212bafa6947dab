// The output tree changed under a running extraction, as an attacker with
// write access to it would: a directory the program has already entered is
// renamed and a symbolic link to a directory outside takes its name. The
// test itself is that second process; it strikes at a moment it chooses,
// either while a large entry is being written (the program is stopped as
// soon as the file appears, so the window is never missed) or while the
// program waits at the pause after a warning. Nothing outside may change:
// no file may appear there, and no mode, owner or time of what is there.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "e2e_util.h"
#include "support/pty.h"

namespace {

using e2e::kVusfx;

constexpr time_t kOldTime = 1000000000;  // 2001-09-09: the victim's times before the run
constexpr uint16_t kForeignUid = 4242;
constexpr uint16_t kForeignGid = 4343;

struct stat LStat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Zeros, deflated: small in the archive, long to write.
const std::string& BigDeflated() {
  static const std::string data = zt::Deflate(std::string(size_t{96} << 20, '\0'), 1);
  return data;
}

zt::Entry BigEntry(const std::string& name) {
  zt::Entry e = zt::FileEntry(name, "", 8);
  e.rawCompressed = BigDeflated();
  e.uncompressedSize = 96u << 20;
  e.crc = zt::Crc32(std::string(size_t{96} << 20, '\0'));
  return e;
}

class SwapAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Mkdir("out");
    t.Mkdir("outside");
    MakeVictim();
  }

  // outside/victim.txt as every case starts with it.
  void MakeVictim() {
    victim = t.Write("outside/victim.txt", "untouched\n", 0644);
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    ASSERT_EQ(lchown(victim.c_str(), geteuid(), getegid()), 0);
    e2e::SetMtime(victim, kOldTime);
    before = LStat(victim);
  }

  std::string Read(const std::string& rel) const { return t.IsFile(rel) ? t.Read(rel) : "(missing)"; }

  std::string Zip(const zt::Archive& a) const { return t.Write("test.zip", zt::BuildZip(a)); }

  // out/<rel> becomes out/<rel>.moved, and a link to outside/ takes its name.
  void Swap(const std::string& rel) const {
    ASSERT_EQ(std::rename((t / ("out/" + rel)).c_str(), (t / ("out/" + rel + ".moved")).c_str()), 0);
    ASSERT_EQ(symlink((t / "outside").c_str(), (t / ("out/" + rel)).c_str()), 0);
  }

  // Waits until out/<rel> exists, then stops the program there.
  bool StopWhenCreated(zt::PtySession& s, const std::string& rel) const {
    struct stat st;
    for (int i = 0; i < 200000; ++i) {
      if (lstat((t / ("out/" + rel)).c_str(), &st) == 0) {
        s.Signal(SIGSTOP);
        return true;
      }
      if (!s.Running()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
  }

  void ExpectOutsideUntouched() const {
    const struct stat now = LStat(victim);
    EXPECT_EQ(t.Read("outside/victim.txt"), "untouched\n");
    EXPECT_EQ(now.st_mode, before.st_mode);
    EXPECT_EQ(now.st_uid, before.st_uid);
    EXPECT_EQ(now.st_gid, before.st_gid);
    EXPECT_EQ(now.st_mtime, before.st_mtime);
    EXPECT_EQ(now.st_nlink, 1u);
    zt::RunResult r = zt::Sh("cd " + zt::ShQuote(t / "outside") + " && find . | sort");
    EXPECT_EQ(r.out, ".\n./victim.txt\n") << "something appeared outside the output directory";
  }

  zt::TempDir t;
  std::string victim;
  struct stat before {};
};

// The directory d was entered for its first entries; swapped for a link while
// a large entry is written in it, it must not take the entries after it
// outside: they go on into the directory itself, under its new name.
TEST_F(SwapAttack, ADirectorySwappedAfterItsFirstEntriesTakesNothingOutside) {
  zt::Archive a;
  a.entries.push_back(zt::DirEntry("d/"));
  a.entries.push_back(zt::FileEntry("d/first", "first\n"));
  a.entries.push_back(BigEntry("d/big"));
  a.entries.push_back(zt::FileEntry("d/victim.txt", "after\n"));
  a.entries.push_back(zt::FileEntry("d/sub/deeper", "deeper\n"));
  std::string zip = Zip(a);

  zt::PtySession s;
  ASSERT_TRUE(s.Start(kVusfx, {zip, "-directories", "-overwrite=all"}, t / "out"));
  ASSERT_TRUE(StopWhenCreated(s, "d/big")) << s.Text();
  ASSERT_FALSE(t.Exists("out/d/victim.txt")) << "the program went past the window";
  Swap("d");
  s.Signal(SIGCONT);
  EXPECT_EQ(s.Wait(60000), 0) << s.Text();

  ExpectOutsideUntouched();
  EXPECT_EQ(Read("out/d.moved/first"), "first\n");
  EXPECT_EQ(Read("out/d.moved/victim.txt"), "after\n");
  EXPECT_EQ(Read("out/d.moved/sub/deeper"), "deeper\n");
  EXPECT_TRUE(t.IsSymlink("out/d"));
}

// Mode, owner and times of an entry are set after its data: the parent
// swapped for a link in between must not let them reach a file of the same
// name outside. Two moments: during a large entry's write, and at the pause
// after the warning for an entry whose method is unknown (that entry is
// created, its warning shown, and only then its times and attributes set),
// which also reaches a named pipe and a symbolic link made in its place.
TEST_F(SwapAttack, AttributesSetAfterTheDataNeverReachOutside) {
  enum Kind { kFile, kPipe, kLink };
  struct Case {
    const char* name;
    bool pause;  // else: a large entry
    bool ids;
    Kind kind;
  } cases[] = {
      {"large entry", false, false, kFile},
      {"large entry, -id", false, true, kFile},
      {"warning pause", true, false, kFile},
      {"warning pause, -id", true, true, kFile},
      {"warning pause, named pipe, -id", true, true, kPipe},
      {"warning pause, symbolic link, -id", true, true, kLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt::RemoveTree(t / "out");
    t.Mkdir("out");
    MakeVictim();
    zt::Archive a;
    a.entries.push_back(zt::DirEntry("d/"));
    zt::Entry e = c.pause ? zt::FileEntry("d/victim.txt", "data\n") : BigEntry("d/victim.txt");
    if (c.pause) e.method = 99;
    const uint32_t type = c.kind == kFile ? 0100000u : c.kind == kPipe ? 0010000u : 0120000u;
    e.externalAttr = (type | 0777u) << 16;
    e.localExtra = zt::UnixExtra(c.kind == kLink ? 0x000D : 0x5855, 1600000000u, 1600000000u, kForeignUid, kForeignGid,
                                 c.kind == kLink ? "target" : "");
    a.entries.push_back(e);
    std::string zip = Zip(a);

    std::vector<std::string> argv{zip, "-directories"};
    if (c.pause) argv.push_back("-warning");
    if (c.ids) argv.push_back("-id=all");
    zt::PtySession s;
    ASSERT_TRUE(s.Start(kVusfx, argv, t / "out"));
    if (c.pause) {
      ASSERT_TRUE(s.WaitFor("(W18) Warning! Unknown compression method for file: d/victim.txt")) << s.Text();
      ASSERT_TRUE(s.WaitFor("Pause - Press Space")) << s.Text();
      Swap("d");
      s.Send(" ");
      EXPECT_EQ(s.Wait(60000), 1) << s.Text();
    } else {
      ASSERT_TRUE(StopWhenCreated(s, "d/victim.txt")) << s.Text();
      Swap("d");
      s.Signal(SIGCONT);
      EXPECT_EQ(s.Wait(60000), 0) << s.Text();
    }

    ExpectOutsideUntouched();
    // What the entry made got them instead.
    const struct stat made = LStat(t / "out/d.moved/victim.txt");
    EXPECT_EQ(made.st_mode & S_IFMT, type);
    if (c.kind != kLink) {
      EXPECT_EQ(made.st_mode & 07777, 0777u);
    }
    if (c.ids && geteuid() == 0) {
      EXPECT_EQ(made.st_uid, kForeignUid);
      EXPECT_EQ(made.st_gid, kForeignGid);
    }
  }
}

// A directory whose archived mode keeps its owner out gets that mode only
// when the archive is done; swapped for a link before then, the late change
// must not land on the directory outside.
TEST_F(SwapAttack, TheLateModeOfADirectoryNeverReachesOutside) {
  t.Mkdir("outside/locked");
  chmod((t / "outside/locked").c_str(), 0755);
  zt::Archive a;
  a.entries.push_back(zt::DirEntry("d/"));
  a.entries.push_back(zt::DirEntry("d/locked/", 0500));
  a.entries.back().externalAttr = (040500u << 16) | 0x10;
  zt::Entry bad = zt::FileEntry("d/locked/warn", "data\n");
  bad.method = 99;
  a.entries.push_back(bad);
  std::string zip = Zip(a);

  zt::PtySession s;
  ASSERT_TRUE(s.Start(kVusfx, {zip, "-directories", "-warning"}, t / "out"));
  ASSERT_TRUE(s.WaitFor("Pause - Press Space")) << s.Text();
  Swap("d");
  s.Send(" ");
  EXPECT_EQ(s.Wait(60000), 1) << s.Text();
  EXPECT_EQ(t.Mode("outside/locked"), 0755u);
  EXPECT_EQ(t.Mode("out/d.moved/locked"), 0500u);
  chmod((t / "out/d.moved/locked").c_str(), 0755);
}

}  // namespace

namespace {

// A write that comes up short removes the partial file: swapped for a link
// after the file was made (at the pause after the warning about its sizes,
// given before any data), the parent must not take the removal to the file
// of the same name outside.
TEST_F(SwapAttack, TheRemovalOfAPartialFileNeverReachesOutside) {
  zt::Archive a;
  a.entries.push_back(zt::DirEntry("d/"));
  a.entries.push_back(zt::FileEntry("d/victim.txt", std::string(100000, 'b')));
  a.entries.back().uncompressedSize = 100001;  // warning 5, then the data
  std::string zip = Zip(a);

  // Files may grow to 4 KB; the signal is ignored, so the write comes up short.
  zt::PtySession s;
  ASSERT_TRUE(s.Start(
      "/bin/bash",
      {"bash", "-c",
       "trap '' XFSZ; ulimit -f 4; exec -a " + zt::ShQuote(zip) + " " + zt::ShQuote(kVusfx) + " -directories -warning"},
      t / "out"));
  ASSERT_TRUE(s.WaitFor("(W5) Warning! Unexpected size in .ZIP file")) << s.Text();
  ASSERT_TRUE(s.WaitFor("Pause - Press Space")) << s.Text();
  ASSERT_TRUE(t.IsFile("out/d/victim.txt"));
  Swap("d");
  s.Send(" ");
  EXPECT_EQ(s.Wait(60000), 11) << s.Text();
  EXPECT_NE(s.Text().find("VUZIP: (E11) Disk full, file: d/victim.txt"), std::string::npos) << s.Text();
  ExpectOutsideUntouched();
  EXPECT_FALSE(t.Exists("out/d.moved/victim.txt"));
}

}  // namespace

namespace {

// The same moment, with the file itself replaced: a hard link to a file
// outside takes the partial file's name. The removal is of the file this
// entry made, known by device and inode, so the link (and what it links to)
// stays as it was.
TEST_F(SwapAttack, TheRemovalOfAPartialFileSparesAFilePutInItsPlace) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("victim.txt", std::string(100000, 'b')));
  a.entries.back().uncompressedSize = 100001;  // warning 5, then the data
  std::string zip = Zip(a);
  const std::string precious = t.Write("outside/precious.txt", "precious\n", 0644);

  zt::PtySession s;
  ASSERT_TRUE(
      s.Start("/bin/bash",
              {"bash", "-c",
               "trap '' XFSZ; ulimit -f 4; exec -a " + zt::ShQuote(zip) + " " + zt::ShQuote(kVusfx) + " -warning"},
              t / "out"));
  ASSERT_TRUE(s.WaitFor("Pause - Press Space")) << s.Text();
  ASSERT_TRUE(t.IsFile("out/victim.txt"));
  ASSERT_EQ(unlink((t / "out/victim.txt").c_str()), 0);
  ASSERT_EQ(link(precious.c_str(), (t / "out/victim.txt").c_str()), 0);
  s.Send(" ");
  EXPECT_EQ(s.Wait(60000), 11) << s.Text();
  struct stat linked {
  }, original{};
  ASSERT_EQ(lstat((t / "out/victim.txt").c_str(), &linked), 0) << "the planted link was removed";
  ASSERT_EQ(lstat(precious.c_str(), &original), 0);
  EXPECT_EQ(linked.st_ino, original.st_ino);
  EXPECT_EQ(original.st_nlink, 2u);
  EXPECT_EQ(t.Read("outside/precious.txt"), "precious\n");
}

}  // namespace
