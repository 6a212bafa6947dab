// Files, handles and paths: creation that never writes through links, links
// and pipes made in place of entries, transfers, full paths, name adjustment,
// case helpers and the fixed answers for DOS concepts.
#include "system/sysfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "options/options.h"
#include "support/cwd_guard.h"
#include "support/tempdir.h"
#include "system/pathcalls.h"
#include "system/unixattr.h"

namespace {

using zt::CwdGuard;

// Sets the process creation mask for the guard's lifetime and puts the previous one back on
// destruction, so one test's mode expectations cannot leak into the next. umask returns the old
// mask, which is why the member initializer can capture it in the same call.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(umask(m)) {}
  ~UmaskGuard() { umask(old_); }

 private:
  mode_t old_;
};

// Every test leaves the option fields it touches as it found them.
class SysFile : public ::testing::Test {
 protected:
  // Option is process-wide state that the code under test reads. Saving LinksMask and LowerCase
  // here and restoring them in TearDown keeps the tests independent of their order, even when a
  // test stops at a failed assertion.
  void SetUp() override {
    links_ = Option.LinksMask;
    lower_ = Option.LowerCase;
  }
  void TearDown() override {
    Option.LinksMask = links_;
    Option.LowerCase = lower_;
  }
  // Resolves links and relative parts, so the result can be compared with a path that the code
  // under test derives from the working directory. A failure is reported with the path that could
  // not be resolved.
  std::string Real(const std::string& p) {
    char buf[PATH_MAX];
    EXPECT_NE(realpath(p.c_str(), buf), nullptr) << p;
    return buf;
  }
  zt::TempDir tmp;

 private:
  uint32_t links_ = 0, lower_ = 0;
};

// Writes the whole string in one call and checks the status and also that the reported count
// equals the length. It returns the data so a caller can reuse it as the expected content.
std::string WriteAll(SYS_HANDLE h, const std::string& data) {
  uint32_t n = 0;
  EXPECT_EQ(sysWriteFile(h, data.data(), static_cast<uint32_t>(data.size()), &n), 0);
  EXPECT_EQ(n, data.size());
  return data;
}

// Uses lstat, not stat, so a link's own inode and link count are seen, which the link tests depend
// on. A failed call is recorded, and a zeroed record is returned.
struct stat Lstat(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

// With mask 027 the requested 0644 becomes 0644 & ~027 = 0640. The old file was mode 0600 and
// longer than the new data, so both the mode and the content "new" show that the file was created
// again rather than opened and overwritten in place.
TEST_F(SysFile, CreateReplacesAnExistingFileWithModeLessUmask) {
  UmaskGuard mask(027);
  std::string out = tmp.Write("out.txt", "old contents that are longer", 0600);
  SYS_HANDLE h = CreateFile(out.c_str(), SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, 0644);
  ASSERT_TRUE(SysIsRealHandle(h));
  WriteAll(h, "new");
  EXPECT_EQ(sysCloseFile(h), 0);
  EXPECT_EQ(tmp.Read("out.txt"), "new");
  EXPECT_EQ(tmp.Mode("out.txt"), 0640u);
}

// A new file is created with its final mode at once, which the kernel mostly
// leaves as it is. A default ACL in the directory overrides the creation mask
// and gives another mode: the file must still end with 0644 less the mask,
// its access ACL as a change of mode after the creation leaves it.
TEST_F(SysFile, CreateEndsWithTheMaskedModeUnderADefaultAcl) {
  // With mask 022 the expected mode is 0644 & ~022 = 0644. Under a default ACL the kernel uses the
  // ACL instead of this mask, so the code has to set the mode itself.
  UmaskGuard mask(022);
  tmp.Mkdir("acl");
  // A default ACL in the kernel's form: version 2, then tag, permissions and
  // id per entry: owner rwx, user 65534 rwx, group r-x, mask rwx, others none.
  auto entry = [](uint32_t tag, uint32_t perm, uint32_t id) {
    // Each value is emitted as four bytes, lowest byte first. Tag and permissions share the first
    // word, with the permissions shifted into the upper half.
    std::string e;
    for (uint32_t v : {tag | perm << 16, id})
      for (int i = 0; i < 4; ++i) e += static_cast<char>(v >> (8 * i));
    return e;
  };
  // The id stored for entries that name no particular user or group.
  const uint32_t none = 0xFFFFFFFFu;
  const std::string version("\x02\0\0\0", 4);
  const std::string defaults = version + entry(0x01, 7, none) + entry(0x02, 7, 65534) + entry(0x04, 5, none) +
                               entry(0x10, 7, none) + entry(0x20, 0, none);
  // The default ACL is set through its extended attribute directly. A file system that refuses it
  // skips the test rather than failing it.
  if (setxattr(tmp.Path("acl").c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0) != 0)
    GTEST_SKIP() << "no ACLs on this file system";
  SYS_HANDLE h = CreateFile(tmp.Path("acl/f").c_str(), SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, 0644);
  ASSERT_TRUE(SysIsRealHandle(h));
  EXPECT_EQ(sysCloseFile(h), 0);
  EXPECT_EQ(tmp.Mode("acl/f"), 0644u);
  char got[256];
  // The access ACL must show the mode change made after creation. Owner and others follow 0644
  // directly, while the group bits of the mode go to the mask entry, which becomes r. The named
  // user and group entries keep their stored permissions, limited by that mask.
  const ssize_t n = getxattr(tmp.Path("acl/f").c_str(), "system.posix_acl_access", got, sizeof got);
  ASSERT_GT(n, 0);
  // Owner rw, the named user rwx (limited by the mask), group r-x, mask r, others r.
  EXPECT_EQ(std::string(got, static_cast<size_t>(n)), version + entry(0x01, 6, none) + entry(0x02, 7, 65534) +
                                                          entry(0x04, 5, none) + entry(0x10, 4, none) +
                                                          entry(0x20, 4, none));
}

// Both names must end as fresh regular files with a single link. A symlink is replaced, not
// followed. A second hard link is separated from its partner, so the file outside and the name
// "shared" keep their old content.
TEST_F(SysFile, CreateNeverWritesThroughASymlinkOrAHardLink) {
  zt::TempDir outside;
  std::string secret = outside.Write("secret", "keep");
  ASSERT_EQ(symlink(secret.c_str(), tmp.Path("link").c_str()), 0);
  std::string shared = tmp.Write("shared", "shared data");
  ASSERT_EQ(link(shared.c_str(), tmp.Path("second").c_str()), 0);

  for (const char* name : {"link", "second"}) {
    SCOPED_TRACE(name);
    SYS_HANDLE h = CreateFile(tmp.Path(name).c_str(), SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, 0644);
    ASSERT_TRUE(SysIsRealHandle(h));
    WriteAll(h, "replaced");
    sysCloseFile(h);
    EXPECT_TRUE(tmp.IsFile(name));
    EXPECT_FALSE(tmp.IsSymlink(name));
    EXPECT_EQ(tmp.Read(name), "replaced");
    // A link count of 1 proves that the new file no longer shares its inode with "shared".
    EXPECT_EQ(Lstat(tmp.Path(name)).st_nlink, 1u);
  }
  EXPECT_EQ(outside.Read("secret"), "keep");
  EXPECT_EQ(tmp.Read("shared"), "shared data");
}

// errno is cleared first so a stale value cannot satisfy the error check. The directory and its
// content must survive, so nothing standing at the name is removed before the failure.
TEST_F(SysFile, CreateOverADirectoryFailsAndLeavesIt) {
  tmp.Mkdir("d");
  tmp.Write("d/inner", "x");
  errno = 0;
  EXPECT_EQ(CreateFile(tmp.Path("d").c_str(), SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, 0644), SYS_INVALID_HANDLE);
  EXPECT_NE(sysGetLastError(), 0);
  EXPECT_TRUE(tmp.IsDir("d"));
  EXPECT_EQ(tmp.Read("d/inner"), "x");
}

// SYS_CREATE_NONE opens only what exists. For a missing name it returns SYS_INVALID_HANDLE and
// must not create the file as a side effect.
TEST_F(SysFile, OpenExistingForReading) {
  std::string p = tmp.Write("in", "contents");
  SYS_HANDLE h = CreateFile(p.c_str(), SYS_ACCESS_READ, 0444, SYS_CREATE_NONE, 0);
  ASSERT_TRUE(SysIsRealHandle(h));
  char buf[32];
  uint32_t n = 0;
  EXPECT_EQ(sysReadFile(h, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(buf, n), "contents");
  sysCloseFile(h);
  EXPECT_EQ(CreateFile(tmp.Path("missing").c_str(), SYS_ACCESS_READ, 0444, SYS_CREATE_NONE, 0), SYS_INVALID_HANDLE);
  EXPECT_FALSE(tmp.Exists("missing"));
}

// The record's texts point at local buffers; they are cleared again before
// the record goes, as nothing here owns them.
struct Record {
  tExtdAttr rec;
  ~Record() { rec.SymLinkTarget = rec.HardLinkTarget = nullptr; }
};

// sysOpenFile makes each entry according to its attributes. Links and pipes are made in place and
// returned as pseudo-handles, device entries are refused, and anything else is opened as a file.
TEST_F(SysFile, OpenFileMakesLinksPipesAndFilesButNoDevices) {
  // The case names are relative, so the working directory is moved into the temporary directory
  // and restored when the guard goes.
  CwdGuard cwd(tmp.path());
  char symTarget[] = "target.txt";
  char hardTarget[] = "original";
  tmp.Write("original", "payload");

  struct Case {
    const char* name;
    uint32_t attributes;
    int record;  // 0 none, 1 plain, 2 symlink target, 3 hard-link target
    SYS_HANDLE expected;
    const char* exists;  // "link", "hard", "fifo", "file" or "" (nothing made)
  };
  // In this table, expected value 1 is not a handle constant. It marks rows where any real handle
  // is accepted. The "pipe-norec" row shows that a pipe needs a record: without one, nothing is
  // made.
  const Case cases[] = {
      {"sym", 0xA1FF0000u | ATTR_SYMLINK, 2, SYS_LINK_HANDLE, "link"},
      {"hard", 0x81A40000u | ATTR_HARDLINK, 3, SYS_LINK_HANDLE, "hard"},
      {"pipe", 0x11A40000u | ATTR_PIPE, 1, SYS_FIFO_HANDLE, "fifo"},
      {"pipe-norec", 0x11A40000u | ATTR_PIPE, 0, SYS_INVALID_HANDLE, ""},
      {"chardev", 0x21A40000u, 1, SYS_INVALID_HANDLE, ""},
      {"blockdev", 0x61A40000u, 1, SYS_INVALID_HANDLE, ""},
      // A symbolic-link entry without a target is written as a plain file.
      {"sym-notarget", 0xA1FF0000u | ATTR_SYMLINK, 1, 1, "file"},
      {"plain", 0x81A40000u | ATTR_NORMAL, 0, 1, "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Something already stands at every name: it is replaced or left.
    tmp.Write(c.name, "previous");
    Record r;
    r.rec.Attributes = c.attributes;
    if (c.record == 2) r.rec.SymLinkTarget = symTarget;
    if (c.record == 3) r.rec.HardLinkTarget = hardTarget;
    // The record pointer is null for rows whose record kind is 0, so the attributes arrive only
    // through the argument.
    SYS_HANDLE h = sysOpenFile(RunMetadataPolicy(), c.name, SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, c.attributes,
                               c.record != 0 ? &r.rec : nullptr);
    std::string kind = c.exists;
    // A real handle is opened on the new file and must be closed. Every other row must return
    // exactly the named pseudo-handle or the invalid handle.
    if (c.expected == 1) {
      EXPECT_TRUE(SysIsRealHandle(h));
      sysCloseFile(h);
    } else {
      EXPECT_EQ(h, c.expected);
    }
    if (kind == "link") {
      EXPECT_EQ(tmp.ReadLink(c.name), "target.txt");
    } else if (kind == "hard") {
      // A hard link must share the inode of "original" and show its payload in place of the
      // previous file.
      EXPECT_EQ(tmp.Read(c.name), "payload");
      EXPECT_EQ(Lstat(tmp.Path(c.name)).st_ino, Lstat(tmp.Path("original")).st_ino);
    } else if (kind == "fifo") {
      EXPECT_TRUE(tmp.IsFifo(c.name));
    } else if (kind == "file") {
      EXPECT_TRUE(tmp.IsFile(c.name));
      // The previous content is gone, so the name was replaced by a new, empty file.
      EXPECT_EQ(tmp.Read(c.name), "");
    } else {
      // Nothing was made, and the old content must remain: a refused entry does not remove what
      // stood at the name.
      EXPECT_EQ(tmp.Read(c.name), "previous");
    }
  }
}

// A write to a link handle succeeds and reports every byte taken, although nothing is stored.
// Reading or seeking a pseudo-handle fails. Closing a pseudo-handle or the invalid handle
// succeeds, but writing to the invalid handle fails and reports zero bytes.
TEST_F(SysFile, LinkAndPipeHandlesDropDataAndHaveNoStream) {
  uint32_t n = 0;
  EXPECT_EQ(sysWriteFile(SYS_LINK_HANDLE, "abc", 3, &n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(sysWriteFile(SYS_FIFO_HANDLE, "abc", 3, &n), 0);
  char buf[4];
  EXPECT_EQ(sysReadFile(SYS_LINK_HANDLE, buf, sizeof buf, &n), 1);
  EXPECT_EQ(n, 0u);
  uint32_t pos = 7;
  EXPECT_EQ(sysFileSeek(SYS_FIFO_HANDLE, 0, &pos, SYS_FPOS_BEGIN), 1);
  EXPECT_EQ(sysCloseFile(SYS_LINK_HANDLE), 0);
  EXPECT_EQ(sysCloseFile(SYS_FIFO_HANDLE), 0);
  EXPECT_EQ(sysCloseFile(SYS_INVALID_HANDLE), 0);
  EXPECT_EQ(sysWriteFile(SYS_INVALID_HANDLE, "abc", 3, &n), 1);
  EXPECT_EQ(n, 0u);
}

// Trace after writing ten bytes: a seek to 0 then reading 4 leaves position 4; +2 from the current
// position gives 6; -3 from the end gives 7; -2 from the current position gives 5, where the read
// returns "56789".
TEST_F(SysFile, ReadWriteSeekAndTruncate) {
  std::string p = tmp.Path("rw");
  SYS_HANDLE h = CreateFile(p.c_str(), SYS_ACCESS_RDWR, 0, SYS_CREATE_ALWAYS, 0644);
  ASSERT_TRUE(SysIsRealHandle(h));
  WriteAll(h, "0123456789");

  uint32_t pos = 99;
  EXPECT_EQ(sysFileSeek(h, 0, &pos, SYS_FPOS_BEGIN), 0);
  EXPECT_EQ(pos, 0u);
  char buf[16];
  uint32_t n = 0;
  EXPECT_EQ(sysReadFile(h, buf, 4, &n), 0);
  EXPECT_EQ(std::string(buf, n), "0123");
  EXPECT_EQ(sysFileSeek(h, 2, &pos, SYS_FPOS_CURRENT), 0);
  EXPECT_EQ(pos, 6u);
  // The offset is unsigned, so a backward move is passed as the two's complement of its distance.
  EXPECT_EQ(sysFileSeek(h, static_cast<uint32_t>(-3), &pos, SYS_FPOS_END), 0);
  EXPECT_EQ(pos, 7u);
  // Without a place for the position the seek is made but reported as 1.
  EXPECT_EQ(sysFileSeek(h, static_cast<uint32_t>(-2), nullptr, SYS_FPOS_CURRENT), 1);
  EXPECT_EQ(sysReadFile(h, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(buf, n), "56789");  // short read at the end is a success
  EXPECT_EQ(sysReadFile(h, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0u);
  // From position 10, a move of -20 would land at -10, before the start of the file, so the seek
  // is refused.
  EXPECT_EQ(sysFileSeek(h, static_cast<uint32_t>(-20), &pos, SYS_FPOS_CURRENT), 1);

  EXPECT_EQ(sysFileSeek(h, 5, &pos, SYS_FPOS_BEGIN), 0);
  // Truncates at the current position, 5, which leaves "01234".
  EXPECT_EQ(sysSetEndOfFile(h, p.c_str()), 0);
  sysCloseFile(h);
  EXPECT_EQ(tmp.Read("rw"), "01234");
}

// Standard input is replaced by a pipe holding three lines, the last without a newline. A read
// stops after a newline or when the buffer is full. With size 5, only four characters fit beside
// the terminator, so the first read gives "line" and the next gives the rest of that line. Once
// the data is used up, a read returns 1 with no bytes.
TEST_F(SysFile, StandardInputIsReadALineAtATime) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The real standard input is kept on another descriptor so it can be put back on 0 at the end.
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  close(fds[0]);
  const char text[] = "line one\nline two\nlast";
  ASSERT_EQ(write(fds[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  // Closing the write end lets the reader reach end of file after "last" instead of waiting for
  // more.
  close(fds[1]);

  struct Step {
    uint32_t size;
    const char* expected;
    int result;
  };
  const Step steps[] = {
      {5, "line", 0}, {64, " one\n", 0}, {64, "line two\n", 0}, {64, "last", 0}, {64, "", 1}, {1, "", 1},
  };
  for (const Step& s : steps) {
    char buf[64];
    // Filling with 'X' makes a result without a terminator fail the string comparison.
    memset(buf, 'X', sizeof buf);
    uint32_t n = 99;
    EXPECT_EQ(sysReadFile(SYS_STD_IN, buf, s.size, &n), s.result) << s.expected;
    EXPECT_EQ(n, strlen(s.expected));
    EXPECT_STREQ(buf, s.expected);
  }
  dup2(saved, 0);
  close(saved);
}

// A new directory gets mode 0755 under mask 022. Creating it again returns 1. A second delete
// returns 1, and sysGetLastError gives ENOENT.
TEST_F(SysFile, DirectoriesDeletionAndCurrentDirectory) {
  UmaskGuard mask(022);
  std::string d = tmp.Path("newdir");
  EXPECT_EQ(sysCreateDirectory(d.c_str()), 0);
  EXPECT_EQ(tmp.Mode("newdir"), 0755u);
  EXPECT_EQ(sysCreateDirectory(d.c_str()), 1);
  std::string f = tmp.Write("gone", "x");
  EXPECT_EQ(sysDeleteFile(f.c_str()), 0);
  EXPECT_EQ(sysDeleteFile(f.c_str()), 1);
  EXPECT_EQ(sysGetLastError(), ENOENT);

  CwdGuard cwd(tmp.path());
  char buf[_MAX_PATH];
  // The expected directory is resolved with realpath, because the temporary path may pass through
  // a link while the reported directory is fully resolved.
  EXPECT_EQ(sysGetCurrentDirectory(buf), 0);
  EXPECT_EQ(std::string(buf), Real(tmp.path()));
  EXPECT_EQ(sysGetStdHandle(SYS_STD_OUT), SYS_STD_OUT);
}

// Only the directory part is resolved, with links and ".." removed. The last component is kept as
// given and need not exist: "l/x.zip" becomes root/a/x.zip because l links to a. An absolute name
// is copied unchanged, ".." included. The returned pointer marks the base name inside the buffer,
// which is empty for "." and "./a/".
TEST_F(SysFile, FullPathResolvesTheDirectoryPartOnly) {
  tmp.Mkdir("a/b");
  ASSERT_EQ(symlink("a", tmp.Path("l").c_str()), 0);
  std::string root = Real(tmp.path());
  CwdGuard cwd(tmp.path());

  struct Case {
    const char* name;
    std::string full;
    const char* base;
  };
  const Case cases[] = {
      {"a/b/../c.txt", root + "/a/c.txt", "c.txt"},
      {".", root + "/", ""},
      {".profile", root + "/.profile", ".profile"},
      {"plain.zip", root + "/plain.zip", "plain.zip"},
      {"l/x.zip", root + "/a/x.zip", "x.zip"},
      {"./a/", root + "/a/", ""},
      {"/abs/../kept.zip", "/abs/../kept.zip", "kept.zip"},
  };
  for (const Case& c : cases) {
    char full[_MAX_PATH];
    // Filling with 'X' makes a result without a terminator fail the comparison.
    memset(full, 'X', sizeof full);
    char* base = sysGetFullPath(full, c.name);
    EXPECT_EQ(std::string(full), c.full) << c.name;
    EXPECT_STREQ(base, c.base) << c.name;
    EXPECT_GE(base, full);
  }
  // The working directory is never left.
  char now[PATH_MAX];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_EQ(std::string(now), root);

  // A directory part that cannot be resolved leaves the name as given.
  char full[_MAX_PATH];
  // When the directory part cannot be resolved, the buffer keeps the name as given, and the base
  // name starts after the last slash.
  EXPECT_STREQ(sysGetFullPath(full, "nodir/x.zip"), "x.zip");
  EXPECT_STREQ(full, "nodir/x.zip");
}

// A 2000-character name, whether relative (prefixed by the working directory) or absolute, is cut
// to _MAX_PATH - 1 characters plus the terminator.
TEST_F(SysFile, FullPathNeverExceedsTheBuffer) {
  std::string longName(2000, 'n');
  char full[_MAX_PATH];
  sysGetFullPath(full, longName.c_str());
  EXPECT_EQ(strlen(full), _MAX_PATH - 1);
  std::string absName = "/" + longName;
  sysGetFullPath(full, absName.c_str());
  EXPECT_EQ(strlen(full), _MAX_PATH - 1);
}

// A hidden name gets a dot before its last component, unless that component already starts with
// one or the name ends in a slash. Lowering, when asked for, covers the whole path: "A/B" becomes
// "a/.b".
TEST_F(SysFile, CheckExtractNameHidesAndLowersNames) {
  struct Case {
    const char* in;
    uint32_t attributes;
    uint32_t lower;
    const char* out;
  };
  const Case cases[] = {
      {"notes", ATTR_HIDDEN, 0, ".notes"},
      {"doc/notes", ATTR_HIDDEN, 0, "doc/.notes"},
      {".profile", ATTR_HIDDEN, 0, ".profile"},
      {"x/y", ATTR_HIDDEN, 0, "x/.y"},
      {"x/.y", ATTR_HIDDEN, 0, "x/.y"},
      {"doc/notes", ATTR_NORMAL, 0, "doc/notes"},
      {"Dir/File.TXT", ATTR_NORMAL, 1, "dir/file.txt"},
      {"Dir/File.TXT", ATTR_NORMAL, 0, "Dir/File.TXT"},
      {"A/B", ATTR_HIDDEN, 1, "a/.b"},
      {"dir/", ATTR_HIDDEN, 0, "dir/"},
  };
  for (const Case& c : cases) {
    char name[_MAX_PATH];
    strcpy(name, c.in);
    sysCheckExtractName("ignored", name, c.attributes, c.lower != 0);
    EXPECT_STREQ(name, c.out) << c.in;
  }
  // A name that fills the buffer is not lengthened past it.
  char name[_MAX_PATH];
  // The buffer is already full, so adding the dot would overflow it; the length must stay at
  // _MAX_PATH - 1.
  memset(name, 'h', _MAX_PATH - 1);
  name[_MAX_PATH - 1] = '\0';
  sysCheckExtractName("", name, ATTR_HIDDEN, false);
  EXPECT_EQ(strlen(name), _MAX_PATH - 1);
}

// The third argument chooses whether links are followed. With false, a good link is reported as a
// link, but a dangling one still counts as absent. With true, the target's type is reported.
// Success returns the caller's stat pointer.
TEST_F(SysFile, FileExistsExaminesLinksAsTheCallerSays) {
  std::string file = tmp.Write("file", "x");
  ASSERT_EQ(symlink(file.c_str(), tmp.Path("good").c_str()), 0);
  ASSERT_EQ(symlink(tmp.Path("nowhere").c_str(), tmp.Path("dangling").c_str()), 0);
  struct stat st;

  EXPECT_EQ(FileExists(tmp.Path("missing").c_str(), &st, false), nullptr);
  ASSERT_EQ(FileExists(tmp.Path("good").c_str(), &st, false), &st);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A name exists when what it leads to does: a dangling link is absent.
  EXPECT_EQ(FileExists(tmp.Path("dangling").c_str(), &st, false), nullptr);

  ASSERT_EQ(FileExists(tmp.Path("good").c_str(), &st, true), &st);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(FileExists(tmp.Path("dangling").c_str(), &st, true), nullptr);
}

// An empty dir or "." gives the name alone. Other dirs are joined with one slash, and "/" or "./"
// are not doubled. A 1020-character dir plus "/name" would need 1025 characters. The result is cut
// to _MAX_PATH - 1, which leaves "/na" after the dir and shows that _MAX_PATH - 1 is 1023.
TEST(SysFileNames, MakePathJoinsAndCuts) {
  struct Case {
    const char* dir;
    const char* name;
    const char* out;
  };
  const Case cases[] = {
      {"", "n", "n"},   {".", "n", "n"},    {"d", "n", "d/n"},   {"d/e", "n.zip", "d/e/n.zip"},
      {"/", "n", "/n"}, {"./", "n", "./n"}, {"..", "n", "../n"},
  };
  for (const Case& c : cases) {
    char out[_MAX_PATH];
    MakePath(out, c.dir, c.name);
    EXPECT_STREQ(out, c.out);
  }
  std::string dir(1020, 'd');
  char out[_MAX_PATH];
  MakePath(out, dir.c_str(), "name");
  EXPECT_EQ(strlen(out), _MAX_PATH - 1);
  EXPECT_EQ(std::string(out).substr(1020), "/na");
}

// A sign of 2 requires exactly -1. That occurs for two empty texts, for an empty second text with
// n 0, and for a text of _MAX_PATH characters, one too many for the upper-cased copy. Two
// non-empty texts with n 0 compare equal. A shorter text ranks below a longer one with the same
// prefix.
TEST(SysFileNames, StrnicmpComparesUpperCasedCopies) {
  std::string tooLong(_MAX_PATH, 'a');
  std::string longest(_MAX_PATH - 1, 'a');
  struct Case {
    std::string a, b;
    unsigned n;
    int sign;  // -1, 0, 1; 2 means exactly -1
  };
  const Case cases[] = {
      {"", "", 5, 2},        {"", "", 0, 2},        {"abc", "", 0, 2},    {"abc", "ABD", 2, 0},
      {"abc", "ABD", 3, -1}, {"ABC", "abc", 10, 0}, {"abd", "ABC", 3, 1}, {"ab", "abc", 3, -1},
      {"x", "y", 0, 0},      {tooLong, "a", 1, 2},  {"a", tooLong, 1, 2}, {longest, longest, 2000, 0},
  };
  for (const Case& c : cases) {
    int r = strnicmp(c.a.c_str(), c.b.c_str(), c.n);
    std::string trace = c.a.substr(0, 8) + "|" + c.b.substr(0, 8) + "|" + std::to_string(c.n);
    if (c.sign == 2)
      EXPECT_EQ(r, -1) << trace;
    else
      EXPECT_EQ((r > 0) - (r < 0), c.sign) << trace;
  }
}

// Both converters return 1 after changing the text. They return 0 and leave the text untouched
// when it is empty or _MAX_PATH characters long, while _MAX_PATH - 1 characters are accepted.
// sysForceUpperCase returns the text converted, or null where the converters refuse. strupr,
// sysChooseUpperCase and sysChooseUpperCaseChar keep the case as it is.
TEST(SysFileNames, CaseHelpersRefuseEmptyAndOverlongTexts) {
  char text[] = "MiXed.Txt";
  EXPECT_EQ(Unxstrupr(text), 1);
  EXPECT_STREQ(text, "MIXED.TXT");
  EXPECT_EQ(Unxstrlwr(text), 1);
  EXPECT_STREQ(text, "mixed.txt");
  char empty[] = "";
  EXPECT_EQ(Unxstrupr(empty), 0);
  EXPECT_EQ(Unxstrlwr(empty), 0);
  EXPECT_EQ(sysForceUpperCase(empty), nullptr);

  std::string longest(_MAX_PATH - 1, 'a');
  EXPECT_EQ(Unxstrupr(longest.data()), 1);
  EXPECT_EQ(longest, std::string(_MAX_PATH - 1, 'A'));
  std::string tooLong(_MAX_PATH, 'a');
  EXPECT_EQ(Unxstrupr(tooLong.data()), 0);
  EXPECT_EQ(tooLong, std::string(_MAX_PATH, 'a'));
  EXPECT_EQ(sysForceUpperCase(tooLong.data()), nullptr);

  char name[] = "Keep.Case";
  EXPECT_EQ(sysForceUpperCase(name), name);
  EXPECT_STREQ(name, "KEEP.CASE");
  char kept[] = "Keep.Case";
  EXPECT_EQ(strupr(kept), 1);
  EXPECT_STREQ(kept, "Keep.Case");
  EXPECT_EQ(sysChooseUpperCase(kept), kept);
  EXPECT_STREQ(kept, "Keep.Case");
  EXPECT_EQ(sysChooseUpperCaseChar('a'), 'a');
}

// Volume names and labels always fail with 1, even with null arguments. Drive type and long-name
// support are 0, and colons are not reported invalid.
TEST(SysFileNames, DosConceptsHaveFixedAnswers) {
  char buf[64] = "unchanged";
  uint32_t serial = 5;
  EXPECT_EQ(sysGetVolumeName("/", buf, sizeof buf, &serial), 1);
  EXPECT_EQ(sysGetVolumeName(nullptr, nullptr, 0, nullptr), 1);
  EXPECT_EQ(sysSetVolumeLabel("/", "LABEL"), 1);
  EXPECT_EQ(sysGetDriveType("/"), 0);
  EXPECT_EQ(sysGetDriveType(nullptr), 0);
  EXPECT_EQ(sysGetLfnSupport(), 0);
  char colon[] = "a:b";
  EXPECT_EQ(sysColonsNotValid(colon, 3), 0);
  char out[16];
  EXPECT_STREQ(sysGetShortFileName(out, "Long Name.text", sizeof out), "Long Name.text");
  // A size of 8 leaves room for seven characters plus the terminator, so "A much " is the result.
  EXPECT_STREQ(sysGetShortFileName(out, "A much longer name", 8), "A much ");
}

// The threadsafe style runs each death test in a freshly started copy of the test binary. Each
// message must name the failed expression, and in the first case also the source file and line. A
// zero-byte read and a move type above SYS_FPOS_END are also refused by assertion.
TEST(SysFileDeathTest, NullArgumentsAreReportedAsFailedAssertions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint32_t n;
  EXPECT_DEATH(sysReadFile(SYS_STD_IN, nullptr, 4, &n), "sysfile.cpp:[0-9]+: failed assertion `pBuffer != nullptr'");
  EXPECT_DEATH(sysSetVolumeLabel(nullptr, "x"), "failed assertion `pRootName != nullptr'");
  EXPECT_DEATH(sysGetStdHandle(42), "failed assertion");
  char buf[4];
  EXPECT_DEATH(sysFileSeek(SYS_STD_IN, 0, nullptr, 3), "failed assertion `MoveType <= SYS_FPOS_END'");
  EXPECT_DEATH(sysReadFile(SYS_STD_IN, buf, 0, &n), "failed assertion `uBytes2Read > 0'");
}

}  // namespace
