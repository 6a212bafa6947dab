// mkvusfx as a user runs it: a real tree zipped by Info-ZIP comes back from
// the self-extracting file with its modes, owners, times and links; inputs the
// stub could not extract are refused without leaving output behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_util.h"
#include "support/ci.h"
#include "support/ordinary_user.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunSfx;

constexpr time_t kScriptAtime = 1300000000;  // 2011-03-13

class Mkvusfx : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_MKVUSFX();
    oldMask_ = umask(022);
  }
  void TearDown() override { umask(oldMask_); }

  zt::RunResult Mk(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"mkvusfx"};
    argv.insert(argv.end(), args.begin(), args.end());
    return zt::Run(e2e::kMkvusfx, argv, t.path());
  }

  // Writes the tree a user would package: a script, a private directory, a
  // link to the script and one inside the private directory.
  void MakeTree() {
    t.Write("src/run.sh", "#!/bin/sh\necho hello\n", 0755);
    t.Write("src/readme.txt", "Read me.\n", 0644);
    t.Mkdir("src/private", 0700);
    t.Write("src/private/secret.txt", "secret\n", 0600);
    ASSERT_EQ(symlink("run.sh", (t / "src/latest").c_str()), 0);
    ASSERT_EQ(symlink("../readme.txt", (t / "src/private/readme").c_str()), 0);
    chmod((t / "src/run.sh").c_str(), 0755);
    chmod((t / "src/private").c_str(), 0700);
    chmod((t / "src/private/secret.txt").c_str(), 0600);
    struct timespec ts[2] = {{kScriptAtime, 0}, {1200000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (t / "src/run.sh").c_str(), ts, 0), 0);
  }

  zt::TempDir t;
  mode_t oldMask_ = 022;
};

TEST_F(Mkvusfx, InfoZipTreeComesBackWithModesAndLinks) {
  if (!zt::HaveTool("zip")) GTEST_SKIP() << "no zip";
  MakeTree();
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(lchown((t / "src/run.sh").c_str(), 4242, 4343), 0);
  }
  ASSERT_EQ(zt::Sh("zip -q -r -y ../tree.zip .", t / "src").status, 0);

  // The default stub is the vusfx beside mkvusfx; the default output drops .zip.
  auto mk = Mk({"tree.zip"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  ASSERT_TRUE(t.IsFile("tree"));
  EXPECT_EQ(t.Mode("tree"), 0755u);
  EXPECT_EQ(t.Listing().find(".mkvusfx-"), std::string::npos) << t.Listing();

  // Other readers agree that every offset counts the stub.
  if (zt::HaveTool("unzip")) {
    auto u = zt::Sh("unzip -t tree", t.path());
    EXPECT_EQ(u.status, 0) << u.out << u.err;
    EXPECT_FALSE(Contains(u.out + u.err, "extra bytes")) << u.out << u.err;
  }

  // Run as a user would: the file itself, from elsewhere, into a directory.
  t.Mkdir("cwd");
  auto r = RunSfx(t / "tree", {"-directories", "-times=all", "-id=all", t / "out" + "/"}, t / "cwd");
  ASSERT_EQ(r.status, 0) << Describe(r);
  // Times first: reading the file would move its access time.
  struct stat st {};
  ASSERT_EQ(lstat((t / "out/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, kScriptAtime);  // from the extended timestamp, via the rewritten block
  EXPECT_EQ(st.st_mtime, 1200000000);    // from the DOS stamp (even seconds)
  if (root) {
    // Owner and group from the 0x7875 block.
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
  }
  EXPECT_EQ(t.Read("out/run.sh"), "#!/bin/sh\necho hello\n");
  EXPECT_EQ(t.Mode("out/run.sh"), 0755u);
  EXPECT_EQ(t.Mode("out/readme.txt"), 0644u);
  EXPECT_TRUE(t.IsDir("out/private"));
  EXPECT_EQ(t.Mode("out/private"), 0700u);
  EXPECT_EQ(t.Mode("out/private/secret.txt"), 0600u);
  EXPECT_TRUE(t.IsSymlink("out/latest")) << t.Listing();
  EXPECT_EQ(t.ReadLink("out/latest"), "run.sh");
  EXPECT_TRUE(t.IsSymlink("out/private/readme")) << t.Listing();
  EXPECT_EQ(t.ReadLink("out/private/readme"), "../readme.txt");
  EXPECT_EQ(t.Read("out/private/readme"), "Read me.\n");

  // Nothing was created in the working directory.
  EXPECT_EQ(t.Listing().find("cwd/"), t.Listing().rfind("cwd/")) << t.Listing();

  // Kept as it is, the same archive loses the modes and the links: that is
  // what the rewriting is for.
  mk = Mk({"--keep-extra", "-o", "kept", "tree.zip"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  r = RunSfx(t / "kept", {"-directories", t / "out2" + "/"}, t / "cwd");
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(t.Mode("out2/run.sh"), 0644u);
  EXPECT_FALSE(t.IsSymlink("out2/latest"));
  EXPECT_EQ(t.Read("out2/latest"), "run.sh");
}

TEST_F(Mkvusfx, DeflatedLinkTargetAndOutputNames) {
  zt::Archive a;
  zt::Entry link = zt::SymlinkEntry("deep/link", std::string(300, 'x') + "/target");
  link.method = 8;
  link.localExtra = zt::ExtraBlock(0x5455, std::string("\x03\x10\0\0\0\x20\0\0\0", 9));
  a.entries.push_back(link);
  zt::Entry script = zt::FileEntry("deep/tool", "#!/bin/sh\n", 8, 0750);
  script.localExtra = zt::ExtraBlock(0x7875, std::string("\x01\x04\x01\0\0\0\x04\x02\0\0\0", 11));
  a.entries.push_back(script);
  a.comment = "archive comment";
  t.Write("in/pack.ZIP", zt::BuildZip(a));
  t.Write("in/pack.bin", zt::BuildZip(a));

  auto mk = Mk({"--stub=" + e2e::kVusfx, "in/pack.ZIP"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  EXPECT_TRUE(t.IsFile("in/pack"));
  mk = Mk({"--stub", e2e::kVusfx, "in/pack.bin"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  EXPECT_TRUE(t.IsFile("in/pack.bin.sfx"));
  EXPECT_EQ(t.Mode("in/pack.bin.sfx"), 0755u);

  auto r = RunSfx(t / "in/pack", {"-directories", "-overwrite", t / "out" + "/"}, t.path());
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(t.IsSymlink("out/deep/link")) << t.Listing();
  EXPECT_EQ(t.ReadLink("out/deep/link"), std::string(300, 'x') + "/target");
  EXPECT_EQ(t.Mode("out/deep/tool"), 0750u);
  if (geteuid() == 0) {
    r = RunSfx(t / "in/pack", {"-directories", "-overwrite", "-id=all", t / "ids" + "/"}, t.path());
    ASSERT_EQ(r.status, 0) << Describe(r);
    struct stat st {};
    ASSERT_EQ(lstat((t / "ids/deep/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1u);
    EXPECT_EQ(st.st_gid, 2u);
  }
}

TEST_F(Mkvusfx, Refusals) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("a.txt", "a\n"));
  t.Write("notzip.zip", "just some text, no archive here\n");
  t.Write("empty.zip", "");
  zt::Archive badOffset = a;
  badOffset.centralOffset = 0xFFFFFFFFu;
  t.Write("crafted64.zip", zt::BuildZip(badOffset));
  zt::Archive manyEntries = a;
  manyEntries.totalEntries = 0xFFFF;
  t.Write("count64.zip", zt::BuildZip(manyEntries));
  t.Write("ok.zip", zt::BuildZip(a));
  {
    // Past 4 GiB, zeros and no end record: only its tail is read.
    int fd = open((t / "huge.zip").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x100000001LL), 0);
    close(fd);
  }

  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"notzip.zip"}, 1, "not a ZIP archive"},
      {{"empty.zip"}, 1, "not a ZIP archive"},
      // 0xFFFFFFFF and 0xFFFF say the real values are in ZIP64 records.
      {{"crafted64.zip"},
       1,
       "crafted64.zip: damaged archive: the end record calls for ZIP64 records that are not there"},
      {{"count64.zip"}, 1, "count64.zip: damaged archive: the end record calls for ZIP64 records that are not there"},
      {{"huge.zip"}, 1, "huge.zip: not a ZIP archive (no end of central directory record)"},
      {{"missing.zip"}, 1, "cannot open missing.zip"},
      {{"--stub", "no-such-stub", "ok.zip"}, 1, "stub not found: no-such-stub"},
      {{}, 2, "no archive given"},
      {{"ok.zip", "other.zip"}, 2, "only one archive"},
      {{"--frobnicate", "ok.zip"}, 2, "unknown option --frobnicate"},
      {{"-o"}, 2, "needs a file name"},
  };
  const std::string before = t.Listing();
  for (const auto& c : cases) {
    std::vector<std::string> args{"--stub", e2e::kVusfx};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args.empty()) args.clear();
    auto r = Mk(args);
    EXPECT_EQ(r.status, c.status) << Describe(r);
    EXPECT_TRUE(Contains(r.err, c.message)) << c.message << "\n" << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(t.Listing(), before) << "output left behind for " << c.message;
  }

  auto help = Mk({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"Usage: mkvusfx", "--keep-extra", "0x5855", "0x000D", "0x5455", "0755", "4 GiB"})
    EXPECT_TRUE(Contains(help.out, word)) << word << "\n" << help.out;
}

TEST_F(Mkvusfx, ExistingOutputIsReplacedWhole) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("a.txt", "a\n"));
  t.Write("ok.zip", zt::BuildZip(a));
  t.Write("setup", "old contents\n", 0600);
  auto mk = Mk({"--stub", e2e::kVusfx, "-o", "setup", "ok.zip"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  EXPECT_EQ(t.Mode("setup"), 0755u);
  const std::string stub = zt::ReadFile(e2e::kVusfx);
  const std::string sfx = t.Read("setup");
  ASSERT_GT(sfx.size(), stub.size());
  EXPECT_EQ(sfx.compare(0, stub.size(), stub), 0);
  t.Mkdir("out");
  auto r = RunSfx(t / "setup", {}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(t.Read("out/a.txt"), "a\n");

  // An unwritable output directory: refused, and the old file stays.
  t.Write("ro/setup", "kept\n");
  chmod((t / "ro").c_str(), 0555);
  {
    // Root writes anywhere: the builder runs as an ordinary user here.
    std::string tool = zt::ReachableCopy(t, e2e::kMkvusfx, "bin/mkvusfx");
    std::string stubCopy = zt::ReachableCopy(t, e2e::kVusfx, "bin/vusfx");
    mk = zt::RunAsOrdinaryUser(tool, {"mkvusfx", "--stub", stubCopy, "-o", "ro/setup", "ok.zip"}, t.path());
    EXPECT_EQ(mk.status, 1) << Describe(mk);
    EXPECT_EQ(mk.out, "");
    EXPECT_EQ(t.Read("ro/setup"), "kept\n");
    EXPECT_EQ(t.Listing().find(".mkvusfx-"), std::string::npos) << t.Listing();
  }
  // A directory in the way.
  t.Mkdir("dirout");
  mk = Mk({"--stub", e2e::kVusfx, "-o", "dirout", "ok.zip"});
  EXPECT_EQ(mk.status, 1) << Describe(mk);
  EXPECT_TRUE(t.IsDir("dirout"));
  EXPECT_EQ(t.Listing().find(".mkvusfx-"), std::string::npos) << t.Listing();
}

}  // namespace
