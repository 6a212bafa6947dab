// The Unix extra field reader, owner/mode/time restoration and the attribute
// word of files on disk, called directly.
#include "system/unixattr.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/ordinary_user.h"
#include "support/zipwriter.h"
#include "system/pathcalls.h"

namespace {

using zt::kNobody;
using zt::kNogroup;

// The policy each test starts from: the option defaults, the archived mode
// restored, nothing else.
MetadataPolicy DefaultPolicy() {
  // The option defaults every test starts from: extended attributes on and the file-type mask
  // 0x1C12. The tests below change single fields from there, and the fixture rebuilds the policy
  // for each test.
  MetadataPolicy p;
  p.ExtendedAttrs = 1;
  p.FileTypeMask = 0x1C12;
  return p;
}

// Frees records through sysFreeExtdAttr, so a record is released even when an ASSERT leaves the
// test early.
struct RecordDeleter {
  void operator()(tExtdAttr* r) const { sysFreeExtdAttr(r); }
};
using Record = std::unique_ptr<tExtdAttr, RecordDeleter>;

// The field is copied into a buffer of exactly its size, so that any read
// past its end is caught by AddressSanitizer.
Record Parse(const std::string& field, uint32_t attributes) {
  // An empty field is handed over as a null pointer rather than the data pointer of an empty
  // vector. The length is cut to unsigned short, and every field built here is far below 65535
  // bytes.
  std::vector<char> exact(field.begin(), field.end());
  return Record(sysGetExtraLen(nullptr, exact.empty() ? nullptr : exact.data(),
                               static_cast<unsigned short>(exact.size()), attributes));
}

// A record as sysGetExtraLen makes it, from a 0x5855 block.
Record UxRecord(uint32_t mode, uint16_t uid, uint16_t gid, uint32_t atime = 1000000000, uint32_t mtime = 1000000000) {
  // The mode travels in the high 16 bits of the attribute word. For example, 0100644 << 16 gives
  // 0x81A40000, whose low half is zero.
  return Parse(zt::UnixExtra(0x5855, atime, mtime, uid, gid), mode << 16);
}

// Uses lstat, so a symbolic link is examined itself and never its target. A failed call is
// reported, and the zeroed stat is returned so the caller can go on.
struct stat LStat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}
// Keeps the permission bits together with setuid, setgid and sticky, and drops the file-type bits.
mode_t Perm(const std::string& path) { return LStat(path).st_mode & 07777; }

// Each test gets a fresh temporary directory, a fixed umask and an empty hard-link list.
class UnixAttr : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed umask of 022 makes the modes of newly made files predictable. The previous umask is
    // kept and restored in TearDown.
    umask_ = umask(022);
    // Reachable by the unprivileged user of the forked cases.
    chmod(t.path().c_str(), 0777);
    // The hard-link list is kept between calls, so it is emptied here. Otherwise an inode seen by
    // an earlier test could make a first name look like a second link.
    HardLinkListClear();
  }
  void TearDown() override {
    umask(umask_);
    HardLinkListClear();
  }
  // Every file holds the four bytes "data". The tests that need an exact starting mode chmod the
  // file again afterwards.
  std::string File(const std::string& rel, mode_t mode = 0644) { return t.Write(rel, "data", mode); }

  MetadataPolicy policy = DefaultPolicy();
  zt::TempDir t;
  mode_t umask_ = 022;
};

// --- Reading the extra field ------------------------------------------------

TEST_F(UnixAttr, ExtraFieldWithoutUsableFirstBlockGivesNoRecord) {
  // A valid 0x5855 block, put after a foreign block to show that only the first block of the field
  // is considered.
  const std::string ux = zt::UnixExtra(0x5855, 1, 2, 3, 4);
  const struct {
    const char* what;
    std::string field;
  } cases[] = {
      {"empty", ""},
      {"other id first", zt::ExtraBlock(0x5455, std::string("\x03\1\0\0\0\2\0\0\0", 9)) + ux},
      {"size below 12", zt::ExtraBlock(0x5855, std::string(8, '\1'))},
      {"size claims 12, field cut short", ux.substr(0, 12)},
      {"only a header", ux.substr(0, 4)},
      {"one byte", "U"},
  };
  // Every malformed or truncated field yields no record, and the exact-size buffer catches any
  // read past the end.
  for (const auto& c : cases) EXPECT_EQ(Parse(c.field, 0100644u << 16), nullptr) << c.what;
  // A null field of zero length also yields no record.
  EXPECT_EQ(sysGetExtraLen(nullptr, nullptr, 0, 0100644u << 16), nullptr);
}

// Both block ids, 0x5855 and 0x000D, give the same times and ids.
TEST_F(UnixAttr, ExtraFieldTimesAndIds) {
  for (uint16_t id : {0x5855, 0x000D}) {
    // The access time 0xF0000001 lies above the signed 32-bit range. The attribute word, including
    // its low bit 0x80, must come back unchanged.
    Record r = Parse(zt::UnixExtra(id, 0xF0000001u, 0x12345678u, 501, 20), 0100755u << 16 | 0x80);
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ(r->Attributes, 0100755u << 16 | 0x80);
    // The access time is compared through a uint32_t cast, so that a wider stored type still
    // matches.
    EXPECT_EQ(static_cast<uint32_t>(r->AccessTime), 0xF0000001u);
    EXPECT_EQ(r->ModifyTime, 0x12345678);
    EXPECT_EQ(r->Uid, 501u);
    EXPECT_EQ(r->Gid, 20u);
    // Without trailing data the record has no link targets and no device or inode numbers.
    EXPECT_EQ(r->SymLinkTarget, nullptr);
    EXPECT_EQ(r->HardLinkTarget, nullptr);
    EXPECT_EQ(r->Device, 0u);
    EXPECT_EQ(r->Inode, 0u);
  }
}

// A target is kept only from a 0x000D block whose attribute word says symlink or hard link, and
// only for lengths from 1 to 1023. A length of 0 or 1024 keeps nothing.
TEST_F(UnixAttr, LinkTargets) {
  enum Kept { kNone, kSymbolic, kHard };
  // The hard-link word is a regular-file mode with 0x800 in the low half, the same bit
  // sysGetFileAttributes sets on a file's second name.
  const uint32_t symlinkWord = 0120777u << 16, hardWord = (0100644u << 16) | 0x800;
  const struct {
    uint16_t id;
    uint32_t attributes;
    size_t length;
    Kept kept;
  } cases[] = {
      {0x000D, symlinkWord, 1, kSymbolic}, {0x000D, symlinkWord, 1023, kSymbolic}, {0x000D, symlinkWord, 1024, kNone},
      {0x000D, symlinkWord, 0, kNone},     {0x000D, hardWord, 7, kHard},           {0x000D, hardWord, 1023, kHard},
      {0x000D, hardWord, 1024, kNone},     {0x5855, symlinkWord, 10, kNone},  // the Info-ZIP block carries no target
      {0x000D, 0100644u << 16, 10, kNone},                                    // a regular file's tail is no target
  };
  for (const auto& c : cases) {
    std::string target(c.length, 'x');
    // Distinct first and last characters make a shifted or shortened copy fail the string
    // comparison.
    if (c.length) target.front() = 'A', target.back() = 'Z';
    Record r = Parse(zt::UnixExtra(c.id, 1, 2, 3, 4, target), c.attributes);
    ASSERT_NE(r, nullptr);
    const char* expectSym = c.kept == kSymbolic ? target.c_str() : nullptr;
    const char* expectHard = c.kept == kHard ? target.c_str() : nullptr;
    // Each of the two pointers is compared as a string when a target is expected, and must be null
    // otherwise.
    for (auto [got, want] : {std::pair{r->SymLinkTarget, expectSym}, std::pair{r->HardLinkTarget, expectHard}}) {
      if (want)
        EXPECT_STREQ(got, want) << c.length;
      else
        EXPECT_EQ(got, nullptr) << c.id << " " << c.length;
    }
  }
}

// The trailing data of character (0020644) and block (0060644) device entries holds the major and
// then the minor number, four little-endian bytes each.
TEST_F(UnixAttr, DeviceNumbersNeverReadPastTheField) {
  const std::string full = std::string("\x08\0\0\0", 4) + std::string("\x03\0\0\0", 4);
  const struct {
    size_t tailBytes;
    uint32_t major, minor;
  } cases[] = {
      {8, 8, 3}, {6, 8, 3}, {5, 8, 3}, {4, 8, 0}, {3, 0, 0},  // 19 bytes: too short for any number
  };
  // The rows show the rules. The major needs all four of its bytes. The minor is read from
  // whatever bytes of it are present: 6 or 5 tail bytes still give minor 3, while 4 give minor 0.
  for (uint32_t type : {0020644u, 0060644u}) {
    for (const auto& c : cases) {
      std::string tail = full.substr(0, c.tailBytes);
      if (c.tailBytes == 5) tail[4] = '\x03';
      Record r = Parse(zt::UnixExtra(0x000D, 1, 2, 3, 4, tail), type << 16);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->DevMajor, c.major) << c.tailBytes;
      EXPECT_EQ(r->DevMinor, c.minor) << c.tailBytes;
      // Device is makedev(major, minor) once the major could be read, and 0 when fewer than four
      // tail bytes remain.
      EXPECT_EQ(r->Device, c.tailBytes >= 4 ? static_cast<uint32_t>(makedev(c.major, c.minor)) : 0u);
      EXPECT_EQ(r->SymLinkTarget, nullptr);
    }
  }
  sysFreeExtdAttr(nullptr);  // no record: nothing to do
}

// --- Owner and mode ---------------------------------------------------------

TEST_F(UnixAttr, ModeAndSpecialBitsForRootAndAnOrdinaryUser) {
  // Each row gives the entry's mode, the PERMISSION option and its value, the extended option, and
  // the file's mode before and after. A row marked rootOnly is run only by root.
  const struct {
    const char* what;
    uint32_t entryMode;
    bool permissionGiven;
    uint32_t permissionMode;
    bool extended;
    mode_t created, expected;
    bool rootOnly;
  } cases[] = {
      {"plain mode", 0100755, false, 0, true, 0644, 0755, false},
      {"setuid dropped without PERMISSION", 0104755, false, 0, true, 0644, 0755, false},
      {"setuid kept with PERMISSION", 0104755, true, 0, true, 0644, 04755, false},
      {"setgid and sticky kept with PERMISSION as root", 0107755, true, 0, true, 0644, 07755, true},
      {"all special bits dropped without", 0107755, false, 0, true, 0644, 0755, false},
      {"PERMISSION value ORed into the archived mode", 0100600, true, 0644, true, 0600, 0644, false},
      {"NOEXTENDED: created mode OR the value", 0100700, true, 0644, false, 0600, 0644, false},
      {"NOEXTENDED keeps the created mode without a value", 0100755, true, 0, false, 0600, 0600, false},
      {"NOEXTENDED alone keeps the created mode", 0100755, false, 0, false, 0640, 0640, false},
      {"-PERMISSION value is not applied", 0100600, false, 0755, true, 0644, 0600, false},
      {"entry made on DOS: no chmod", 0, true, 0755, true, 0640, 0640, false},
  };
  // Rows such as "PERMISSION value ORed into the archived mode" work out as 0600 | 0644 = 0644.
  // The NOEXTENDED rows OR the value into the created mode instead: 0600 | 0644 = 0644.
  const bool root = geteuid() == 0;
  // Root runs every row itself, then the rows that hold for anyone again as
  // an ordinary user on that user's own file; an ordinary user runs those.
  for (const bool ordinary : {false, true}) {
    // A non-root run makes only the first pass, as itself, and that pass skips the rows meant for
    // root.
    if (ordinary && !root) break;
    for (const auto& c : cases) {
      if (c.rootOnly && (ordinary || !root)) continue;
      SCOPED_TRACE(std::string(c.what) + (ordinary ? " (ordinary user)" : ""));
      policy.PermissionGiven = c.permissionGiven;
      policy.PermissionMode = c.permissionMode;
      policy.ExtendedAttrs = c.extended;
      std::string f = File("f", c.created);
      // Sets the exact starting mode, whatever mode File left after the umask.
      ASSERT_EQ(chmod(f.c_str(), c.created), 0);
      if (ordinary) {
        // Gives the file to the unprivileged user, so the forked child owns it and may change its
        // mode.
        ASSERT_EQ(chown(f.c_str(), kNobody, kNogroup), 0);
      }
      // The record is built inside the lambda, so a forked child builds its own.
      auto apply = [&] {
        Record r = UxRecord(c.entryMode, 0, 0);
        return SetExtdAttr(policy, f.c_str(), c.entryMode, r.get());
      };
      EXPECT_EQ(ordinary ? zt::AsOrdinaryUser(apply) : apply(), 0);
      // An entry mode of 0, as for a DOS entry, leaves the created mode in place even with a
      // PERMISSION value.
      EXPECT_EQ(Perm(f), c.expected);
    }
  }
}

TEST_F(UnixAttr, WithoutRecordOnlyDirectoriesAreTreated) {
  // With no record a regular file is left alone and the call returns 1. sysSetFileAttributes
  // returns 0 in either case.
  std::string f = File("f", 0600);
  chmod(f.c_str(), 0600);
  EXPECT_EQ(SetExtdAttr(policy, f.c_str(), 0100755, nullptr), 1);
  EXPECT_EQ(Perm(f), 0600u);
  EXPECT_EQ(sysSetFileAttributes(policy, f.c_str(), 0100755u << 16, nullptr), 0);  // 0 whatever happened
  EXPECT_EQ(Perm(f), 0600u);

  std::string d = t.Mkdir("d", 0755);
  // A directory takes the entry's mode even without a record: 040700 becomes 0700.
  EXPECT_EQ(SetExtdAttr(policy, d.c_str(), 040700, nullptr), 0);
  EXPECT_EQ(Perm(d), 0700u);
  // Sticky on a directory needs PERMISSION.
  EXPECT_EQ(sysSetFileAttributes(policy, d.c_str(), (041777u << 16) | 0x10, nullptr), 0);
  EXPECT_EQ(Perm(d), 0777u);
  policy.PermissionGiven = 1;
  EXPECT_EQ(SetExtdAttr(policy, d.c_str(), 041777, nullptr), 0);
  EXPECT_EQ(Perm(d), 01777u);

  // A missing path returns 1, with or without a record.
  EXPECT_EQ(SetExtdAttr(policy, t.Path("missing").c_str(), 040755, nullptr), 1);
  Record r = UxRecord(0100644, 0, 0);
  EXPECT_EQ(SetExtdAttr(policy, t.Path("missing").c_str(), 0100644, r.get()), 1);
}

TEST_F(UnixAttr, NothingIsDoneThroughASymbolicLink) {
  std::string target = File("target", 0600);
  chmod(target.c_str(), 0600);
  std::string link = t.Path("link");
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  const struct stat before = LStat(target);

  // Both ids are asked for and PERMISSION is given, so that any change reaching the target would
  // show.
  policy.IdMask = 3;
  policy.PermissionGiven = 1;
  // A link entry, and a regular entry whose name turned out to be a link on disk.
  for (uint32_t mode : {0120777u, 0100777u, 0104777u}) {
    Record r = UxRecord(mode, 4242, 4343);
    EXPECT_EQ(SetExtdAttr(policy, link.c_str(), mode, r.get()), 0);
    EXPECT_EQ(Perm(target), 0600u) << std::oct << mode;
    const struct stat after = LStat(target);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (geteuid() == 0) {
      // The link itself changed owner (lchown).
      EXPECT_EQ(LStat(link).st_uid, 4242u);
      EXPECT_EQ(LStat(link).st_gid, 4343u);
      // Gives the link back to root, so the next mode starts from the same owner.
      ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
    }
  }
  // A dangling link is examined, not followed.
  std::string dangling = t.Path("dangling");
  ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
  Record r = UxRecord(0120777, 0, 0);
  EXPECT_EQ(SetExtdAttr(policy, dangling.c_str(), 0120777, r.get()), 0);
  // A dangling link is handled without being followed: nothing is created where it points.
  EXPECT_FALSE(t.Exists("nowhere"));
}

// Relative to a directory descriptor, or through the open file itself: the
// directory renamed and a link to elsewhere put in its place meanwhile, owner,
// mode and times still reach the file the descriptors stand for.
TEST_F(UnixAttr, DescriptorsReachTheFileWhateverItsPathIsNow) {
  t.Mkdir("d");
  t.Mkdir("elsewhere");
  std::string victim = t.Write("elsewhere/f", "victim", 0600);
  chmod(victim.c_str(), 0600);
  const struct stat before = LStat(victim);
  // An O_PATH descriptor of the directory. Names are looked up relative to it, whatever the
  // directory's path becomes later.
  const int dirFd = open(t.Path("d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  const int fd = openat(dirFd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // "p" is created and closed at once, so later calls can reach it only by name relative to dirFd.
  const int other = openat(dirFd, "p", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  close(other);
  // The directory is moved away and a link to elsewhere takes its name. A lookup by the full path
  // of "d/p" would now end at the victim file.
  ASSERT_EQ(rename(t.Path("d").c_str(), t.Path("d.moved").c_str()), 0);
  ASSERT_EQ(symlink(t.Path("elsewhere").c_str(), t.Path("d").c_str()), 0);
  ASSERT_EQ(symlink("f", t.Path("elsewhere/p").c_str()), 0);  // where "p" would be found by the path

  policy.IdMask = 3;
  policy.TimesMask = 3;
  Record r = UxRecord(0100777, 4242, 4343, 1500000000u, 1500000000u);
  // "f" is reached through its open descriptor. "p" gets -1 and must be reached through dirFd.
  EXPECT_EQ(SetExtdAttrAt(policy, dirFd, "f", fd, 0100777, r.get()), 0);
  EXPECT_EQ(SetExtdAttrAt(policy, dirFd, "p", -1, 0100751, r.get()), 0);
  const uint32_t dos = zt::DosTime(2010, 1, 2, 3, 4, 6);
  // The times go the same two ways: the open file's handle for "f", and SYS_INVALID_HANDLE with
  // dirFd for "p".
  EXPECT_EQ(sysSetFileTimeAt(policy, dirFd, "f", SysFdHandle(fd), nullptr, nullptr, &dos, r.get()), 0);
  EXPECT_EQ(sysSetFileTimeAt(policy, dirFd, "p", SYS_INVALID_HANDLE, nullptr, nullptr, &dos, r.get()), 0);
  close(fd);
  close(dirFd);

  EXPECT_EQ(Perm(t.Path("d.moved/f")), 0777u);
  EXPECT_EQ(Perm(t.Path("d.moved/p")), 0751u);
  // With TimesMask 3 the access time comes from the record's 1500000000.
  EXPECT_EQ(LStat(t.Path("d.moved/f")).st_atime, 1500000000);
  EXPECT_EQ(LStat(t.Path("d.moved/p")).st_atime, 1500000000);
  if (geteuid() == 0) {
    EXPECT_EQ(LStat(t.Path("d.moved/f")).st_uid, 4242u);
    EXPECT_EQ(LStat(t.Path("d.moved/p")).st_gid, 4343u);
  }
  // The victim's mode, owner and times must be exactly as before.
  const struct stat after = LStat(victim);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_atime, before.st_atime);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
}

// The mode change by name: what the name holds is changed, a symbolic link
// never, nor what it points to; as root and as an ordinary user (who may
// change only his own).
TEST_F(UnixAttr, ModeByNameChangesNoLinkNorItsTarget) {
  t.Mkdir("d");
  chmod(t.Path("d").c_str(), 0777);
  const std::string target = File("d/target", 0600);
  chmod(target.c_str(), 0600);
  t.Mkdir("d/sub");
  chmod(t.Path("d/sub").c_str(), 0700);
  ASSERT_EQ(symlink("target", t.Path("d/link").c_str()), 0);
  ASSERT_EQ(symlink("sub", t.Path("d/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", t.Path("d/dangling").c_str()), 0);
  // Each row gives a name inside "d", the expected result of sysChmodNotLink (0 when it changed
  // the mode, 1 otherwise), and the object that must now hold 0751.
  struct Case {
    const char* name;
    int result;
    const char* changed;  // the object whose mode must now be 0751, or null
  } cases[] = {
      {"target", 0, "d/target"}, {"sub", 0, "d/sub"},      {"link", 1, nullptr},
      {"dirlink", 1, nullptr},   {"dangling", 1, nullptr}, {"missing", 1, nullptr},
  };
  for (bool ordinary : {false, true}) {
    for (const Case& c : cases) {
      // Both modes are reset before each row, so a change made by an earlier row cannot pass for
      // this one.
      chmod(target.c_str(), 0600);
      chmod(t.Path("d/sub").c_str(), 0700);
      auto body = [&] {
        const int dirFd = open(t.Path("d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // A failed open returns 90, outside the 0 and 1 the call returns, so it shows as a
        // mismatch.
        if (dirFd < 0) return 90;
        const int r = sysChmodNotLink(dirFd, c.name, 0751);
        close(dirFd);
        return r;
      };
      // An ordinary user owns nothing here: every change is refused.
      const int got = ordinary ? zt::AsOrdinaryUser(body) : body();
      // When the process cannot become the unprivileged user, the rest of the test is skipped.
      if (got == zt::kCouldNotDropRoot) GTEST_SKIP() << "cannot become an ordinary user";
      EXPECT_EQ(got, ordinary ? 1 : c.result) << c.name << (ordinary ? " as an ordinary user" : "");
      // Only a root call on "target" or "sub" changes anything. Links, dangling links and missing
      // names never do.
      const bool changes = c.changed != nullptr && !ordinary;
      EXPECT_EQ(Perm(target), changes && std::strcmp(c.changed, "d/target") == 0 ? 0751u : 0600u) << c.name;
      EXPECT_EQ(Perm(t.Path("d/sub")), changes && std::strcmp(c.changed, "d/sub") == 0 ? 0751u : 0700u) << c.name;
      // The link must still be a link afterwards, neither replaced nor resolved.
      EXPECT_TRUE(S_ISLNK(LStat(t.Path("d/link")).st_mode));
    }
  }
  // The dangling link was not followed, so nothing was created where it points.
  EXPECT_FALSE(t.Exists("d/nowhere"));
}

// A mode already in place is not set again, unless the owner changed first:
// the change of owner clears the set-id bits, which must then come back.
TEST_F(UnixAttr, ASetIdModeIsSetAgainAfterTheOwnerChanged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  policy.IdMask = 3;
  policy.PermissionGiven = 1;
  for (uint32_t mode : {0104755u, 0102755u, 0106755u}) {
    const std::string f = File("setid", 0644);
    // Root owns the file first, so the later change of owner to 4242 is a real change.
    ASSERT_EQ(chown(f.c_str(), 0, 0), 0);
    // The mode is already in place, so only the owner change, which clears the set-id bits, makes
    // setting it again necessary.
    ASSERT_EQ(chmod(f.c_str(), mode & 07777), 0);  // the mode the entry asks for, in place already
    Record r = UxRecord(mode, 4242, 4343);
    EXPECT_EQ(SetExtdAttr(policy, f.c_str(), mode, r.get()), 0);
    EXPECT_EQ(LStat(f).st_uid, 4242u);
    EXPECT_EQ(Perm(f), mode & 07777) << std::oct << mode;
    // Removed, so the next mode starts from a new file.
    ASSERT_EQ(unlink(f.c_str()), 0);
  }
}

TEST_F(UnixAttr, OwnerAndGroupAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const struct {
    uint32_t idMask;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {0, 0, 0},
      {3, 4242, 4343},
      {1, 4242, getegid()},  // USERID only: the group becomes root's effective group
      {2, 0, 4343},          // GROUPID only: the owner becomes root
  };
  for (const auto& c : cases) {
    // IdMask bit 1 restores the owner and bit 2 the group, as the rows show.
    policy.IdMask = c.idMask;
    std::string f = File("f");
    // The record always asks for 4242:4343. The mask decides which of the two is taken.
    Record r = UxRecord(0100644, 4242, 4343);
    EXPECT_EQ(SetExtdAttr(policy, f.c_str(), 0100644, r.get()), 0);
    EXPECT_EQ(LStat(f).st_uid, c.uid) << c.idMask;
    EXPECT_EQ(LStat(f).st_gid, c.gid) << c.idMask;
  }
}

TEST_F(UnixAttr, OwnerAndSpecialBitsAsAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // kExtra is passed in the group list handed to AsOrdinaryUser.
  constexpr gid_t kExtra = 4343;  // a group nobody belongs to in the child
  const struct {
    const char* what;
    uint32_t idMask, permissionGiven;
    uid_t recordUid;
    gid_t recordGid;
    uint32_t mode;
    gid_t expectedGid;
    mode_t expectedPerm;
  } cases[] = {
      {"ids match: group from the record", 3, 0, kNobody, kExtra, 0100640, kExtra, 0640},
      {"other owner: nothing changes", 3, 0, 4242, kExtra, 0100640, kNogroup, 0640},
      {"no ID option: nothing changes", 0, 0, kNobody, kExtra, 0100640, kNogroup, 0640},
      {"own file keeps setuid with PERMISSION", 0, 1, 4242, 4343, 0104750, kNogroup, 04750},
      {"setgid kept for the user's own group", 0, 1, 4242, 4343, 0102750, kNogroup, 02750},
      {"sticky dropped on a file", 0, 1, 4242, 4343, 0101750, kNogroup, 0750},
      {"setuid dropped without PERMISSION", 0, 0, kNobody, kNogroup, 0106750, kNogroup, 0750},
  };
  for (const auto& c : cases) {
    std::string f = File("f");
    ASSERT_EQ(chown(f.c_str(), kNobody, kNogroup), 0);
    policy.IdMask = c.idMask;
    policy.PermissionGiven = c.permissionGiven;
    // The child returns 1 when no record was made and 2 when SetExtdAttr failed, so a failure says
    // which step went wrong.
    int status = zt::AsOrdinaryUser(
        [&] {
          Record r = UxRecord(c.mode, static_cast<uint16_t>(c.recordUid), static_cast<uint16_t>(c.recordGid));
          if (!r) return 1;
          if (SetExtdAttr(policy, f.c_str(), c.mode, r.get()) != 0) return 2;
          return 0;
        },
        {kExtra});
    EXPECT_EQ(status, 0) << c.what;
    // The owner stays the unprivileged user in every row.
    EXPECT_EQ(LStat(f).st_uid, kNobody) << c.what;
    EXPECT_EQ(LStat(f).st_gid, c.expectedGid) << c.what;
    EXPECT_EQ(Perm(f), c.expectedPerm) << c.what;
  }
}

// --- Times ------------------------------------------------------------------

TEST_F(UnixAttr, TimesFollowTheTimesOption) {
  // The DOS stamp is read as local time, so the expected value comes from mktime with tm_isdst =
  // -1.
  const uint32_t dos = zt::DosTime(2001, 2, 3, 4, 5, 6);
  struct tm tm {};
  tm.tm_year = 101, tm.tm_mon = 1, tm.tm_mday = 3, tm.tm_hour = 4, tm.tm_min = 5, tm.tm_sec = 6, tm.tm_isdst = -1;
  const time_t dosTime = mktime(&tm);
  const time_t recordAccess = 1234567890;
  // Bit 1 of the mask archives the access time and bit 2 the modification time. A time that is not
  // archived becomes the current time.
  const struct {
    uint32_t mask;
    bool record;
    bool atimeArchived, mtimeArchived;
    time_t atime;
  } cases[] = {
      {0, true, false, false, 0},
      {1, true, true, false, recordAccess},
      {2, true, false, true, 0},
      {7, true, true, true, recordAccess},
      {1, false, true, false, dosTime},  // no record: the access time is the DOS
                                         // stamp too
      {3, false, true, true, dosTime},
  };
  for (const auto& c : cases) {
    policy.TimesMask = c.mask;
    std::string f = File("f");
    // Both times start at 100, so a time left untouched would fail the comparison with before.
    struct timespec old[2] = {{100, 0}, {100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), old, 0), 0);
    // The record's modification time of 999 must never be used.
    Record r = UxRecord(0100644, 0, 0, static_cast<uint32_t>(recordAccess), 999);
    const time_t before = time(nullptr);
    EXPECT_EQ(
        sysSetFileTime(policy, SYS_INVALID_HANDLE, f.c_str(), nullptr, nullptr, &dos, c.record ? r.get() : nullptr), 0);
    const struct stat st = LStat(f);
    if (c.atimeArchived)
      EXPECT_EQ(st.st_atime, c.atime) << c.mask;
    else
      EXPECT_GE(st.st_atime, before) << c.mask;
    if (c.mtimeArchived)
      EXPECT_EQ(st.st_mtime, dosTime) << c.mask;  // from the DOS stamp, never the record's
    else
      EXPECT_GE(st.st_mtime, before) << c.mask;
  }
  // A creation stamp sets both times.
  policy.TimesMask = 0;
  std::string f = File("g");
  // A creation stamp, the first pointer argument, sets both times even with TimesMask 0.
  EXPECT_EQ(sysSetFileTime(policy, SYS_INVALID_HANDLE, f.c_str(), &dos, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(LStat(f).st_mtime, dosTime);
  EXPECT_EQ(LStat(f).st_atime, dosTime);
  // A missing file returns 1.
  EXPECT_EQ(sysSetFileTime(policy, SYS_INVALID_HANDLE, t.Path("missing").c_str(), nullptr, nullptr, &dos, nullptr), 1);
}

TEST_F(UnixAttr, TimesAfter2038) {
  policy.TimesMask = 3;
  const uint32_t dos = zt::DosTime(2100, 6, 1, 12, 0, 0);
  // The access time is stored as an unsigned 32-bit value and must come back unchanged as
  // 4026531840.
  const uint32_t access = 0xF0000000u;  // 2097, past the signed 32-bit range
  std::string f = File("f");
  Record r = UxRecord(0100644, 0, 0, access, 0);
  EXPECT_EQ(sysSetFileTime(policy, SYS_INVALID_HANDLE, f.c_str(), nullptr, nullptr, &dos, r.get()), 0);
  const struct stat st = LStat(f);
  EXPECT_EQ(static_cast<long long>(st.st_atime), static_cast<long long>(access));
  // The modification time comes from the 2100 DOS stamp and must not wrap.
  EXPECT_GT(static_cast<long long>(st.st_mtime), 4102444800LL);  // after 2100-01-01
}

TEST_F(UnixAttr, TimesOfALinkAreTheLinksOwn) {
  policy.TimesMask = 3;
  std::string target = File("target");
  struct timespec old[2] = {{100, 0}, {100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), old, 0), 0);
  std::string link = t.Path("link");
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  const uint32_t dos = zt::DosTime(2001, 2, 3, 4, 5, 6);
  Record r = UxRecord(0120777, 0, 0, 1234567890, 0);
  // With the link's own name given, the link's times are set rather than its target's.
  EXPECT_EQ(sysSetFileTime(policy, SYS_INVALID_HANDLE, link.c_str(), nullptr, nullptr, &dos, r.get()), 0);
  // The target keeps the 100 it was given.
  EXPECT_EQ(LStat(target).st_mtime, 100);
  EXPECT_EQ(LStat(link).st_atime, 1234567890);
}

// --- Attribute words of files on disk ----------------------------------------

TEST_F(UnixAttr, AttributeWords) {
  std::string f = File("plain", 0640);
  chmod(f.c_str(), 0640);
  std::string d = t.Mkdir("dir", 0750);
  std::string hidden = File(".hidden");
  ASSERT_EQ(mkfifo(t.Path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink("plain", t.Path("link").c_str()), 0);

  uint32_t w = 0;
  ASSERT_EQ(sysGetFileAttributes(f.c_str(), &w, policy), 0);
  // A regular file gets its mode in the high half, 0x80 in the low half, and 0xC000 as well.
  EXPECT_EQ(w, (0100640u << 16) | 0x80 | 0xC000);
  ASSERT_EQ(sysGetFileAttributes(d.c_str(), &w, policy), 0);
  EXPECT_EQ(w, (040750u << 16) | 0x10 | 0xC000);
  ASSERT_EQ(sysGetFileAttributes(hidden.c_str(), &w, policy), 0);
  // A name starting with a dot adds 0x02.
  EXPECT_EQ(w & 0xFFFF, 0x80u | 0x02 | 0xC000);
  ASSERT_EQ(sysGetFileAttributes(t.Path("pipe").c_str(), &w, policy), 0);
  // A pipe gets 0x1000 and no 0x80.
  EXPECT_EQ(w & 0xFFFF, 0x1000u | 0xC000);
  // A missing path returns 1.
  EXPECT_EQ(sysGetFileAttributes(t.Path("missing").c_str(), &w, policy), 1);

  // A name reached through "./" is not hidden; only the last component counts.
  struct stat st = LStat(f);
  // SetFileAttr works from the stat it is handed. Only the last path component decides whether a
  // name counts as hidden.
  SetFileAttr((t.path() + "/./plain").c_str(), &w, &st, policy);
  EXPECT_EQ(w & ATTR_HIDDEN, 0u);

  // Symbolic links: flagged unless links are followed.
  st = LStat(t.Path("link"));
  SetFileAttr("link", &w, &st, policy);
  // A link gets 0x400 while LinksMask is 0.
  EXPECT_EQ(w & 0xFFFF, 0x400u | 0xC000);
  policy.LinksMask = 2;
  // With LinksMask 2 the link is not flagged, and only 0xC000 remains in the low half.
  SetFileAttr("link", &w, &st, policy);
  EXPECT_EQ(w & 0xFFFF, 0xC000u);

  // Excluding regular files strips 0x80 from directories and hidden files.
  policy.LinksMask = 0;
  // 0x1C92 is the default mask with 0x80 added. A hidden file then carries 0x02 but no 0x80.
  policy.FileTypeMask = 0x1C92;
  st = LStat(hidden);
  SetFileAttr(".hidden", &w, &st, policy);
  EXPECT_EQ(w & 0xFFFF, 0x02u | 0xC000);
  // sysMaskAttributes returns this word as it is, and sysCheckExtended(0) returns 1.
  EXPECT_EQ(sysMaskAttributes(0x12345678u), 0x12345678u);
  EXPECT_EQ(sysCheckExtended(0), 1);
}

TEST_F(UnixAttr, HardLinksAreRecognisedOnTheSecondName) {
  std::string a = File("a");
  std::string b = t.Path("b");
  ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
  const struct stat st = LStat(a);
  uint32_t w = 0;

  // The first name of a file with two links is registered in the hard-link list and is marked only
  // as regular.
  SetFileAttr("a", &w, &st, policy);
  EXPECT_EQ(w & (0x800 | 0x80), 0x80u);
  // The same inode and device seen again under another name adds 0x800.
  SetFileAttr("b", &w, &st, policy);
  EXPECT_EQ(w & (0x800 | 0x80), 0x880u);
  // FindHardLink returns 1 for an inode and device that are in the list. Both are cast to
  // uint32_t.
  EXPECT_EQ(FindHardLink(static_cast<uint32_t>(st.st_ino), static_cast<uint32_t>(st.st_dev)), 1);

  // Cleared: the next name is the first again.
  HardLinkListClear();
  EXPECT_EQ(FindHardLink(static_cast<uint32_t>(st.st_ino), static_cast<uint32_t>(st.st_dev)), 0);
  SetFileAttr("b", &w, &st, policy);
  EXPECT_EQ(w & 0x800, 0u);

  // Hard links not recognised at all with LINKS=HLINK.
  HardLinkListClear();
  // With LinksMask 1, neither name is marked as a hard link.
  policy.LinksMask = 1;
  SetFileAttr("a", &w, &st, policy);
  SetFileAttr("b", &w, &st, policy);
  EXPECT_EQ(w & 0x800, 0u);

  // With regular files excluded but hard links admitted, the first name is no
  // regular file either, and the second is a hard link only.
  HardLinkListClear();
  policy.LinksMask = 0;
  // The default mask with 0x800 removed and 0x80 added. Hard links are admitted and regular files
  // excluded.
  policy.FileTypeMask = (0x1C12 & ~0x800u) | 0x80;
  SetFileAttr("a", &w, &st, policy);
  EXPECT_EQ(w & 0x880, 0u);
  SetFileAttr("b", &w, &st, policy);
  EXPECT_EQ(w & 0x880, 0x800u);

  HardLinkListClear();
  // AddHardLink returns 0 when it registers an inode and 1 when the inode is already listed.
  EXPECT_EQ(AddHardLink("a", &st), 0);
  EXPECT_EQ(AddHardLink("b", &st), 1);
}

TEST_F(UnixAttr, DirectoriesAreNeverTakenForHardLinks) {
  // Making "d/sub" gives "d" a link count above one. "d" must still never be marked, even when it
  // is seen twice.
  std::string d = t.Mkdir("d/sub");
  uint32_t w = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(sysGetFileAttributes(t.Path("d").c_str(), &w, policy), 0);
    EXPECT_EQ(w & 0x800, 0u);
  }
}

TEST_F(UnixAttr, FinishingARecordChangesNothing) {
  std::string f = File("f", 0600);
  chmod(f.c_str(), 0600);
  Record r = UxRecord(0100755, 0, 0);
  // The result of sysFinishExtdAttr with a link record depends on errno at the time of the call,
  // so errno is set before each call.
  errno = 0;
  // A regular record leaves the mode at 0600 and returns 0.
  EXPECT_EQ(sysFinishExtdAttr(SYS_INVALID_HANDLE, f.c_str(), r.get()), 0);
  EXPECT_EQ(Perm(f), 0600u);
  Record l = UxRecord(0120777, 0, 0);
  errno = ENOENT;
  // A link record returns 1 while errno holds ENOENT.
  EXPECT_EQ(sysFinishExtdAttr(SYS_INVALID_HANDLE, f.c_str(), l.get()), 1);
  errno = 0;
  EXPECT_EQ(sysFinishExtdAttr(SYS_INVALID_HANDLE, f.c_str(), l.get()), 0);
  // No record returns 0.
  EXPECT_EQ(sysFinishExtdAttr(SYS_INVALID_HANDLE, f.c_str(), nullptr), 0);
}

}  // namespace
