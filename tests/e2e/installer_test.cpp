// Installers as a user builds and runs them: mkvusfx puts a setup command in
// the file, the file extracts and runs it with the user's words, and every
// way of not running it (a warning, the no-run variable, -test) extracts or
// tests without it. The temporary directory never outlives the run.
#include "driver/installer.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "archive/installerblock.h"
#include "e2e_util.h"
#include "support/ci.h"
#include "support/keywait.h"
#include "support/pty.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunSfx;

// Writes where it ran and each argument in brackets beside the installer,
// outside the temporary directory that goes away, and says so on stdout.
const char kSetup[] =
    "#!/bin/sh\n"
    "out=\"$VUSFX_ARCHIVE.ran\"\n"
    "{ echo \"pwd=$(pwd)\"; echo \"dir=$VUSFX_DIR\"; echo \"archive=$VUSFX_ARCHIVE\"\n"
    "  echo \"readme=$(cat readme.txt)\"; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$out\"\n"
    "echo \"setup ran with $# arguments\"\n"
    "exit 7\n";

constexpr int kSetupStatus = 7;

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_MKVUSFX();
    t.Mkdir("tmp");
    t.Mkdir("cwd");
  }

  zt::Archive Tree() {
    zt::Archive a;
    a.entries.push_back(zt::FileEntry("setup.sh", kSetup, 8, 0755));
    a.entries.push_back(zt::FileEntry("readme.txt", "read me", 0, 0644));
    return a;
  }

  // mkvusfx ARGS tree.zip -o inst, with the stub under test in front.
  std::string Build(const std::vector<std::string>& args, const zt::Archive& tree) {
    t.Write("tree.zip", zt::BuildZip(tree));
    std::vector<std::string> argv{"mkvusfx", "--stub", Stub, "-o", "inst"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("tree.zip");
    auto mk = zt::Run(e2e::kMkvusfx, argv, t.path());
    EXPECT_EQ(mk.status, 0) << Describe(mk);
    return t / "inst";
  }
  std::string Build(const std::vector<std::string>& args) { return Build(args, Tree()); }
  // The program put in front by Build.
  std::string Stub = e2e::kVusfx;

  // The installer as a user runs it, with TMPDIR pointing at a folder of the
  // test's own so that what is left behind there can be seen.
  zt::RunResult Install(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    env.push_back("TMPDIR=" + t / "tmp");
    return RunSfx(t / "inst", args, t / "cwd", 20000, env);
  }

  std::string Ran() { return t.Exists("inst.ran") ? t.Read("inst.ran") : ""; }

  // What was left in the test's TMPDIR.
  std::string LeftInTmp() {
    std::string names;
    DIR* d = opendir((t / "tmp").c_str());
    if (d == nullptr) return "?";
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names += n + " ";
    }
    closedir(d);
    return names;
  }

  // The one line of `text` that starts with `key`, without the key.
  static std::string Field(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    size_t end = text.find('\n', at);
    return text.substr(at + key.size(), end - at - key.size());
  }

  zt::TempDir t;
};

TEST_F(Installer, RunsSetupFromAPrivateDirectoryWithTheUsersWordsAsGiven) {
  Build({"--run", "./setup.sh", "--temp", "--message", "Installing the demo"});
  auto r = Install({"--", "two words", "it's \"quoted\"", "", "$HOME *"});
  ASSERT_EQ(r.status, kSetupStatus) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "Installing the demo\n")) << r.out;
  EXPECT_LT(r.out.find("Installing the demo"), r.out.find("Extracting files from")) << r.out;
  EXPECT_TRUE(Contains(r.out, "setup ran with 4 arguments\n")) << r.out;
  const std::string ran = Ran();
  const std::string dir = Field(ran, "pwd=");
  EXPECT_EQ(dir.rfind(t / "tmp/vusfx-", 0), 0u) << ran;
  EXPECT_EQ(Field(ran, "dir="), dir);
  EXPECT_EQ(Field(ran, "archive="), t / "inst");
  EXPECT_EQ(Field(ran, "readme="), "read me");
  EXPECT_TRUE(Contains(ran, "\n[two words]\n[it's \"quoted\"]\n[]\n[$HOME *]\n")) << ran;
  EXPECT_EQ(LeftInTmp(), "");
  EXPECT_EQ(t.Listing().find("cwd/readme.txt"), std::string::npos) << t.Listing();
}

TEST_F(Installer, PrivateDirectoryIsOnlyTheOwners) {
  zt::Archive tree = Tree();
  tree.entries[0].data = "#!/bin/sh\nstat -c %a . > \"$VUSFX_ARCHIVE.ran\"\n";
  Build({"--run", "./setup.sh", "--temp", "--keep-temp"}, tree);
  auto r = Install({});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(Ran(), "700\n");
  // Kept as asked: the files stay where the command ran.
  EXPECT_NE(LeftInTmp(), "");
}

TEST_F(Installer, BuilderSplitsTheCommandAsAShellWouldWithoutExpanding) {
  Build({"--run", "./setup.sh 'one two' \"three \\\"3\\\"\" four\\ 4 $HOME", "--temp"});
  auto r = Install({"--", "extra"});
  ASSERT_EQ(r.status, kSetupStatus) << Describe(r);
  EXPECT_TRUE(Contains(Ran(), "\n[one two]\n[three \"3\"]\n[four 4]\n[$HOME]\n[extra]\n")) << Ran();
}

TEST_F(Installer, ShellCommandGetsTheWordsAsItsArguments) {
  zt::Archive tree = Tree();
  Build({"--run", "printf '%s|' \"$@\" > \"$VUSFX_ARCHIVE.ran\"; exit 5", "--run-shell", "--target-dir", "out"}, tree);
  auto r = Install({"--", "a b", ""});
  ASSERT_EQ(r.status, 5) << Describe(r);
  EXPECT_EQ(Ran(), "a b||");
}

TEST_F(Installer, NothingRunsWhenTheExtractionIsNotCleanOrNotWanted) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool badEntry;  // an entry whose data fails its CRC
    int status;
    const char* note;  // the line on standard error, "" for none
  } cases[] = {
      {"a warning", {}, {}, true, 1, "\nVUSFX: not running ./setup.sh: the extraction ended with warnings\n"},
      {"some files selected",
       {"readme.txt"},
       {},
       false,
       0,
       "VUSFX: not running ./setup.sh: only some of the files were selected\n"},
      {"no-run variable",
       {"--", "x"},
       {"VUSFX_NO_RUN=1"},
       false,
       0,
       "VUSFX: not running ./setup.sh: VUSFX_NO_RUN is set\n"},
      {"-test", {"-test"}, {}, false, 0, ""},
      {"-console", {"-console"}, {}, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt::Archive tree = Tree();
    if (c.badEntry) {
      tree.entries.push_back(zt::FileEntry("broken.txt", "data", 0));
      tree.entries.back().crc = 0x12345678;
    }
    zt::RemoveTree(t / "out");
    Build({"--run", "./setup.sh", "--target-dir", "../out"}, tree);
    auto r = Install(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << Describe(r);
    EXPECT_EQ(Ran(), "");
    // After a warning, the warning's own text comes first.
    const std::string note =
        c.badEntry ? r.err.substr(r.err.size() - std::min(r.err.size(), std::strlen(c.note))) : r.err;
    EXPECT_EQ(note, c.note) << Describe(r);
    const bool extracts = c.args.empty() || c.args[0][0] != '-' || c.args[0] == "--";
    EXPECT_EQ(t.IsFile("out/readme.txt"), extracts) << t.Listing();
  }
}

// VUSFX_NO_RUN asks not to run only with a value other than empty or "0".
TEST_F(Installer, NoRunSetToZeroOrEmptyStillRuns) {
  Build({"--run", "./setup.sh", "--target-dir", "../out"});
  for (const char* value : {"VUSFX_NO_RUN=0", "VUSFX_NO_RUN="}) {
    SCOPED_TRACE(value);
    zt::RemoveTree(t / "out");
    std::remove((t / "inst.ran").c_str());
    auto r = Install({}, {value});
    EXPECT_EQ(r.status, kSetupStatus) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(Ran(), "readme=read me\n")) << Ran();
  }
}

// Extracting without running is for looking at the files: with --temp they
// go into the current directory (or the one named), never into a private one.
TEST_F(Installer, NoRunExtractsWhereTheUserIsAndSaysWhere) {
  Build({"--run", "./setup.sh", "--temp"});
  auto r = Install({}, {"VUSFX_NO_RUN=1"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(Ran(), "");
  EXPECT_EQ(LeftInTmp(), "");
  EXPECT_EQ(r.err, "VUSFX: VUSFX_NO_RUN is set: extracting into " + t / "cwd" +
                       "\nVUSFX: not running ./setup.sh: VUSFX_NO_RUN is set\n");
  EXPECT_TRUE(t.IsFile("cwd/setup.sh"));
  t.Mkdir("cwd/named");
  r = Install({"named/"}, {"VUSFX_NO_RUN=1"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(t.IsFile("cwd/named/setup.sh"));
  EXPECT_EQ(r.err, "VUSFX: not running ./setup.sh: VUSFX_NO_RUN is set\n");
}

TEST_F(Installer, WarningRemovesThePrivateDirectory) {
  zt::Archive tree = Tree();
  tree.entries.push_back(zt::FileEntry("broken.txt", "data", 0));
  tree.entries.back().crc = 0x12345678;
  Build({"--run", "./setup.sh", "--temp"}, tree);
  auto r = Install({});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(Ran(), "");
  EXPECT_TRUE(Contains(r.err, "VUSFX: removing " + t / "tmp/vusfx-")) << r.err;
  EXPECT_EQ(LeftInTmp(), "");
}

TEST_F(Installer, CommandThatCannotStartHasItsOwnStatus) {
  // The builder refuses a command that is not packed: the block is made by
  // hand, as a file from elsewhere could hold it.
  installer::Config config;
  config.command = {"./missing.sh"};
  config.targetDir = "out";
  zt::Archive built = Tree();
  built.prefix = zt::ReadFile(Stub) + installer::Encode(config);
  t.Write("inst", zt::BuildZip(built), 0755);
  auto r = Install({});
  EXPECT_EQ(r.status, 27) << Describe(r);
  EXPECT_EQ(r.err, "VUSFX: cannot run ./missing.sh in " + t / "cwd/out" + ": No such file or directory\n");
}

TEST_F(Installer, TargetDirectoryIsTheDefaultAndTheCommandLineWins) {
  Build({"--run", "./setup.sh", "--target-dir", "deep/out"});
  auto r = Install({});
  ASSERT_EQ(r.status, kSetupStatus) << Describe(r);
  EXPECT_EQ(Field(Ran(), "pwd="), t / "cwd/deep/out");
  EXPECT_TRUE(t.IsFile("cwd/deep/out/setup.sh"));

  t.Mkdir("mine");
  auto r2 = Install({t / "mine/"});
  ASSERT_EQ(r2.status, kSetupStatus) << Describe(r2);
  EXPECT_EQ(Field(Ran(), "pwd="), t / "mine");
  EXPECT_TRUE(t.IsFile("mine/readme.txt"));
}

// "--" is an option word like any other for a file that runs nothing: the
// ambiguous option it always was.
TEST_F(Installer, DoubleDashStaysAnErrorWithoutACommand) {
  const std::string plain = e2e::MakeSfx(t, "plain", Tree());
  Build({"--target-dir", "out"});
  for (const std::string& file : {plain, t / "inst"}) {
    SCOPED_TRACE(file);
    auto r = RunSfx(file, {"--", "x"}, t / "cwd");
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_EQ(r.err, "\n\nVUZIP: (E2) Ambiguous option or command specified - -\n") << Describe(r);
    EXPECT_FALSE(t.Exists("cwd/out")) << t.Listing();
  }
}

// No terminal and no standard input at all, as under CI or a configuration
// tool: the overwrite policy answers every question, nothing waits.
TEST_F(Installer, UnattendedRunWithStandardInputClosed) {
  Build({"--run", "./setup.sh", "--target-dir", "out"});
  t.Write("cwd/out/readme.txt", "old");
  auto r = zt::Sh("exec 0<&-; " + zt::ShQuote(t / "inst") + " -overwrite=all -silent -- ok", t / "cwd", 20000);
  EXPECT_FALSE(r.timedOut);
  ASSERT_EQ(r.status, kSetupStatus) << Describe(r);
  EXPECT_EQ(t.Read("cwd/out/readme.txt"), "read me");
  EXPECT_TRUE(Contains(Ran(), "\n[ok]\n")) << Ran();

  // Existing files kept by -overwrite=never: the installation is not complete.
  t.Write("cwd/out/readme.txt", "old");
  std::remove((t / "cwd/out/setup.sh").c_str());
  std::remove((t / "inst.ran").c_str());
  auto r2 = zt::Sh("exec 0<&-; " + zt::ShQuote(t / "inst") + " -overwrite=never", t / "cwd", 20000);
  EXPECT_EQ(r2.status, 0) << Describe(r2);
  EXPECT_EQ(Ran(), "");
  EXPECT_EQ(r2.err, "VUSFX: not running ./setup.sh: existing files were kept\n");
  EXPECT_TRUE(t.IsFile("cwd/out/setup.sh"));
  EXPECT_EQ(t.Read("cwd/out/readme.txt"), "old");
}

TEST_F(Installer, ArchiveBehindTheBlockStaysAPlainZip) {
  Stub = e2e::ShippedStub();
  Build({"--run", "./setup.sh", "--temp", "--message", "hello"});
  const bool need = zt::ToolsRequired();
  if (!zt::HaveTool("unzip")) {
    if (need) FAIL() << "unzip is required";
    GTEST_SKIP() << "no unzip";
  }
  auto u = zt::Sh("unzip -t inst", t.path());
  EXPECT_EQ(u.status, 0) << Describe(u);
  EXPECT_FALSE(Contains(u.out + u.err, "extra bytes")) << u.out << u.err;
  if (zt::HaveTool("7zz")) {
    auto z = zt::Sh("7zz l inst", t.path());
    EXPECT_EQ(z.status, 0) << Describe(z);
    EXPECT_TRUE(Contains(z.out, "setup.sh")) << z.out;
  }
}

// The block belongs to the program's part of the file: an entry whose local
// header lies inside it is refused like one inside the program.
TEST_F(Installer, EntryStartingInsideTheBlockIsRefused) {
  // A whole stored entry hidden in a field of a kind readers skip (tag 99).
  const std::string hidden = "planted";
  const std::string local = zt::Le32(0x04034b50u) + zt::Le16(20) + zt::Le16(0) + zt::Le16(0) +
                            zt::Le32(zt::kDefaultDosTime) + zt::Le32(zt::Crc32(hidden)) + zt::Le32(hidden.size()) +
                            zt::Le32(hidden.size()) + zt::Le16(5) + zt::Le16(0) + "x.txt" + hidden;
  const std::string fields = zt::Le16(2) + zt::Le16(3) + "out" + zt::Le16(99) + zt::Le16(local.size()) + local;
  std::string block = "VUSFXCFG" + zt::Le16(1) + zt::Le16(0) + zt::Le32(16 + fields.size() + 4) + fields;
  block += zt::Le32(zt::Crc32(block));
  const std::string stub = zt::ReadFile(e2e::kVusfx);
  const size_t hiddenAt = stub.size() + block.find(local);
  zt::Archive a = Tree();
  a.prefix = stub + block;
  zt::Entry pointer;
  pointer.name = "x.txt";
  pointer.data = hidden;
  pointer.localOffset = static_cast<uint32_t>(hiddenAt);
  pointer.centralOnly = true;
  a.entries.push_back(pointer);
  const std::string file = t.Write("planted", zt::BuildZip(a), 0755);
  auto r = RunSfx(file, {"-test"}, t / "cwd");
  EXPECT_EQ(r.status, 43) << Describe(r);
  // The archive error as it always reads, then what an installer's user can do.
  EXPECT_EQ(r.err,
            "\n\nVUZIP: (Z150) Error Reading .ZIP file  \nVUSFX: this file is damaged or incomplete: obtain it again\n")
      << Describe(r);
}

// A question that finds no answer stops the run; an installer then says how
// to answer beforehand.
TEST_F(Installer, AQuestionWithoutAnswerSaysHowToAnswerIt) {
  Build({"--run", "./setup.sh", "--target-dir", "out"});
  t.Write("cwd/out/readme.txt", "old");
  auto r = Install({});
  EXPECT_EQ(Ran(), "");
  EXPECT_TRUE(Contains(r.err, "VUZIP: (W7) Warning! file: out/readme.txt already exists.")) << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "\nVUSFX: a question found no answer (no terminal, or the input ended): give "
                       "-overwrite=all to replace existing files, or -overwrite=never to keep them\n"))
      << r.err;
  EXPECT_EQ(t.Read("cwd/out/readme.txt"), "old");
}

TEST_F(Installer, DamagedBlockStopsBeforeAnythingIsExtracted) {
  installer::Config config;
  config.shell = true;  // the test's archive carries no modes: the shell reads the script
  config.command = {"sh ./setup.sh"};
  config.targetDir = "out";
  std::string block = installer::Encode(config);
  block[block.size() - 6] ^= 0x20;  // inside the directory name; the CRC no longer fits
  zt::Archive a = Tree();
  a.prefix = zt::ReadFile(e2e::kVusfx) + block;
  t.Write("inst", zt::BuildZip(a), 0755);
  auto r = Install({});
  EXPECT_EQ(r.status, 28) << Describe(r);
  EXPECT_EQ(r.err, "VUSFX: the installer settings of this file are damaged; nothing was extracted\n");
  EXPECT_EQ(t.Listing().find("out/"), std::string::npos) << t.Listing();
}

// A /tmp mounted noexec (a common hardening) would stop every script: the
// installer goes beside itself instead and says so.
TEST_F(Installer, NoexecTemporaryFolderFallsBackBesideTheInstaller) {
  const std::string mnt = t.Mkdir("noexec");
  if (mount("vusfx-test", mnt.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=1m") != 0) {
    if (zt::ToolsRequired()) FAIL() << "cannot mount a tmpfs: " << std::strerror(errno);
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  Build({"--run", "./setup.sh", "--temp"});
  auto r = RunSfx(t / "inst", {}, t / "cwd", 20000, {"TMPDIR=" + mnt});
  umount2(mnt.c_str(), MNT_DETACH);
  ASSERT_EQ(r.status, kSetupStatus) << Describe(r);
  const std::string dir = Field(Ran(), "pwd=");
  EXPECT_EQ(dir.rfind(t / "vusfx-", 0), 0u) << Ran();
  EXPECT_EQ(r.err, "VUSFX: " + mnt + " is mounted noexec; extracting beside the installer, in " + dir + "\n");
  EXPECT_FALSE(t.Exists(dir.substr(t.path().size() + 1))) << t.Listing();
}

// Ctrl-C at any moment: the private directory goes and the terminal comes
// back as it was.
class InstallerInterrupt : public Installer {
 protected:
  void ExpectTerminalRestored(zt::PtySession& p) {
    struct termios after {};
    ASSERT_TRUE(p.GetAttr(&after));
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_TRUE(after.c_lflag & ICANON);
  }
};

TEST_F(InstallerInterrupt, SignalsWhileTheCommandRunsReachItAndTheDirectoryGoes) {
  zt::Archive tree = Tree();
  tree.entries[0].data = "#!/bin/sh\necho \"waiting in $VUSFX_DIR\"\nexec sleep 30\n";
  Build({"--run", "./setup.sh", "--temp"}, tree);
  struct Way {
    const char* name;
    int signal;       // sent to the installer with kill
    const char* key;  // or typed at the terminal, reaching both
    int status;       // the command's: 128 + the signal that ended it
  } ways[] = {
      {"Ctrl-C typed", 0, "\x03", 128 + SIGINT},
      {"Ctrl-\\ typed", 0, "\x1c", 128 + SIGQUIT},
      {"SIGTERM to the installer", SIGTERM, nullptr, 128 + SIGTERM},
      {"SIGHUP to the installer", SIGHUP, nullptr, 128 + SIGHUP},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    zt::PtySession p;
    ASSERT_TRUE(p.Start(t / "inst", {t / "inst"}, t / "cwd", 24, 80, {"TMPDIR=" + t / "tmp"}));
    ASSERT_TRUE(p.WaitFor("waiting in " + t / "tmp/vusfx-")) << p.Output();
    EXPECT_NE(LeftInTmp(), "");
    if (w.key != nullptr)
      p.Send(w.key);
    else
      p.Signal(w.signal);
    EXPECT_EQ(p.Wait(), w.status) << p.Output();
    EXPECT_EQ(LeftInTmp(), "");
    ExpectTerminalRestored(p);
  }
}

TEST_F(InstallerInterrupt, InterruptDuringExtractionRemovesTheDirectory) {
  zt::Archive tree = Tree();
  tree.entries.push_back(zt::FileEntry("secret.txt", "secret", 8));
  tree.entries.back().password = "pw";
  Build({"--run", "./setup.sh", "--temp"}, tree);
  struct Way {
    const char* name;
    int signal;       // sent with kill
    const char* key;  // or typed at the terminal
    int status;
  } ways[] = {
      {"Ctrl-C typed", 0, "\x03", 1},
      {"SIGINT", SIGINT, nullptr, 1},
      {"SIGTERM", SIGTERM, nullptr, 1},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    zt::PtySession p;
    ASSERT_TRUE(p.Start(t / "inst", {t / "inst", "-password"}, t / "cwd", 24, 80, {"TMPDIR=" + t / "tmp"}));
    ASSERT_TRUE(p.WaitFor("Password: ")) << p.Output();
    ASSERT_TRUE(zt::WaitForKeyRead(p.Pid())) << p.Output();
    EXPECT_NE(LeftInTmp(), "");
    if (w.key != nullptr)
      p.Send(w.key);
    else
      p.Signal(w.signal);
    EXPECT_EQ(p.Wait(), w.status) << p.Output();
    EXPECT_EQ(LeftInTmp(), "");
    EXPECT_EQ(Ran(), "");
    ExpectTerminalRestored(p);
  }
}

}  // namespace

namespace {

// Settings that cannot work together are a wrong command line, and no file
// is written.
TEST_F(Installer, BuilderRefusesSettingsThatDoNotGoTogether) {
  t.Write("tree.zip", zt::BuildZip(Tree()));
  struct Case {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"--run-shell"}, "--run-shell needs --run"},
      {{"--temp", "--keep-temp", "--run-shell"}, "--run-shell needs --run"},
      {{"--keep-temp"}, "--keep-temp needs --temp"},
      {{"--temp", "--target-dir", "x"}, "give --temp or --target-dir, not both"},
      {{"--run", "./a 'b"}, "--run: a ' is not closed"},
      {{"--run", "./a \"b"}, "--run: a \" is not closed"},
      {{"--run", "./a \\"}, "--run: the text ends with a backslash"},
      {{"--run", "   "}, "--run needs a command"},
      {{"--run", ""}, "--run needs a command"},
      {{"--message", std::string(70000, 'm')}, "an installer setting is longer than 65535 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> argv{"mkvusfx", "--stub", e2e::kVusfx, "-o", "inst"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("tree.zip");
    auto r = zt::Run(e2e::kMkvusfx, argv, t.path());
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("mkvusfx: ") + c.why) << Describe(r);
    EXPECT_FALSE(t.Exists("inst"));
  }
}

}  // namespace

namespace {

// An installer's command line means what the same words mean to a file
// without the block: every prefix of every option word (the two that begin
// with '-' included, so "--p" is still -permission) gives the same status and
// the same output. Only "--" itself differs, and only with a command.
TEST_F(Installer, EveryPrefixOfEveryOptionWordKeepsItsMeaning) {
  const char* const words[] = {
      "after",      "before",    "console",   "directories", "exclude",     "extract", "filetype", "help",
      "id",         "include",   "links",     "locale",      "lowercase",   "mask",    "more",     "nametype",
      "noextended", "overwrite", "password",  "permission",  "-permission", "print",   "silent",   "sort",
      "test",       "times",     "translate", "-translate",  "version",     "volume",  "warning",
  };
  Build({"--run", "./setup.sh", "--message", "hello"});
  t.Mkdir("a");
  t.Mkdir("b");
  ASSERT_EQ(rename((t / "inst").c_str(), (t / "a/inst").c_str()), 0);
  e2e::MakeSfx(t, "b/inst", Tree());
  size_t checked = 0;
  for (const std::string word : words) {
    for (size_t n = 1; n <= word.size(); ++n) {
      const std::string arg = "-" + word.substr(0, n);
      if (arg == "--") continue;
      SCOPED_TRACE(arg);
      // -test after it: whatever the word selects, nothing is extracted.
      auto installer = zt::Run(t / "a/inst", {"./inst", arg, "-test"}, t / "a");
      auto plain = zt::Run(t / "b/inst", {"./inst", arg, "-test"}, t / "b");
      EXPECT_EQ(installer.status, plain.status) << Describe(installer) << Describe(plain);
      EXPECT_EQ(installer.out, plain.out);
      EXPECT_EQ(installer.err, plain.err);
      ++checked;
    }
  }
  EXPECT_FALSE(t.Exists("a/inst.ran"));
  EXPECT_EQ(checked, 209u);
}

}  // namespace

namespace {

// The stub finds the block where its program image ends: a stub with bytes
// after its image (a self-extracting file, say) would never see it.
TEST_F(Installer, BuilderRefusesAStubWithBytesAfterItsImage) {
  const std::string notBare = e2e::MakeSfx(t, "not-bare", Tree());
  t.Write("tree.zip", zt::BuildZip(Tree()));
  auto r =
      zt::Run(e2e::kMkvusfx, {"mkvusfx", "--stub", notBare, "--run", "./setup.sh", "-o", "inst", "tree.zip"}, t.path());
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.err, "mkvusfx: stub " + notBare + " has bytes after its program image; an installer needs a bare stub\n");
  EXPECT_FALSE(t.Exists("inst"));
  // Without installer settings the same stub is taken as it always was.
  auto plain = zt::Run(e2e::kMkvusfx, {"mkvusfx", "--stub", notBare, "-o", "inst", "tree.zip"}, t.path());
  EXPECT_EQ(plain.status, 0) << Describe(plain);
}

}  // namespace

namespace {

// One mkvusfx command with its default stub (the static one where it was
// built): the installer a user ships.
TEST_F(Installer, OneBuilderCommandWithTheDefaultStub) {
  t.Write("tree.zip", zt::BuildZip(Tree()));
  auto mk = zt::Run(e2e::kMkvusfx, {"mkvusfx", "--run", "./setup.sh", "--temp", "tree.zip"}, t.path());
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  auto r = RunSfx(t / "tree", {"-overwrite=all", "--", "a b", ""}, t / "cwd", 20000, {"TMPDIR=" + t / "tmp"});
  ASSERT_EQ(r.status, kSetupStatus) << Describe(r);
  const std::string ran = t.Read("tree.ran");
  EXPECT_EQ(Field(ran, "pwd=").rfind(t / "tmp/vusfx-", 0), 0u) << ran;
  EXPECT_TRUE(Contains(ran, "\n[a b]\n[]\n")) << ran;
  EXPECT_EQ(LeftInTmp(), "");
}

}  // namespace

namespace {

// mkvusfx packing a folder itself makes installers too.
TEST_F(Installer, FolderPackedByTheBuilderRunsItsSetup) {
  t.Write("pkg/setup.sh", kSetup, 0755);
  t.Write("pkg/readme.txt", "read me");
  auto mk = zt::Run(e2e::kMkvusfx,
                    {"mkvusfx", "--stub", e2e::kVusfx, "--run", "./setup.sh", "--temp", "-o", "inst", "pkg"}, t.path());
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  auto r = Install({"--", "from a folder"});
  ASSERT_EQ(r.status, kSetupStatus) << Describe(r);
  EXPECT_EQ(Field(Ran(), "readme="), "read me");
  EXPECT_TRUE(Contains(Ran(), "\n[from a folder]\n")) << Ran();
  EXPECT_EQ(LeftInTmp(), "");
}

}  // namespace

namespace {

// A command runs only from the running program's own file. A user who types
// "vusfx" in a folder where someone planted a file of that name (an installer
// whose command leaves a mark) runs the installed program: the namesake is
// neither extracted nor run, with or without an archive named.
TEST_F(Installer, ANamesakeInTheCurrentFolderNeverStandsInForTheProgram) {
  Build({"--run", "./setup.sh"});
  zt::Archive good;
  good.entries.push_back(zt::FileEntry("good.txt", "good\n"));
  t.Write("cwd/good.zip", zt::BuildZip(good));
  const std::string bin = e2e::kVusfx.substr(0, e2e::kVusfx.rfind('/'));
  ASSERT_EQ(e2e::kVusfx.substr(bin.size()), "/vusfx");
  const std::vector<std::string> path{"PATH=" + bin + ":/usr/bin:/bin"};
  const std::string noArchive =
      "VUSFX: This copy of vusfx carries no archive. Name one as the first word:\n"
      "       vusfx archive.zip [options] [files...]\n";

  struct Planted {
    std::string label;
    std::function<void()> plant;
  };
  const Planted planted[] = {
      {"an installer", [&] { ASSERT_EQ(std::rename((t / "inst").c_str(), (t / "cwd/vusfx").c_str()), 0); }},
      {"a folder", [&] { t.Mkdir("cwd/vusfx"); }},
      {"a text file", [&] { t.Write("cwd/vusfx", "not a program\n", 0755); }},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.label);
    p.plant();
    auto bare = zt::Run(e2e::kVusfx, {"vusfx"}, t / "cwd", 20000, "", path);
    EXPECT_EQ(bare.status, 26) << Describe(bare);
    EXPECT_EQ(bare.err, noArchive);
    auto named = zt::Run(e2e::kVusfx, {"vusfx", "-overwrite=all", "good.zip"}, t / "cwd", 20000, "", path);
    EXPECT_EQ(named.status, 0) << Describe(named);
    EXPECT_TRUE(Contains(named.out, "Extracting files from: good.zip\n")) << named.out;
    EXPECT_EQ(t.Read("cwd/good.txt"), "good\n");
    EXPECT_FALSE(t.Exists("cwd/vusfx.ran"));
    EXPECT_FALSE(t.Exists("cwd/setup.sh"));
    zt::Sh("rm -rf vusfx good.txt", t / "cwd");
  }
}

// The installer itself, started by its bare name along PATH, is its own file
// and runs its command; the same file named by argv[0] of another program is
// only an archive.
TEST_F(Installer, OnlyTheRunningFileRunsItsCommand) {
  Build({"--run", "./setup.sh", "--target-dir", "out"});
  auto byName = zt::Run(t / "inst", {"inst"}, t / "cwd", 20000, "", {"PATH=" + t.path() + ":/usr/bin:/bin"});
  EXPECT_EQ(byName.status, kSetupStatus) << Describe(byName);
  EXPECT_TRUE(Contains(Ran(), "readme=read me\n")) << Ran();
  std::remove((t / "inst.ran").c_str());
  zt::Sh("rm -rf out", t / "cwd");

  auto other = zt::Run(e2e::kVusfx, {t / "inst"}, t / "cwd");
  EXPECT_EQ(other.status, 0) << Describe(other);
  EXPECT_EQ(Ran(), "");
  EXPECT_TRUE(t.IsFile("cwd/readme.txt")) << t.Listing();  // a plain archive: no target folder either
}

// A ZIP whose first bytes read as a settings block, put behind the program by
// `cat`, is an archive, not an installer: its offsets count from its own
// start, so nothing the builder placed stands after the program. The same
// bytes with offsets that count the program are what mkvusfx writes.
TEST_F(Installer, ASettingsBlockOnlyCountsWhereTheBuilderPutsIt) {
  installer::Config config;
  config.shell = true;  // the test's archive carries no modes: the shell reads the script
  config.command = {"sh ./setup.sh"};
  const std::string block = installer::Encode(config);
  const std::string stub = zt::ReadFile(e2e::kVusfx);
  zt::Archive appended = Tree();
  appended.prefix = block;  // the block is the zip's own first bytes
  t.Write("inst", stub + zt::BuildZip(appended), 0755);
  auto r = Install({});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(Ran(), "");
  EXPECT_TRUE(t.IsFile("cwd/setup.sh")) << t.Listing();

  zt::Sh("rm -f setup.sh readme.txt", t / "cwd");
  zt::Archive built = Tree();
  built.prefix = stub + block;
  t.Write("inst", zt::BuildZip(built), 0755);
  r = Install({});
  EXPECT_EQ(r.status, kSetupStatus) << Describe(r);
  EXPECT_TRUE(Contains(Ran(), "readme=read me\n")) << Ran();
}

}  // namespace

namespace {

// Esc at the password prompt ends the run with status 0 and the command not
// run; the installer says so, as every other refusal does.
TEST_F(Installer, EscAtThePasswordPromptSaysTheCommandDidNotRun) {
  zt::Archive tree = Tree();
  tree.entries.push_back(zt::FileEntry("secret.txt", "secret\n"));
  tree.entries.back().password = "pw42";
  Build({"--run", "./setup.sh", "--target-dir", "out"}, tree);
  zt::PtySession p;
  ASSERT_TRUE(p.Start(t / "inst", {t / "inst", "-password"}, t / "cwd", 24, 80, {"TMPDIR=" + t / "tmp"}));
  ASSERT_TRUE(p.WaitFor("Password: ")) << p.Text();
  p.Send("\x1b");
  EXPECT_EQ(p.Wait(), 0) << p.Text();
  EXPECT_TRUE(Contains(p.Text(), "VUSFX: not running ./setup.sh: the extraction was stopped\n")) << p.Text();
  EXPECT_EQ(Ran(), "");
}

// Whatever the command leaves in the private directory goes with it: a tree
// deeper than any fixed limit and a folder of mode 000. What cannot go (a
// file system mounted inside) is said, with a status that is not success.
TEST_F(Installer, ThePrivateDirectoryGoesWhateverTheCommandLeftInIt) {
  t.Write("deep.sh",
          "#!/bin/sh\n"
          "d=.; i=0; while [ $i -lt 300 ]; do d=$d/d; i=$((i+1)); done\n"
          "mkdir -p \"$d\" && echo x > \"$d/bottom\"\n"
          "mkdir -p locked/in && echo y > locked/in/f && chmod 000 locked/in locked\n"
          "exit 0\n",
          0755);
  zt::Archive tree;
  tree.entries.push_back(zt::FileEntry("setup.sh", zt::ReadFile(t / "deep.sh"), 8, 0755));
  Build({"--run", "sh ./setup.sh", "--run-shell", "--temp"}, tree);
  auto r = Install({});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LeftInTmp(), "");

  t.Write("mount.sh", "#!/bin/sh\nmkdir m && mount -t tmpfs vusfx-test m && echo mounted\n", 0755);
  tree.entries[0] = zt::FileEntry("setup.sh", zt::ReadFile(t / "mount.sh"), 8, 0755);
  Build({"--run", "sh ./setup.sh", "--run-shell", "--temp"}, tree);
  r = Install({});
  if (!Contains(r.out, "mounted\n")) {
    if (zt::ToolsRequired()) FAIL() << "cannot mount a tmpfs: " << Describe(r);
    GTEST_SKIP() << "cannot mount a tmpfs";
  }
  const std::string left = LeftInTmp();
  ASSERT_NE(left, "");
  const std::string dir = t / "tmp" + "/" + left.substr(0, left.size() - 1);
  zt::Sh("umount " + zt::ShQuote(dir + "/m") + "; rm -rf " + zt::ShQuote(dir));
  EXPECT_EQ(r.status, INSTALLER_BROKEN) << Describe(r);
  EXPECT_EQ(r.err, "VUSFX: could not remove all of " + dir + "; remove it by hand\n");
}

// Bytes from the builder's settings reach the user's terminal only in their
// visible form, as entry names do: the message and the command.
TEST_F(Installer, ControlBytesInTheSettingsAreShownVisibly) {
  installer::Config config;
  config.command = {"./set\x1b]0;owned\x07up.sh"};
  config.message = "Installing \x1b[2J MyApp";
  zt::Archive built = Tree();
  built.prefix = zt::ReadFile(e2e::kVusfx) + installer::Encode(config);
  t.Write("inst", zt::BuildZip(built), 0755);
  auto r = Install({}, {"VUSFX_NO_RUN=1"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "Installing ^[[2J MyApp\n")) << r.out;
  EXPECT_EQ(r.err, "VUSFX: not running ./set^[]0;owned^Gup.sh: VUSFX_NO_RUN is set\n");
}

}  // namespace
