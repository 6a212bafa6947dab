// Installers built from folders, as people who ship software make them: the
// tree comes out as it was packed with no option typed, the builder checks the
// command and the default options, and the settings a shell-header installer
// offers (a licence to accept, a root check) work with a terminal and without.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "driver/installer.h"
#include "e2e_util.h"
#include "support/ci.h"
#include "support/ordinary_user.h"
#include "support/pty.h"

namespace {

using e2e::Contains;
using e2e::Describe;

// Copies the app into "$PREFIX" (beside the installer) from the extraction
// folder, as a setup script of a real package does.
const char kSetup[] =
    "#!/bin/sh\n"
    "set -e\n"
    "prefix=\"$VUSFX_ARCHIVE.prefix\"\n"
    "mkdir -p \"$prefix/bin\" \"$prefix/share/doc\"\n"
    "cp bin/myapp \"$prefix/bin/\"\n"
    "cp share/doc/README \"$prefix/share/doc/\"\n"
    "echo \"installed into $prefix\"\n";

class InstallerSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_MKVUSFX();
    // Two files named README in different folders: extracted flat, the second
    // would ask to overwrite the first.
    t.Write("myapp/bin/myapp", "#!/bin/sh\necho myapp\n", 0755);
    t.Write("myapp/bin/README", "the binaries\n");
    t.Write("myapp/share/doc/README", "the documentation\n");
    t.Write("myapp/setup.sh", kSetup, 0755);
    t.Mkdir("cwd");
    t.Mkdir("tmp");
  }

  zt::RunResult Mk(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"mkvusfx", "--stub", e2e::kVusfx};
    argv.insert(argv.end(), args.begin(), args.end());
    return zt::Run(e2e::kMkvusfx, argv, t.path(), 60000);
  }

  zt::RunResult Install(const std::vector<std::string>& args = {}, std::vector<std::string> env = {}) {
    env.push_back("TMPDIR=" + t / "tmp");
    return e2e::RunSfx(t / "myapp-installer", args, t / "cwd", 20000, env);
  }

  bool Installed() {
    return t.Exists("myapp-installer.prefix/bin/myapp") &&
           t.Read("myapp-installer.prefix/share/doc/README") == "the documentation\n";
  }

  const std::vector<std::string> kBuild = {"--run", "./setup.sh",      "--temp", "--message", "Installing MyApp 1.0",
                                           "-o",    "myapp-installer", "myapp/"};
  zt::TempDir t;
};

TEST_F(InstallerSettings, AFolderInstallerInstallsWithNoOptionTyped) {
  auto mk = Mk(kBuild);
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  auto r = Install();
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "Installing MyApp 1.0\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "installed into ")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Installed()) << t.Listing();
  EXPECT_EQ(t.Listing("tmp"), "");
  // Standard input closed, as under a configuration tool.
  zt::RemoveTree(t / "myapp-installer.prefix");
  auto closed = zt::Sh("exec 0<&-; TMPDIR=" + zt::ShQuote(t / "tmp") + " ../myapp-installer", t / "cwd");
  EXPECT_EQ(closed.status, 0) << Describe(closed);
  EXPECT_TRUE(Installed()) << t.Listing();
}

// A plain self-extracting file from folders extracts its tree too; one from a
// ZIP archive keeps extracting flat unless --options says otherwise.
TEST_F(InstallerSettings, DefaultOptionsComeBeforeTheCommandLine) {
  ASSERT_EQ(Mk({"-o", "tree.sfx", "myapp/"}).status, 0);
  auto r = e2e::RunSfx(t / "tree.sfx", {}, t / "cwd");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(t.Read("cwd/share/doc/README"), "the documentation\n");
  EXPECT_EQ(t.Read("cwd/bin/README"), "the binaries\n");
  zt::RemoveTree(t / "cwd");
  t.Mkdir("cwd");

  // The command line still adds to them: an output folder, a selection.
  r = e2e::RunSfx(t / "tree.sfx", {"out/", "bin/*"}, t / "cwd");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(t.Listing("cwd"), "out/\nout/bin/\nout/bin/README\nout/bin/myapp\n");
  zt::RemoveTree(t / "cwd");
  t.Mkdir("cwd");

  zt::Archive zip;
  zip.entries.push_back(zt::FileEntry("a/one.txt", "one\n"));
  t.Write("flat.zip", zt::BuildZip(zip));
  ASSERT_EQ(Mk({"-o", "flat.sfx", "flat.zip"}).status, 0);
  ASSERT_EQ(Mk({"--options", "-directories -overwrite=all", "-o", "deep.sfx", "flat.zip"}).status, 0);
  EXPECT_EQ(e2e::RunSfx(t / "flat.sfx", {}, t / "cwd").status, 0);
  EXPECT_EQ(e2e::RunSfx(t / "deep.sfx", {}, t / "cwd").status, 0);
  EXPECT_EQ(t.Listing("cwd"), "a/\na/one.txt\none.txt\n");
}

TEST_F(InstallerSettings, BadDefaultOptionsAndCommandsAreRefusedAtBuildTime) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--options", "-bogus"}, "mkvusfx: --options: -bogus is not an option of vusfx (see man vusfx)\n"},
      {{"--options", "-n"},
       "mkvusfx: --options: -n is ambiguous: it begins more than one option word; write more of it\n"},
      {{"--options", "-overwrite=sometimes"},
       "mkvusfx: --options: -overwrite=sometimes has a value its option does not take (see man vusfx)\n"},
      {{"--options", "directories"},
       "mkvusfx: --options: directories is not an option word (each starts with -, as -directories does)\n"},
      {{"--run", "./install.sh"},
       "mkvusfx: --run ./install.sh: install.sh is not in the payload (the command runs from the extraction folder; "
       "with --prefix, put the prefix in front)\n"},
      {{"--run", "./bin"}, "mkvusfx: --run ./bin: bin in the payload is not a regular file\n"},
      {{"--run", "./bin/README"},
       "mkvusfx: --run ./bin/README: bin/README is not executable (chmod +x it, or give --run-shell with 'sh "
       "./bin/README')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "refused", "myapp/"});
    auto r = Mk(args);
    EXPECT_NE(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    EXPECT_FALSE(t.Exists("refused"));
  }
  // From a ZIP archive the command is checked against what it holds, by the
  // names the entries come out under: flat unless -directories is a default.
  zt::Archive zip;
  zip.entries.push_back(zt::FileEntry("app/setup.sh", kSetup, 8, 0755));
  zip.entries.back().versionMadeBy = 0x031E;
  zip.entries.back().externalAttr = 0100755u << 16;
  t.Write("app.zip", zt::BuildZip(zip));
  EXPECT_EQ(Mk({"--run", "./setup.sh", "-o", "flat", "app.zip"}).status, 0);
  auto deep = Mk({"--run", "./setup.sh", "--options", "-directories", "-o", "deep", "app.zip"});
  EXPECT_EQ(deep.status, 1) << Describe(deep);
  EXPECT_TRUE(Contains(deep.err, "mkvusfx: --run ./setup.sh: setup.sh is not in the payload")) << deep.err;
  EXPECT_EQ(Mk({"--run", "./app/setup.sh", "--options", "-directories", "-o", "deep", "app.zip"}).status, 0);

  // A bare name is looked up along the runner's PATH: built, with a warning.
  auto r = Mk({"--run", "true", "-o", "bare", "myapp/"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err,
            "mkvusfx: warning: --run true: not in the payload; it will be looked up along the PATH of whoever runs the "
            "installer\n");
}

TEST_F(InstallerSettings, NeedRootRefusesAnOrdinaryUser) {
  std::vector<std::string> args = kBuild;
  args.insert(args.begin(), "--needroot");
  ASSERT_EQ(Mk(args).status, 0);
  const std::string inst = zt::ReachableCopy(t, t / "myapp-installer", "bin/myapp-installer");
  ASSERT_EQ(chmod(t.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod((t / "cwd").c_str(), 0777), 0);
  auto user = zt::RunAsOrdinaryUser(inst, {inst}, t / "cwd", 20000);
  if (user.status == zt::kCouldNotDropRoot) GTEST_SKIP() << "cannot become an ordinary user";
  EXPECT_EQ(user.status, INSTALLER_NEEDS_ROOT) << Describe(user);
  EXPECT_EQ(user.err, "VUSFX: this installer must be run as root (for example with sudo); nothing was extracted\n");
  EXPECT_EQ(t.Listing("cwd"), "");
  if (geteuid() == 0) {
    auto root = Install();
    EXPECT_EQ(root.status, 0) << Describe(root);
  }
}

TEST_F(InstallerSettings, ALicenceIsAcceptedOrNothingIsWritten) {
  t.Write("LICENSE", "You may use MyApp.\nNo warranty.\n");
  std::vector<std::string> args = kBuild;
  args.insert(args.begin(), {"--license", "LICENSE"});
  ASSERT_EQ(Mk(args).status, 0);

  // No terminal, not accepted: refused, and how to accept is said.
  auto r = Install();
  EXPECT_EQ(r.status, INSTALLER_LICENSE_REFUSED) << Describe(r);
  EXPECT_EQ(r.err,
            "VUSFX: this installer asks you to accept its licence, and there is no terminal to show it on.\n"
            "VUSFX: to accept it unattended, run it with VUSFX_ACCEPT=1 in the environment; nothing was extracted\n");
  EXPECT_EQ(t.Listing("tmp"), "");
  EXPECT_FALSE(Installed());

  r = Install({}, {"VUSFX_ACCEPT=1"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Installed());
  zt::RemoveTree(t / "myapp-installer.prefix");

  // At a terminal: shown, then asked.
  for (const char* key : {"n", "y"}) {
    SCOPED_TRACE(key);
    zt::PtySession p;
    ASSERT_TRUE(p.Start(t / "myapp-installer", {t / "myapp-installer"}, t / "cwd", 24, 80, {"TMPDIR=" + t / "tmp"}));
    ASSERT_TRUE(p.WaitFor("You may use MyApp.")) << p.Text();
    ASSERT_TRUE(p.WaitFor("Do you accept the licence? (<Y>es/<N>o) ")) << p.Text();
    p.Send(key);
    const int status = p.Wait(20000);
    if (key[0] == 'n') {
      EXPECT_EQ(status, INSTALLER_LICENSE_REFUSED) << p.Text();
      EXPECT_TRUE(Contains(p.Text(), "VUSFX: the licence was not accepted; nothing was extracted")) << p.Text();
      EXPECT_EQ(t.Listing("tmp"), "");
      EXPECT_FALSE(Installed());
    } else {
      EXPECT_EQ(status, 0) << p.Text();
      EXPECT_TRUE(Installed()) << p.Text();
    }
  }
}

// --info reads a file without running any of it: its stub, its settings, its
// entries, a seal and a signature beside it; a file made with cat and no
// settings is shown as such.
TEST_F(InstallerSettings, InfoShowsWhatAFileWillDoWithoutRunningIt) {
  t.Write("LICENSE", "terms\n");
  std::vector<std::string> args = kBuild;
  args.insert(args.begin(), {"--license", "LICENSE", "--needroot", "--seal", "Example"});
  ASSERT_EQ(Mk(args).status, 0);
  t.Write("myapp-installer.minisig", "not checked here\n");
  auto r = zt::Run(e2e::kMkvusfx, {"mkvusfx", "--info", "myapp-installer"}, t.path());
  EXPECT_EQ(r.status, 0) << Describe(r);
  const size_t stub = zt::ReadFile(e2e::kVusfx).size();
  for (const std::string& line :
       {std::string("file:                  myapp-installer\n"),
        "program in front:      x86_64, " + std::to_string(stub) + " bytes\n",
        std::string("command:               ./setup.sh\n"),
        std::string("temporary folder:      yes, removed afterwards\n"),
        std::string("message:               Installing MyApp 1.0\n"),
        std::string("default options:       -directories\n"), std::string("licence:               6 bytes to accept\n"),
        std::string("needs root:            yes\n"), std::string("entries:               7\n"),
        std::string("seal:                  7 entries marked, with an authenticity record (-test checks it)\n"),
        std::string("signature beside it:   myapp-installer.minisig")}) {
    EXPECT_TRUE(Contains(r.out, line)) << line << r.out;
  }
  EXPECT_FALSE(t.Exists("myapp-installer.prefix"));
  EXPECT_EQ(t.Listing("tmp"), "");

  zt::Archive plain;
  plain.entries.push_back(zt::FileEntry("a.txt", "a"));
  plain.prefix = zt::ReadFile(e2e::kVusfx);
  t.Write("plain.sfx", zt::BuildZip(plain), 0755);
  r = zt::Run(e2e::kMkvusfx, {"mkvusfx", "--info", "plain.sfx"}, t.path());
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "settings:              none (extracts as a plain self-extracting file)\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "entries:               1\n")) << r.out;
}

// --progress: on a terminal, one line rewritten in place instead of a line
// per entry; a warning still shows in full, on a line of its own. Through a
// pipe the output is the per-entry lines, as without the setting.
TEST_F(InstallerSettings, ProgressIsOneLineOnATerminalOnly) {
  std::vector<std::string> args = kBuild;
  args.insert(args.begin(), "--progress");
  ASSERT_EQ(Mk(args).status, 0);
  zt::PtySession p;
  ASSERT_TRUE(p.Start(t / "myapp-installer", {t / "myapp-installer"}, t / "cwd", 24, 80, {"TMPDIR=" + t / "tmp"}));
  EXPECT_EQ(p.Wait(20000), 0) << p.Text();
  const std::string screen = p.Text();
  EXPECT_TRUE(Contains(screen, "Installing MyApp 1.0")) << screen;
  EXPECT_TRUE(Contains(screen, "(100%), 7 of 7 entries, ")) << screen;
  EXPECT_FALSE(Contains(screen, "Extracting: ") || Contains(screen, "Inflating: ")) << screen;
  EXPECT_TRUE(Contains(screen, "installed into ")) << screen;
  EXPECT_TRUE(Installed());
  zt::RemoveTree(t / "myapp-installer.prefix");

  // A question in the middle: the line is cleared first, the question shows
  // whole and is answered, and the line goes on.
  ASSERT_EQ(Mk({"--progress", "--run", "./setup.sh", "--target-dir", "out", "-o", "at-out", "myapp/"}).status, 0);
  t.Write("cwd/out/setup.sh", "old\n");
  zt::PtySession q;
  ASSERT_TRUE(q.Start(t / "at-out", {t / "at-out"}, t / "cwd", 24, 80));
  ASSERT_TRUE(q.WaitFor("\r\x1b[K")) << q.Output();
  ASSERT_TRUE(q.WaitFor("VUZIP: (W7) Warning! file: out/setup.sh already exists.")) << q.Output();
  ASSERT_TRUE(q.WaitFor("Overwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? ")) << q.Output();
  q.Send("y");
  EXPECT_EQ(q.Wait(20000), 1) << q.Text();
  EXPECT_TRUE(Contains(q.Text(), "(100%), 7 of 7 entries, ")) << q.Text();
  EXPECT_EQ(t.Read("cwd/out/setup.sh"), kSetup);

  auto piped = Install();
  EXPECT_EQ(piped.status, 0) << Describe(piped);
  EXPECT_TRUE(Contains(piped.out, "    Inflating: " + t / "tmp/")) << piped.out;
  EXPECT_TRUE(Contains(piped.out, "/share/doc/README  \n")) << piped.out;
  EXPECT_FALSE(Contains(piped.out, " entries, ")) << piped.out;
}

// "can't create" keeps its text; an installer adds the system's reason.
TEST_F(InstallerSettings, CantCreateSaysTheSystemsReason) {
  ASSERT_EQ(Mk({"--run", "./setup.sh", "--target-dir", "locked", "-o", "myapp-installer", "myapp/"}).status, 0);
  const std::string inst = zt::ReachableCopy(t, t / "myapp-installer", "bin/myapp-installer");
  ASSERT_EQ(chmod(t.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod((t / "cwd").c_str(), 0777), 0);
  t.Mkdir("cwd/locked", 0755);  // root's: an ordinary user cannot write in it
  auto r = zt::RunAsOrdinaryUser(inst, {inst, "-overwrite=all"}, t / "cwd", 20000);
  if (r.status == zt::kCouldNotDropRoot) GTEST_SKIP() << "cannot become an ordinary user";
  EXPECT_EQ(r.status, 9) << Describe(r);  // nothing could be extracted
  EXPECT_TRUE(Contains(r.err,
                       "VUZIP: (W1) Warning! can't create: locked/bin/\n"
                       "VUSFX: the system's reason: Permission denied\n"))
      << r.err;
}

// Free space is compared before anything is written: on a 1 MiB tmpfs a
// 3 MB installer stops at once and says what to do; told to skip the check it
// extracts until the disk is full, as the extractor always did (error 11).
TEST_F(InstallerSettings, FreeSpaceIsCheckedBeforeAnythingIsWritten) {
  const std::string mnt = t.Mkdir("small");
  if (mount("vusfx-test", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
    if (zt::ToolsRequired()) FAIL() << "cannot mount a tmpfs: " << std::strerror(errno);
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  std::string noise;
  uint32_t x = 7;
  for (int i = 0; i < 3000000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
  t.Write("myapp/share/data.bin", noise);
  ASSERT_EQ(Mk(kBuild).status, 0);

  auto r = e2e::RunSfx(t / "myapp-installer", {}, t / "cwd", 20000, {"TMPDIR=" + mnt});
  EXPECT_EQ(r.status, INSTALLER_NO_SPACE) << Describe(r);
  EXPECT_TRUE(Contains(r.err, "VUSFX: not enough free space in " + mnt + "/vusfx-")) << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "; nothing was extracted\n"
                       "VUSFX: set TMPDIR to a folder with more room, or name an output folder with room "
                       "(./installer /path/with/room/)\n"
                       "VUSFX: to extract anyway, set VUSFX_NO_SPACE_CHECK=1\n"))
      << r.err;
  EXPECT_FALSE(Contains(r.out, "Inflating") || Contains(r.out, "Extracting:")) << r.out;
  EXPECT_EQ(t.Listing("small"), "");
  EXPECT_FALSE(Installed());

  r = e2e::RunSfx(t / "myapp-installer", {}, t / "cwd", 20000, {"TMPDIR=" + mnt, "VUSFX_NO_SPACE_CHECK=1"});
  EXPECT_EQ(r.status, 11) << Describe(r);
  EXPECT_TRUE(Contains(r.err, "VUZIP: (E11) Disk full, file: ")) << r.err;
  EXPECT_EQ(t.Listing("small"), "");  // the private directory went with the run
}

}  // namespace
