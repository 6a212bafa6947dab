// mkvusfx building from files and folders, as a user runs it: a tree with
// every kind of file goes in, the self-extracting file brings it back exactly;
// two builds of the same tree are the same bytes; what cannot be stored is
// reported by name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "e2e_util.h"
#include "support/ci.h"
#include "support/ordinary_user.h"
#include "support/pty.h"

namespace {

using e2e::Describe;
using e2e::RunSfx;

void Collect(const std::string& root, const std::string& rel, std::vector<std::string>& names) {
  DIR* d = opendir((root + "/" + rel).c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string r = rel.empty() ? n : rel + "/" + n;
    names.push_back(r);
    struct stat st;
    if (lstat((root + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Collect(root, r, names);
  }
  closedir(d);
}

// One line per name below `root`, sorted: type, permission bits (with the
// set-id and sticky bits), modification time (not for folders: extracting
// into them moves theirs), size and contents or link target, and which
// earlier name shares the inode.
std::string TreeListing(const std::string& root) {
  std::vector<std::string> names;
  Collect(root, "", names);
  std::sort(names.begin(), names.end());
  std::map<std::pair<dev_t, ino_t>, std::string> seen;
  std::string out;
  for (const std::string& n : names) {
    const std::string path = root + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      out += n + " vanished\n";
      continue;
    }
    char line[128];
    std::snprintf(line, sizeof line, " %04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string row = n + line;
    if (S_ISDIR(st.st_mode)) {
      row += " dir";
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t len = readlink(path.c_str(), target, sizeof target);
      row += " link -> " + std::string(target, len > 0 ? static_cast<size_t>(len) : 0);
    } else if (S_ISFIFO(st.st_mode)) {
      row += " fifo mtime " + std::to_string(st.st_mtime);
    } else {
      row += " file mtime " + std::to_string(st.st_mtime) + " size " + std::to_string(st.st_size);
      auto [it, isNew] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), n);
      if (!isNew) row += " same inode as " + it->second;
      row += " data " + std::to_string(std::hash<std::string>{}(zt::ReadFile(path)));
    }
    out += row + "\n";
  }
  return out;
}

void SetMtime(const std::string& path, time_t when) {
  struct timespec ts[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

class MkvusfxBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_MKVUSFX();
    oldMask_ = umask(0);
  }
  void TearDown() override { umask(oldMask_); }

  zt::RunResult Mk(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::string& stub = e2e::kVusfx) {
    std::vector<std::string> argv{"mkvusfx", "--stub", stub};
    argv.insert(argv.end(), args.begin(), args.end());
    return zt::Run(e2e::kMkvusfx, argv, t.path(), 60000, "", env);
  }

  zt::RunResult Extract(const std::string& sfx, const std::string& into) {
    return RunSfx(t / sfx, {"-directories", "-times=all", "-id=all", "-permission", t / into + "/"}, t.path(), 60000);
  }

  // Every kind of name the stub restores, with times on even seconds (the
  // DOS stamp the stub sets them from has two-second steps).
  void MakeTree(const std::string& top) {
    t.Write(top + "/bin/tool", "#!/bin/sh\necho tool\n", 0755);
    t.Write(top + "/doc/readme.txt", std::string(5000, 'r') + "\n", 0644);
    t.Write(top + "/doc/empty", "", 0600);
    t.Write(top + "/data/noise.bin", RandomBytes(70000, 7), 0640);
    t.Mkdir(top + "/private", 0700);
    t.Write(top + "/private/key", "secret\n", 0400);
    t.Mkdir(top + "/shared", 01777);
    t.Write(top + "/bin/setuid", "#!/bin/sh\n", 04755);
    ASSERT_EQ(symlink("../doc/readme.txt", (t / (top + "/bin/readme")).c_str()), 0);
    ASSERT_EQ(symlink("nowhere/at/all", (t / (top + "/dangling")).c_str()), 0);
    ASSERT_EQ(link((t / (top + "/bin/tool")).c_str(), (t / (top + "/doc/tool-copy")).c_str()), 0);
    ASSERT_EQ(mkfifo((t / (top + "/pipe")).c_str(), 0620), 0);
    time_t when = 1600000000;
    for (const char* rel : {"bin/tool", "doc/readme.txt", "doc/empty", "data/noise.bin", "private/key", "bin/setuid",
                            "bin/readme", "dangling", "pipe"})
      SetMtime(t / (top + "/" + rel), when += 86402);
  }

  zt::TempDir t;
  mode_t oldMask_ = 022;
};

TEST_F(MkvusfxBuild, FolderComesBackExactly) {
  MakeTree("src");
  auto mk = Mk({"-o", "setup", "src"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  EXPECT_EQ(mk.out, "mkvusfx: wrote setup (15 entries)\n");
  EXPECT_EQ(mk.err, "");
  EXPECT_EQ(t.Mode("setup"), 0755u);

  auto r = Extract("setup", "out");
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(TreeListing(t / "out"), TreeListing(t / "src"));
  // The listing must show what it claims to compare.
  const std::string listing = TreeListing(t / "out");
  EXPECT_TRUE(e2e::Contains(listing, "doc/tool-copy 0755 file mtime 1600086402 size 20 same inode as bin/tool"))
      << listing;
  EXPECT_TRUE(e2e::Contains(listing, "bin/setuid 4755 file")) << listing;
  EXPECT_TRUE(e2e::Contains(listing, "shared 1777 dir")) << listing;
  EXPECT_TRUE(e2e::Contains(listing, "pipe 0620 fifo")) << listing;
  EXPECT_TRUE(e2e::Contains(listing, "dangling 0777 link -> nowhere/at/all")) << listing;

  // Other readers agree on every entry: links as their targets, modes of host 3.
  if (zt::HaveTool("unzip")) {
    auto u = zt::Sh("unzip -t setup && unzip -Z setup", t.path());
    EXPECT_EQ(u.status, 0) << u.out << u.err;
    EXPECT_TRUE(e2e::Contains(u.out, "lrwxrwxrwx  2.0 unx       17 b- stor")) << u.out;
    EXPECT_TRUE(e2e::Contains(u.out, "No errors detected")) << u.out;
    EXPECT_TRUE(e2e::Contains(u.out, " defN ")) << u.out;  // the text shrinks
  }
  if (zt::HaveTool("python3")) {
    // Random data does not shrink: stored, never deflated to something larger.
    auto p = zt::Sh(
        "python3 -c \"import zipfile; z = zipfile.ZipFile('setup'); "
        "print(z.getinfo('data/noise.bin').compress_type, z.testzip())\"",
        t.path());
    EXPECT_EQ(p.out, "0 None\n") << p.err;
  }
}

TEST_F(MkvusfxBuild, OwnersAreZeroUnlessKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  t.Write("src/mine", "mine\n", 0644);
  ASSERT_EQ(lchown((t / "src/mine").c_str(), 4242, 4343), 0);
  ASSERT_EQ(Mk({"-o", "plain", "src"}).status, 0);
  ASSERT_EQ(Mk({"--keep-owner", "-o", "kept", "src"}).status, 0);
  ASSERT_EQ(Extract("plain", "a").status, 0);
  ASSERT_EQ(Extract("kept", "b").status, 0);
  struct stat a, b;
  ASSERT_EQ(lstat((t / "a/mine").c_str(), &a), 0);
  ASSERT_EQ(lstat((t / "b/mine").c_str(), &b), 0);
  EXPECT_EQ(a.st_uid, 0u);
  EXPECT_EQ(a.st_gid, 0u);
  EXPECT_EQ(b.st_uid, 4242u);
  EXPECT_EQ(b.st_gid, 4343u);
}

TEST_F(MkvusfxBuild, TwoBuildsOfCopiesAreTheSameBytes) {
  MakeTree("one");
  // The copy is made later: new inodes, access and change times; the same
  // names, contents, modes, modification times and links.
  sleep(1);
  ASSERT_EQ(zt::Sh("cp -a one two", t.path()).status, 0);
  ASSERT_EQ(zt::Sh("cat one/doc/readme.txt one/bin/tool >/dev/null", t.path()).status, 0);
  ASSERT_EQ(Mk({"-o", "first", "one"}).status, 0);
  ASSERT_EQ(Mk({"-o", "second", "two"}).status, 0);
  EXPECT_TRUE(t.Read("first") == t.Read("second"));

  // With SOURCE_DATE_EPOCH, no time is later than it; still the same bytes.
  const std::vector<std::string> epoch{"SOURCE_DATE_EPOCH=1600200000"};
  ASSERT_EQ(Mk({"-o", "third", "one"}, epoch).status, 0);
  ASSERT_EQ(Mk({"-o", "fourth", "two"}, epoch).status, 0);
  EXPECT_TRUE(t.Read("third") == t.Read("fourth"));
  EXPECT_FALSE(t.Read("first") == t.Read("third"));
  ASSERT_EQ(Extract("third", "out").status, 0);
  struct stat early, late;
  ASSERT_EQ(lstat((t / "out/bin/tool").c_str(), &early), 0);   // 1600086402: before the epoch
  ASSERT_EQ(lstat((t / "out/bin/setuid").c_str(), &late), 0);  // 1600518612: clamped
  EXPECT_EQ(early.st_mtime, 1600086402);
  EXPECT_EQ(late.st_mtime, 1600200000);

  auto bad = Mk({"-o", "fifth", "one"}, {"SOURCE_DATE_EPOCH=yesterday"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "mkvusfx: SOURCE_DATE_EPOCH is not a number of seconds: yesterday\n");
}

TEST_F(MkvusfxBuild, ExcludeAndPrefix) {
  if (!zt::HaveTool("unzip")) GTEST_SKIP() << "no unzip";
  t.Write("src/main.c", "int main(void) { return 0; }\n");
  t.Write("src/main.o", "object");
  t.Write("src/build/out.bin", "built");
  t.Write("src/docs/build.txt", "how to build");
  t.Write("src/docs/old/notes.o", "x");
  t.Write("extra.txt", "given by name");
  auto mk = Mk({"--exclude", "*.o", "--exclude=build", "--prefix", "pkg-1.0", "-o", "setup", "src", "extra.txt"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  auto u = zt::Sh("unzip -Z1 setup", t.path());
  EXPECT_EQ(u.out, "pkg-1.0/docs/\npkg-1.0/docs/build.txt\npkg-1.0/docs/old/\npkg-1.0/extra.txt\npkg-1.0/main.c\n")
      << u.err;

  // The same name from two paths is refused, and nothing is left behind.
  t.Write("other/main.c", "another");
  const std::string before = t.Listing();
  auto dup = Mk({"-o", "dup", "src", "other"});
  EXPECT_EQ(dup.status, 1);
  EXPECT_EQ(dup.err, "mkvusfx: two paths give the name main.c: src/main.c and other/main.c\n");
  EXPECT_EQ(t.Listing(), before);

  // Built into the folder it packs, again and signed: never packs itself,
  // nor the earlier output or its signature.
  ASSERT_EQ(Mk({"--keygen", "-p", "k.pub", "-s", "k.key"}).status, 0);
  for (int round = 0; round < 2; ++round) {
    auto inside = Mk({"--sign", "k.key", "-o", "src/setup", "src"});
    ASSERT_EQ(inside.status, 0) << Describe(inside);
    EXPECT_EQ(inside.out, "mkvusfx: wrote src/setup (8 entries)\nmkvusfx: signed src/setup into src/setup.minisig\n");
  }

  // Without -o: beside the folder, named after it, also when given as ".".
  t.Mkdir("app/bin");
  t.Write("app/bin/run", "run\n");
  auto byName = Mk({"app"});
  EXPECT_EQ(byName.out, "mkvusfx: wrote app.sfx (2 entries)\n") << Describe(byName);
  auto dot = zt::Run(e2e::kMkvusfx, {"mkvusfx", "--stub", e2e::kVusfx, "."}, t / "app/bin");
  EXPECT_EQ(dot.out, "mkvusfx: wrote " + t / "app/bin.sfx" + " (1 entries)\n") << Describe(dot);

  auto climb = Mk({"--prefix", "../up", "src"});
  EXPECT_EQ(climb.status, 2);
  EXPECT_TRUE(e2e::Contains(climb.err, "mkvusfx: --prefix may not climb out of the output folder\n")) << climb.err;
}

// The signature goes into a file of its own making: links planted under the
// names it might use (the old fixed temporary name, the signature's own name)
// lead to a file the builder must never write.
TEST_F(MkvusfxBuild, SigningNeverWritesThroughAPlantedLink) {
  t.Write("src/a.txt", "a\n");
  ASSERT_EQ(Mk({"--keygen", "-p", "k.pub", "-s", "k.key"}).status, 0);
  t.Write("victim", "precious\n", 0600);
  ASSERT_EQ(symlink("victim", (t / "setup.minisig.tmp").c_str()), 0);
  ASSERT_EQ(symlink("victim", (t / "setup.minisig").c_str()), 0);
  auto mk = Mk({"--sign", "k.key", "-o", "setup", "src"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  EXPECT_EQ(t.Read("victim"), "precious\n");
  struct stat st {};
  ASSERT_EQ(lstat((t / "setup.minisig").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(e2e::Contains(t.Read("setup.minisig"), "trusted comment: file:setup\n"));
  EXPECT_EQ(t.Listing(), "k.key\nk.pub\nsetup\nsetup.minisig\nsetup.minisig.tmp\nsrc/\nsrc/a.txt\nvictim\n");
}

TEST_F(MkvusfxBuild, SocketsAndUnreadableFilesAreReportedAndSkipped) {
  t.Write("src/ok.txt", "fine\n");
  t.Write("src/closed.txt", "no one may read this\n", 0000);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  const std::string sock = t / "src/talk\x1b[2J.sock";  // a name that would clear the screen
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  close(s);

  // Root reads every file: the unreadable one needs an ordinary user.
  const std::string tool = zt::ReachableCopy(t, e2e::kMkvusfx, "bin/mkvusfx");
  const std::string stub = zt::ReachableCopy(t, e2e::kVusfx, "bin/vusfx");
  chmod(t.path().c_str(), 0777);
  chmod((t / "src").c_str(), 0777);
  auto mk = zt::RunAsOrdinaryUser(tool, {"mkvusfx", "--stub", stub, "-o", "setup", "src"}, t.path(), 60000);
  ASSERT_NE(mk.status, 100) << "could not give up root";
  EXPECT_EQ(mk.status, 0) << Describe(mk);
  EXPECT_EQ(mk.err,
            "mkvusfx: skipped src/closed.txt: cannot read it (Permission denied)\n"
            "mkvusfx: skipped src/talk^[[2J.sock: a socket\n");
  EXPECT_EQ(mk.out, "mkvusfx: wrote setup (1 entries, 2 skipped)\n");
}

}  // namespace

namespace {

// More entries than the end record can count: ZIP64 end records, which every
// other reader must find and agree with.
TEST_F(MkvusfxBuild, MoreThan65535EntriesUseZip64) {
  if (!zt::HaveTool("python3")) GTEST_SKIP() << "no python3";
  constexpr int kFiles = 65600;
  t.Mkdir("src");
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/src/f%05d", i);
    int fd = open((t.path() + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  auto mk = Mk({"-o", "many", "src"}, {}, e2e::ShippedStub());
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  EXPECT_EQ(mk.out, "mkvusfx: wrote many (65600 entries)\n");
  auto p = zt::Sh(
      "python3 -c \"import zipfile; z = zipfile.ZipFile('many'); n = z.namelist(); "
      "print(len(n), n[0], n[-1], z.testzip())\"",
      t.path(), 120000);
  EXPECT_EQ(p.out, "65600 f00000 f65599 None\n") << p.err;
  if (zt::HaveTool("unzip")) {
    auto u = zt::Sh("unzip -tqq many", t.path(), 120000);
    EXPECT_EQ(u.status, 0) << u.out << u.err;
  }
  if (zt::HaveTool("7zz")) {
    auto z = zt::Sh("7zz t many", t.path(), 120000);
    EXPECT_EQ(z.status, 0) << z.out << z.err;
    EXPECT_TRUE(e2e::Contains(z.out, "Files: 65600")) << z.out;
  }
}

}  // namespace

namespace {

// Changes one stored value of entry `name` in a built file with Python (the
// test does not trust the builder's own reading): "data" flips the first data
// byte, "crc" and "time" add one to the central directory's field.
zt::RunResult Tamper(const zt::TempDir& t, const std::string& file, const std::string& name, const std::string& what) {
  const std::string script =
      "import struct, sys\n"
      "f, name, what = sys.argv[1], sys.argv[2].encode(), sys.argv[3]\n"
      "b = bytearray(open(f, 'rb').read())\n"
      "c = b.rfind(b'PK\\x01\\x02')\n"
      "while b[c + 46:c + 46 + len(name)] != name or struct.unpack_from('<H', b, c + 28)[0] != len(name):\n"
      "    c = b.rfind(b'PK\\x01\\x02', 0, c)\n"
      "if what == 'data':\n"
      "    off = struct.unpack_from('<I', b, c + 42)[0]\n"
      "    n, e = struct.unpack_from('<HH', b, off + 26)\n"
      "    b[off + 30 + n + e] ^= 1\n"
      "else:\n"
      "    off = struct.unpack_from('<I', b, c + 42)[0]\n"
      "    for at in ((c + 16, off + 14) if what == 'crc' else (c + 12, off + 10)):\n"
      "        struct.pack_into('<I', b, at, (struct.unpack_from('<I', b, at)[0] + 1) & 0xFFFFFFFF)\n"
      "open(f, 'wb').write(b)\n";
  t.Write("tamper.py", script);
  return zt::Sh("python3 tamper.py " + zt::ShQuote(file) + " " + zt::ShQuote(name) + " " + what, t.path());
}

TEST_F(MkvusfxBuild, SealedFileShowsItsCreatorAndFailsWhenChanged) {
  if (!zt::HaveTool("python3")) GTEST_SKIP() << "no python3";
  t.Write("src/notes.txt", "sealed notes\n", 0640);
  t.Write("src/tool", "#!/bin/sh\n", 0755);
  ASSERT_EQ(symlink("tool", (t / "src/run").c_str()), 0);
  auto mk = Mk({"--seal", "Example Corp., release 1", "--creator", "XYZ042", "-o", "sealed", "src"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);

  const std::string verdict = "\nAuthentic archive, creator: XYZ042\nExample Corp., release 1\n";
  auto r = RunSfx(t / "sealed", {"-test"}, t.path());
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(e2e::Contains(r.out, "      Testing: notes.txt      OK [AV]\n")) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), verdict.size())), verdict) << r.out;
  EXPECT_EQ(r.err, "");

  // Extracting shows it too, and the Unix modes and the link still come back.
  r = RunSfx(t / "sealed", {"-directories", "-permission", t / "out" + "/"}, t.path());
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(e2e::Contains(r.out, verdict)) << r.out;
  EXPECT_EQ(t.Mode("out/notes.txt"), 0640u);
  EXPECT_EQ(t.Mode("out/tool"), 0755u);
  EXPECT_EQ(t.ReadLink("out/run"), "tool");

  const std::string failed = "VUZIP: (W23) Warning! Authenticity Verification Failed!\n";
  for (const char* what : {"data", "crc", "time"}) {
    SCOPED_TRACE(what);
    ASSERT_EQ(zt::Sh("cp sealed changed", t.path()).status, 0);
    auto tamper = Tamper(t, t / "changed", "notes.txt", what);
    ASSERT_EQ(tamper.status, 0) << tamper.err;
    // Skipped, the entry counts with its stored values (its data unread):
    // a changed CRC or time shows.
    r = RunSfx(t / "changed", {"-test", "tool", "run"}, t.path());
    if (std::string(what) != "data") {
      EXPECT_EQ(r.status, 1) << Describe(r);
      EXPECT_EQ(r.err, failed) << Describe(r);
      EXPECT_FALSE(e2e::Contains(r.out, "Authentic archive")) << r.out;
    }
    // Tested, its decoded data count: changed data or time fail the seal; a
    // changed CRC alone fails the entry's CRC check, the data being authentic.
    r = RunSfx(t / "changed", {"-test"}, t.path());
    EXPECT_EQ(r.status, 1) << Describe(r);
    const std::string crcWarning = "VUZIP: (W4) Warning! file fails CRC check ";
    const std::string expected = std::string(what) == "time"  ? failed
                                 : std::string(what) == "crc" ? crcWarning
                                                              : crcWarning + failed;
    EXPECT_EQ(r.err, expected) << Describe(r);
  }

  // Nothing to seal, or no text: refused.
  t.Mkdir("empty");
  auto none = Mk({"--seal", "Example", "-o", "nothing", "empty"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "mkvusfx: nothing to seal: no entries\n");
  EXPECT_FALSE(t.Exists("nothing"));
  auto badCode = Mk({"--seal", "Example", "--creator", "abc123", "src"});
  EXPECT_EQ(badCode.status, 2);
  EXPECT_TRUE(e2e::Contains(badCode.err, "three capital letters and three digits")) << badCode.err;

  // The first and last codes are codes; a byte just outside a range is not.
  for (const char* code : {"AAA000", "ZZZ999"}) {
    auto ok = Mk({"--seal", "Example", "--creator", code, "-o", "coded", "src"});
    ASSERT_EQ(ok.status, 0) << code << "\n" << Describe(ok);
    auto shown = RunSfx(t / "coded", {"-test"}, t.path());
    EXPECT_TRUE(e2e::Contains(shown.out, std::string("\nAuthentic archive, creator: ") + code + "\nExample\n"))
        << shown.out;
  }
  for (const char* code : {"@AA000", "AA[000", "AAA/00", "AAA00:", "AAA00", "AAA0000"}) {
    auto bad = Mk({"--seal", "Example", "--creator", code, "src"});
    EXPECT_EQ(bad.status, 2) << code;
  }
}

}  // namespace

namespace {

// Signatures checked by stock minisign, in both directions: keys minisign
// makes sign here, keys made here sign with minisign, and every signature
// made here verifies with minisign -V.
TEST_F(MkvusfxBuild, SignaturesVerifyWithStockMinisign) {
  if (!zt::HaveTool("minisign")) GTEST_SKIP() << "no minisign";
  t.Write("src/app.txt", "application\n");
  auto run = [&](const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{"mkvusfx"};
    argv.insert(argv.end(), args.begin(), args.end());
    return zt::Run(e2e::kMkvusfx, argv, t.path(), 120000, "", env);
  };

  auto gen = run({"--keygen", "-p", "ours.pub", "-s", "ours.key"});
  ASSERT_EQ(gen.status, 0) << Describe(gen);
  EXPECT_EQ(gen.out, "mkvusfx: wrote the public key ours.pub and the unencrypted secret key ours.key\n");
  EXPECT_EQ(t.Mode("ours.key"), 0600u);
  // Never over an existing key.
  auto again = run({"--keygen", "-p", "ours.pub", "-s", "ours.key"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(e2e::Contains(again.err, "mkvusfx: cannot create ours.key: File exists\n")) << again.err;

  auto mk = Mk({"--sign", "ours.key", "-o", "setup", "src"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  EXPECT_EQ(mk.out, "mkvusfx: wrote setup (1 entries)\nmkvusfx: signed setup into setup.minisig\n");
  auto v = zt::Sh("minisign -V -p ours.pub -m setup", t.path());
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  EXPECT_TRUE(e2e::Contains(v.out, "Trusted comment: file:setup\n")) << v.out;
  auto ours = run({"--verify", "setup", "-p", "ours.pub"});
  EXPECT_EQ(ours.status, 0) << Describe(ours);
  EXPECT_EQ(ours.out, "mkvusfx: signature and trusted comment verified\nTrusted comment: file:setup\n");

  // minisign signs with our key; we verify its signature.
  t.Write("other.txt", "signed by minisign\n");
  ASSERT_EQ(zt::Sh("minisign -S -s ours.key -m other.txt </dev/null", t.path()).status, 0);
  EXPECT_EQ(run({"--verify", "other.txt", "-p", "ours.pub"}).status, 0);

  // Keys minisign makes: unencrypted (-W) and encrypted with a password.
  ASSERT_EQ(zt::Sh("minisign -G -W -p plain.pub -s plain.key >/dev/null", t.path()).status, 0);
  ASSERT_EQ(Mk({"--sign", "plain.key", "-o", "setup2", "src"}).status, 0);
  EXPECT_EQ(zt::Sh("minisign -V -p plain.pub -m setup2", t.path()).status, 0);
  ASSERT_EQ(
      zt::Sh("printf 'pass\\npass\\n' | minisign -G -p locked.pub -s locked.key >/dev/null 2>&1", t.path()).status, 0);
  auto locked = Mk({"--sign", "locked.key", "-o", "setup3", "src"}, {"MKVUSFX_PASSWORD=pass"});
  ASSERT_EQ(locked.status, 0) << Describe(locked);
  EXPECT_EQ(zt::Sh("minisign -V -p locked.pub -m setup3", t.path()).status, 0);
  auto wrongPassword = Mk({"--sign", "locked.key", "-o", "setup4", "src"}, {"MKVUSFX_PASSWORD=guess"});
  EXPECT_EQ(wrongPassword.status, 1);
  EXPECT_TRUE(e2e::Contains(wrongPassword.err, "mkvusfx: wrong password for locked.key, or the key is damaged\n"))
      << wrongPassword.err;
  EXPECT_FALSE(t.Exists("setup4.minisig"));

  // A wrong key, a changed byte, a missing signature: each said, status 1.
  auto wrongKey = run({"--verify", "setup", "-p", "plain.pub"});
  EXPECT_EQ(wrongKey.status, 1);
  EXPECT_TRUE(e2e::Contains(wrongKey.err, "mkvusfx: setup.minisig was made with key ")) << wrongKey.err;
  EXPECT_TRUE(e2e::Contains(wrongKey.err, ", not with plain.pub (key ")) << wrongKey.err;
  ASSERT_EQ(zt::Sh("cp setup changed && cp setup.minisig changed.minisig && printf x | "
                   "dd of=changed bs=1 seek=100 conv=notrunc 2>/dev/null",
                   t.path())
                .status,
            0);
  auto changed = run({"--verify", "changed", "-p", "ours.pub"});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.err,
            "mkvusfx: signature verification failed: changed is not the file changed.minisig was made for\n");
  EXPECT_NE(zt::Sh("minisign -V -p ours.pub -m changed", t.path()).status, 0);
  // The trusted comment is signed too: one changed by hand fails, here and
  // in minisign, though the file's own signature still holds.
  ASSERT_EQ(zt::Sh("cp setup forged && sed 's/^trusted comment: file:setup$/trusted comment: file:forged/' "
                   "setup.minisig > forged.minisig && grep -q 'file:forged' forged.minisig",
                   t.path())
                .status,
            0);
  auto forged = run({"--verify", "forged", "-p", "ours.pub"});
  EXPECT_EQ(forged.status, 1);
  EXPECT_EQ(forged.err, "mkvusfx: signature verification failed: the trusted comment of forged.minisig was changed\n");
  EXPECT_NE(zt::Sh("minisign -V -p ours.pub -m forged", t.path()).status, 0);
  auto missing = run({"--verify", "src/app.txt", "-p", "ours.pub"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "mkvusfx: no signature: cannot open src/app.txt.minisig: No such file or directory\n");
}

// The libraries the builder uses never reach the stub: it links nothing but
// the C++ runtime and the C library.
TEST(MkvusfxLibraries, OnlyTheBuilderLinksCompressionAndCryptography) {
  if (!zt::HaveTool("ldd")) GTEST_SKIP() << "no ldd";
  auto stub = zt::Sh("ldd " + zt::ShQuote(e2e::kVusfx));
  EXPECT_FALSE(e2e::Contains(stub.out, "libdeflate")) << stub.out;
  EXPECT_FALSE(e2e::Contains(stub.out, "libsodium")) << stub.out;
  E2E_REQUIRE_MKVUSFX();
  auto builder = zt::Sh("ldd " + zt::ShQuote(e2e::kMkvusfx));
  EXPECT_TRUE(e2e::Contains(builder.out, "libdeflate")) << builder.out;
  EXPECT_TRUE(e2e::Contains(builder.out, "libsodium")) << builder.out;
}

}  // namespace

namespace {

// A file past 4 GiB, stored (-0): too large to hold in memory, it is copied
// through a small buffer; its size and the next entry's offset need ZIP64
// fields. A sparse input keeps the disk use to the output's 4 GiB.
TEST_F(MkvusfxBuild, FilePast4GiBUsesZip64) {
  if (!zt::HaveTool("python3")) GTEST_SKIP() << "no python3";
  struct statvfs fs {};
  if (statvfs(t.path().c_str(), &fs) != 0 || static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < (12ull << 30))
    GTEST_SKIP() << "less than 12 GiB free";
  t.Mkdir("src");
  int fd = open((t / "src/huge").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 0x100000001LL), 0);
  ASSERT_EQ(pwrite(fd, "end", 3, 0xFFFFFFFELL), 3);
  close(fd);
  t.Write("src/later.txt", "after the large file\n");
  auto mk = Mk({"-0", "-o", "big", "src"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  auto p = zt::Sh(
      "python3 -c \"import zipfile; z = zipfile.ZipFile('big'); h = z.getinfo('huge'); "
      "f = z.open('huge'); f.seek(0xFFFFFFFE); "
      "print(h.file_size, h.compress_type, f.read(3), z.read('later.txt'), z.getinfo('later.txt').header_offset > "
      "2**32)\"",
      t.path(), 240000);
  EXPECT_EQ(p.out, "4294967297 0 b'end' b'after the large file\\n' True\n") << p.err;
  unlink((t / "big").c_str());
}

}  // namespace

namespace {

// Device files are left out with a word unless asked for; asked for, they
// are entries with their numbers, which the stub reports and never creates.
TEST_F(MkvusfxBuild, DeviceFilesOnlyWhenAskedFor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device file";
  if (!zt::HaveTool("python3")) GTEST_SKIP() << "no python3";
  t.Write("src/ok.txt", "fine\n");
  ASSERT_EQ(mknod((t / "src/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  auto skipped = Mk({"-o", "plain", "src"});
  EXPECT_EQ(skipped.status, 0) << Describe(skipped);
  EXPECT_EQ(skipped.err, "mkvusfx: skipped src/null: a device file (give --devices to record it)\n");
  EXPECT_EQ(skipped.out, "mkvusfx: wrote plain (1 entries, 1 skipped)\n");

  auto kept = Mk({"--devices", "-o", "devices", "src"});
  EXPECT_EQ(kept.status, 0) << Describe(kept);
  EXPECT_EQ(kept.err, "");
  // The 0x000D block: times, ids, then major and minor, four bytes each.
  auto p = zt::Sh(
      "python3 -c \"import zipfile, struct; z = zipfile.ZipFile('devices'); i = z.getinfo('null'); "
      "f = open('devices', 'rb'); f.seek(i.header_offset + 26); n, e = struct.unpack('<HH', f.read(4)); "
      "f.seek(n, 1); x = f.read(e); print(hex(i.external_attr >> 16), struct.unpack('<HH', x[:4]), "
      "struct.unpack('<II', x[16:24]))\"",
      t.path());
  EXPECT_EQ(p.out, "0x21b6 (13, 20) (1, 3)\n") << p.err;
}

}  // namespace

namespace {

// On a terminal a progress line is shown and wiped before the summary;
// elsewhere (every other test here) standard error stays empty.
TEST_F(MkvusfxBuild, ProgressLineOnlyOnATerminal) {
  t.Write("src/a.txt", "a\n");
  t.Write("src/b.txt", "b\n");
  zt::PtySession pty;
  ASSERT_TRUE(pty.Start(e2e::kMkvusfx, {"mkvusfx", "--stub", e2e::kVusfx, "-o", "setup", "src"}, t.path()));
  EXPECT_EQ(pty.Wait(60000), 0);
  // The megabytes written so far: the stub and one small entry.
  const std::string mb = std::to_string((zt::ReadFile(e2e::kVusfx).size() + 100) >> 20);
  EXPECT_EQ(pty.Text(), "\rmkvusfx: 1 of 2 entries, " + mb + " MB\r\033[Kmkvusfx: wrote setup (2 entries)\n");
}

}  // namespace

namespace {

// Files too large to hold in memory are deflated as a stream; one that does
// not shrink is written again, stored. Both come back byte for byte.
TEST_F(MkvusfxBuild, LargeFilesAreDeflatedAsAStreamOrStored) {
  std::string text;
  for (int i = 0; text.size() < (70u << 20); ++i) text += "line " + std::to_string(i) + " of a large text file\n";
  t.Write("src/large.txt", text);
  t.Write("src/large.bin", RandomBytes(66u << 20, 11));
  auto mk = Mk({"-o", "setup", "src"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  if (zt::HaveTool("python3")) {
    auto p = zt::Sh(
        "python3 -c \"import zipfile; z = zipfile.ZipFile('setup'); "
        "print([(i.filename, i.compress_type, i.compress_size < i.file_size) for i in z.infolist()])\"",
        t.path());
    EXPECT_EQ(p.out, "[('large.bin', 0, False), ('large.txt', 8, True)]\n") << p.err;
  }
  auto r = RunSfx(t / "setup", {"-silent", "-directories", t / "out" + "/"}, t.path(), 120000);
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(t.Read("out/large.txt") == text);
  EXPECT_TRUE(t.Read("out/large.bin") == RandomBytes(66u << 20, 11));
}

}  // namespace
