// Unix attributes restored by the program as a user runs it: modes, special
// bits, links, named pipes, times and owners, from archives whose local extra
// field starts with a Unix block (0x000D or 0x5855).
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_util.h"
#include "support/ordinary_user.h"

namespace {

using e2e::Describe;
using e2e::RunOn;

using zt::kNobody;
using zt::kNogroup;
constexpr uint32_t kAtime = 1111111111;  // 2005-03-18
const uint32_t kDos = zt::DosTime(2003, 4, 5, 6, 7, 8);

struct stat LStat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// An entry made on Unix whose local extra field starts with a Unix block.
zt::Entry UnixFile(const std::string& name, uint32_t mode, uint16_t id = 0x5855, uint16_t uid = 0, uint16_t gid = 0,
                   const std::string& data = "data\n") {
  zt::Entry e = zt::FileEntry(name, data, 0, mode & 07777);
  e.externalAttr = (mode << 16) | 0x80;
  e.dosTimeDate = kDos;
  e.localExtra = zt::UnixExtra(id, kAtime, 0x7FFFFFF0u, uid, gid);
  return e;
}

zt::Entry UnixLink(const std::string& name, const std::string& target, const std::string& extraTarget) {
  zt::Entry e = zt::SymlinkEntry(name, target);
  e.localExtra = zt::UnixExtra(0x000D, kAtime, kAtime, 0, 0, extraTarget);
  return e;
}

class UnixAttrE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    oldMask_ = umask(022);
    chmod(t.path().c_str(), 0755);
  }
  void TearDown() override { umask(oldMask_); }

  // Extracts `archive` into a fresh directory `out` given as an argument,
  // with the options; the working directory is elsewhere.
  zt::RunResult Extract(const zt::Archive& archive, const std::string& out, std::vector<std::string> options) {
    std::string zip = t.Write("zips/" + out + ".zip", zt::BuildZip(archive));
    t.Mkdir(out);
    t.Mkdir("cwd");
    options.push_back(t / out + "/");
    return RunOn(zip, options, t / "cwd");
  }

  zt::TempDir t;
  mode_t oldMask_ = 022;
};

TEST_F(UnixAttrE2E, ModesAndSpecialBits) {
  umask(027);  // files are created 0640 before their mode is restored
  zt::Archive a;
  a.entries.push_back(UnixFile("x755", 0100755, 0x000D));
  a.entries.push_back(UnixFile("suid", 0104755, 0x5855));
  a.entries.push_back(UnixFile("p700", 0100700, 0x5855));
  const struct {
    const char* out;
    std::vector<std::string> options;
    mode_t x755, suid, p700;
  } runs[] = {
      {"plain", {}, 0755, 0755, 0700},
      {"perm", {"-permission"}, 0755, 04755, 0700},
      {"perm644", {"-permission=644"}, 0755, 04755, 0744},
      {"noext644", {"-permission=644", "-noextended"}, 0644, 0644, 0644},  // created 0640 OR 0644
      {"noext", {"-noextended"}, 0640, 0640, 0640},
      {"minusperm", {"--permission=777"}, 0755, 0755, 0700},
  };
  // The same for whoever runs it: setuid on one's own file is kept with
  // -permission. Root runs the table a second time as an ordinary user.
  const std::string zip = t.Write("zips/modes.zip", zt::BuildZip(a));
  chmod((t / "zips").c_str(), 0755);
  const std::string program = zt::ReachableCopy(t, e2e::kVusfx, "bin/vusfx");
  for (const bool ordinary : {false, true}) {
    if (ordinary && geteuid() != 0) break;  // already ordinary: the first pass was that
    for (const auto& r : runs) {
      const std::string out = std::string(ordinary ? "user-" : "") + r.out;
      SCOPED_TRACE(out);
      t.Mkdir(out, 0777);
      chmod((t / out).c_str(), 0777);
      std::vector<std::string> argv{zip};
      argv.insert(argv.end(), r.options.begin(), r.options.end());
      argv.push_back(t / out + "/");
      auto res = ordinary ? zt::RunAsOrdinaryUser(program, argv, "/") : zt::Run(program, argv, "/");
      ASSERT_EQ(res.status, 0) << Describe(res);
      EXPECT_EQ(t.Mode(out + "/x755"), r.x755);
      EXPECT_EQ(t.Mode(out + "/suid"), r.suid);
      EXPECT_EQ(t.Mode(out + "/p700"), r.p700);
      if (ordinary) {
        EXPECT_EQ(LStat(t / (out + "/suid")).st_uid, zt::kNobody);
      }
    }
  }
}

TEST_F(UnixAttrE2E, EntryMadeOnDosGetsNoChmod) {
  zt::Archive a;
  zt::Entry dos = zt::FileEntry("dos.txt", "from dos\r\n");
  dos.versionMadeBy = 0x0014;
  dos.externalAttr = 0x20;
  a.entries.push_back(dos);
  zt::Entry dosWithBlock = dos;
  dosWithBlock.name = "dos2.txt";
  dosWithBlock.localExtra = zt::UnixExtra(0x5855, kAtime, kAtime, 0, 0);
  a.entries.push_back(dosWithBlock);
  umask(077);
  auto r = Extract(a, "out", {"-permission"});
  umask(022);
  ASSERT_EQ(r.status, 0) << Describe(r);
  // Created 0644 less the creation mask, and left so.
  EXPECT_EQ(t.Mode("out/dos.txt"), 0600u);
  EXPECT_EQ(t.Mode("out/dos2.txt"), 0600u);
}

TEST_F(UnixAttrE2E, SymbolicLinks) {
  zt::Archive a;
  a.entries.push_back(UnixFile("target.txt", 0100644));
  a.entries.push_back(UnixLink("link", "target.txt", "target.txt"));
  a.entries.push_back(UnixLink("long1023", std::string(1023, 'a'), std::string(1023, 'a')));
  a.entries.push_back(UnixLink("long1024", std::string(1024, 'b'), std::string(1024, 'b')));
  // An extended-timestamp block first: no record, so a small file holding the target.
  zt::Entry ut = zt::SymlinkEntry("utfirst", "target.txt");
  ut.localExtra =
      zt::ExtraBlock(0x5455, std::string("\x01\0\0\0\x40", 5)) + zt::UnixExtra(0x000D, 1, 1, 0, 0, "target.txt");
  a.entries.push_back(ut);

  t.Write("out/link", "an existing regular file\n");
  t.Mkdir("out");
  std::string zip = t.Write("zips/links.zip", zt::BuildZip(a));
  t.Mkdir("cwd");
  auto r = RunOn(zip, {"-overwrite", t / "out" + "/"}, t / "cwd");
  ASSERT_EQ(r.status, 0) << Describe(r);

  EXPECT_TRUE(t.IsSymlink("out/link")) << t.Listing();
  EXPECT_EQ(t.ReadLink("out/link"), "target.txt");
  EXPECT_EQ(t.Read("out/link"), "data\n");  // through the link: the target is untouched
  EXPECT_EQ(t.Mode("out/target.txt"), 0644u);
  EXPECT_TRUE(t.IsSymlink("out/long1023"));
  EXPECT_EQ(t.ReadLink("out/long1023"), std::string(1023, 'a'));
  EXPECT_FALSE(t.IsSymlink("out/long1024"));
  EXPECT_EQ(t.Read("out/long1024"), std::string(1024, 'b'));
  EXPECT_FALSE(t.IsSymlink("out/utfirst"));
  EXPECT_EQ(t.Read("out/utfirst"), "target.txt");
}

TEST_F(UnixAttrE2E, HardLinkToAnEarlierEntryInTheOutputDirectory) {
  zt::Archive a;
  a.entries.push_back(UnixFile("orig.txt", 0100644, 0x5855, 0, 0, "original\n"));
  zt::Entry h = zt::FileEntry("hard.txt", "");
  h.externalAttr = (0100644u << 16) | 0x800;
  h.localExtra = zt::UnixExtra(0x000D, kAtime, kAtime, 0, 0, "orig.txt");
  a.entries.push_back(h);
  // The same name in the working directory must not be the one linked.
  t.Write("cwd/orig.txt", "decoy in the working directory\n");
  auto r = Extract(a, "out", {});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const struct stat orig = LStat(t / "out/orig.txt"), hard = LStat(t / "out/hard.txt");
  EXPECT_EQ(orig.st_ino, hard.st_ino);
  EXPECT_EQ(orig.st_nlink, 2u);
  EXPECT_EQ(t.Read("out/hard.txt"), "original\n");
  EXPECT_EQ(t.Read("cwd/orig.txt"), "decoy in the working directory\n");
}

TEST_F(UnixAttrE2E, NamedPipeNeedsARecord) {
  zt::Archive a;
  zt::Entry withRecord = UnixFile("fifo", 0010640, 0x5855, 0, 0, "");
  withRecord.externalAttr = 0010640u << 16;
  a.entries.push_back(withRecord);
  zt::Entry without = withRecord;
  without.name = "nofifo";
  without.localExtra.clear();
  a.entries.push_back(without);
  auto r = Extract(a, "out", {});
  // Without a record nothing can be made: a warning, the run goes on.
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.err, "VUZIP: (W1) Warning! can't create: " + t / "out/nofifo" + "\n") << Describe(r);
  EXPECT_TRUE(t.IsFifo("out/fifo")) << t.Listing() << Describe(r);
  EXPECT_EQ(t.Mode("out/fifo"), 0640u);
  EXPECT_FALSE(t.Exists("out/nofifo")) << t.Listing();
}

TEST_F(UnixAttrE2E, TimesOption) {
  zt::Archive a;
  a.entries.push_back(UnixFile("with", 0100644));
  zt::Entry without = UnixFile("without", 0100644);
  without.localExtra.clear();
  a.entries.push_back(without);
  const time_t dos = e2e::DosToUnix(kDos);
  const struct {
    const char* out;
    std::vector<std::string> options;
    bool atimeArchived, mtimeArchived;
  } runs[] = {
      {"none", {}, false, false},
      {"modify", {"-times=modify"}, false, true},
      {"access", {"-times=access"}, true, false},
      {"all", {"-times=all"}, true, true},
  };
  for (const auto& run : runs) {
    const time_t before = time(nullptr);
    auto r = Extract(a, run.out, run.options);
    ASSERT_EQ(r.status, 0) << run.out << "\n" << Describe(r);
    for (const char* name : {"with", "without"}) {
      const struct stat st = LStat(t / (std::string(run.out) + "/" + name));
      const bool record = std::string(name) == "with";
      if (run.mtimeArchived)
        EXPECT_EQ(st.st_mtime, dos) << run.out << " " << name;  // the DOS stamp, not the record's
      else
        EXPECT_GE(st.st_mtime, before) << run.out << " " << name;
      if (run.atimeArchived)
        EXPECT_EQ(st.st_atime, record ? static_cast<time_t>(kAtime) : dos) << run.out << " " << name;
      else
        EXPECT_GE(st.st_atime, before) << run.out << " " << name;
    }
  }
}

TEST_F(UnixAttrE2E, OwnerAndGroupAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  zt::Archive a;
  a.entries.push_back(UnixFile("owned", 0100644, 0x5855, 4242, 4343));
  a.entries.push_back(UnixLink("link", "owned", "owned"));
  a.entries.back().localExtra = zt::UnixExtra(0x000D, kAtime, kAtime, 4242, 4343, "owned");
  auto r = Extract(a, "all", {"-id=all"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(LStat(t / "all/owned").st_uid, 4242u);
  EXPECT_EQ(LStat(t / "all/owned").st_gid, 4343u);
  EXPECT_EQ(LStat(t / "all/link").st_uid, 4242u);  // the link itself

  r = Extract(a, "user", {"-id=userid"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(LStat(t / "user/owned").st_uid, 4242u);
  EXPECT_EQ(LStat(t / "user/owned").st_gid, getegid());

  r = Extract(a, "none", {});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(LStat(t / "none/owned").st_uid, 0u);
}

// The program run by an unprivileged user: ids are taken only when the
// record's owner is that user.
TEST_F(UnixAttrE2E, OwnerAndGroupAsAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  constexpr gid_t kExtra = 4343;
  zt::Archive a;
  a.entries.push_back(UnixFile("mine", 0100640, 0x5855, kNobody, kExtra));
  a.entries.push_back(UnixFile("theirs", 0100640, 0x5855, 4242, kExtra));
  a.entries.push_back(UnixFile("suid", 0104750, 0x5855, kNobody, kNogroup));
  std::string zip = t.Write("zips/ids.zip", zt::BuildZip(a));
  chmod((t / "zips").c_str(), 0755);
  // A copy of the program that the unprivileged user can reach.
  std::string bin = t.Write("bin/vusfx", zt::ReadFile(e2e::kVusfx), 0755);
  chmod((t / "bin").c_str(), 0755);

  for (const char* out : {"plain", "ids"}) {
    t.Mkdir(out, 0777);
    chmod((t / out).c_str(), 0777);
  }
  // Nobody, with one supplementary group the record names.
  auto r1 = zt::RunAsOrdinaryUser(bin, {zip, "-permission", t / "plain" + "/"}, "/", 20000, {kExtra});
  ASSERT_EQ(r1.status, 0) << Describe(r1);
  EXPECT_EQ(r1.err, "");
  auto r2 = zt::RunAsOrdinaryUser(bin, {zip, "-id=all", t / "ids" + "/"}, "/", 20000, {kExtra});
  ASSERT_EQ(r2.status, 0) << Describe(r2);
  EXPECT_EQ(r2.err, "");

  for (const char* name : {"plain/mine", "plain/theirs", "ids/theirs"}) {
    EXPECT_EQ(LStat(t / name).st_uid, kNobody) << name;
    EXPECT_EQ(LStat(t / name).st_gid, kNogroup) << name;
  }
  EXPECT_EQ(LStat(t / "ids/mine").st_uid, kNobody);
  EXPECT_EQ(LStat(t / "ids/mine").st_gid, kExtra);
  EXPECT_EQ(t.Mode("plain/suid"), 04750u);  // the user's own file keeps setuid with -permission
  EXPECT_EQ(t.Mode("ids/suid"), 0750u);
}

}  // namespace
