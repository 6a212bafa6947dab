// Hostile archives: names that climb out of the output directory, links that
// later entries would write through, links already on disk, hard links to
// files outside. Nothing outside the output directory may change.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "extract/extract_fixture.h"

namespace {

using xt::Describe;
using xt::ExtractRun;
using xt::HardLinkEntry;
using xt::Has;

struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// This file's tests, under a suite name of their own.
class SafeWrite : public ExtractRun {};

TEST_F(SafeWrite, NamesThatClimbOutOrAreAbsoluteAreRefused) {
  const std::string absolute = dir.Path("outside/absolute.txt");
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("../escape.txt", "x"));
  a.entries.push_back(zt::FileEntry("a/../../escape2.txt", "x"));
  a.entries.push_back(zt::FileEntry("..\\backslash.txt", "x"));
  a.entries.push_back(zt::FileEntry("sub/..", "x"));  // ".." once the directories are dropped
  a.entries.push_back(zt::FileEntry(absolute, "x"));
  a.entries.push_back(zt::DirEntry("../escaped-dir/"));
  a.entries.push_back(zt::FileEntry("fine.txt", "fine\n"));
  for (bool paths : {false, true}) {
    SCOPED_TRACE(paths ? "with -directories" : "without -directories");
    zt::RunResult r = Run(a, paths ? std::vector<std::string>{"-directories"} : std::vector<std::string>{});
    EXPECT_EQ(r.status, 1) << Describe(r);
    // Without the directories the stored folders are dropped: what is left of
    // a climbing name is a plain name in the output directory.
    std::vector<std::string> refused{"sub/..", absolute};
    if (paths)
      refused.insert(refused.end(), {"../escape.txt", "a/../../escape2.txt", "../backslash.txt", "../escaped-dir/"});
    for (const std::string& name : refused)
      EXPECT_TRUE(Has(r.err, "(W2) Warning! illegal path or drive specified: " + name + "\n")) << name << "\n"
                                                                                               << Describe(r);
    EXPECT_EQ(dir.Read("out/fine.txt"), "fine\n");
    EXPECT_EQ(OutListing(), paths ? "./fine.txt\n" : "./backslash.txt\n./escape.txt\n./escape2.txt\n./fine.txt\n");
    if (!paths) {
      for (const char* name : {"backslash.txt", "escape.txt", "escape2.txt"}) zt::RemoveTree(dir.Path("out/") + name);
    }
    EXPECT_FALSE(dir.Exists("escape.txt"));
    EXPECT_FALSE(dir.Exists("escape2.txt"));
    EXPECT_FALSE(dir.Exists("backslash.txt"));
    EXPECT_FALSE(dir.Exists("escaped-dir"));
    ExpectOutsideUntouched();
    zt::RemoveTree(dir.Path("out/fine.txt"));
  }
}

TEST_F(SafeWrite, ALinkFromTheArchiveIsNeverWrittenThrough) {
  const std::string outside = dir.Path("outside");
  zt::Archive a;
  a.entries.push_back(zt::SymlinkEntry("lnk", outside));
  a.entries.push_back(zt::SymlinkEntry("rel", "../outside"));
  a.entries.push_back(zt::DirEntry("lnk/"));
  a.entries.push_back(zt::FileEntry("lnk/pwned.txt", "pwned\n"));
  a.entries.push_back(zt::FileEntry("rel/victim.txt", "overwritten\n"));
  a.entries.push_back(zt::FileEntry("lnk/deeper/pwned.txt", "pwned\n"));
  a.entries.push_back(zt::FileEntry("ok/fine.txt", "fine\n"));
  zt::RunResult r = Run(a, {"-directories", "-overwrite=all"});
  EXPECT_EQ(r.status, 1) << Describe(r);
  for (const char* name : {"lnk/", "lnk/pwned.txt", "rel/victim.txt", "lnk/deeper/pwned.txt"})
    EXPECT_TRUE(Has(r.err, std::string("(W1) Warning! can't create: ") + name)) << name << "\n" << Describe(r);
  EXPECT_TRUE(dir.IsSymlink("out/lnk"));
  EXPECT_EQ(dir.ReadLink("out/lnk"), outside);
  EXPECT_EQ(dir.ReadLink("out/rel"), "../outside");
  EXPECT_EQ(dir.Read("out/ok/fine.txt"), "fine\n");
  ExpectOutsideUntouched();
}

TEST_F(SafeWrite, ALinkEntryChangesNeitherTimesNorModeOfItsTarget) {
  const std::string victim = dir.Path("outside/victim.txt");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, victim.c_str(), old, 0), 0);
  zt::Archive a;
  a.entries.push_back(zt::SymlinkEntry("tolink", victim));
  zt::RunResult r = Run(a, {});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(dir.IsSymlink("out/tolink"));
  struct stat st = Lstat(victim);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtime, 1000000000);
  ExpectOutsideUntouched();
}

TEST_F(SafeWrite, ALinkAlreadyAtTheOutputPathIsReplaced) {
  const std::string victim = dir.Path("outside/victim.txt");
  ASSERT_EQ(symlink(victim.c_str(), dir.Path("out/existing").c_str()), 0);
  ASSERT_EQ(symlink(dir.Path("outside/created.txt").c_str(), dir.Path("out/dangling").c_str()), 0);
  ASSERT_EQ(link(victim.c_str(), dir.Path("out/hardlinked").c_str()), 0);
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("existing", "new contents\n"));
  a.entries.push_back(zt::FileEntry("dangling", "new contents\n"));
  a.entries.push_back(zt::FileEntry("hardlinked", "new contents\n"));

  {
    SCOPED_TRACE("never: an existing name, dangling or not, is skipped");
    zt::RunResult r = Run(a, {"-overwrite=never"});
    // Nothing extracted, everything skipped: no file was processed.
    EXPECT_EQ(r.status, 9) << Describe(r);
    EXPECT_EQ(r.err, "\n\nVUZIP: (E9) No file(s) found\n") << Describe(r);
    EXPECT_TRUE(Has(r.out, "Skipping existing file: existing")) << Describe(r);
    EXPECT_TRUE(Has(r.out, "Skipping existing file: dangling")) << Describe(r);
    EXPECT_TRUE(dir.IsSymlink("out/dangling"));
    ExpectOutsideUntouched();
  }
  {
    SCOPED_TRACE("all: replaced, not written through");
    zt::RunResult r = Run(a, {"-overwrite=all"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    for (const char* name : {"existing", "dangling", "hardlinked"}) {
      EXPECT_FALSE(dir.IsSymlink(std::string("out/") + name)) << name;
      EXPECT_EQ(dir.Read(std::string("out/") + name), "new contents\n") << name;
    }
    EXPECT_EQ(Lstat(victim).st_nlink, 1u);
    ExpectOutsideUntouched();
  }
}

TEST_F(SafeWrite, ALinkedDirectoryBelowTheOutputIsNotEntered) {
  ASSERT_EQ(symlink(dir.Path("outside").c_str(), dir.Path("out/shared").c_str()), 0);
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("shared/victim.txt", "overwritten\n"));
  a.entries.push_back(zt::FileEntry("shared/new/file.txt", "new\n"));
  a.entries.push_back(zt::FileEntry("fine.txt", "fine\n"));  // something done: no error 9
  zt::RunResult r = Run(a, {"-directories", "-overwrite=all"});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_TRUE(Has(r.err, "(W1) Warning! can't create: shared/victim.txt")) << Describe(r);
  EXPECT_TRUE(Has(r.err, "(W1) Warning! can't create: shared/new/file.txt")) << Describe(r);
  ExpectOutsideUntouched();
}

TEST_F(SafeWrite, HardLinksReachOnlyFilesInsideTheOutputDirectory) {
  const std::string victim = dir.Path("outside/victim.txt");
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("orig.txt", "original\n"));
  a.entries.push_back(HardLinkEntry("hl-good", "orig.txt"));
  a.entries.push_back(HardLinkEntry("hl-abs", victim));
  a.entries.push_back(HardLinkEntry("hl-up", "../outside/victim.txt"));
  a.entries.push_back(zt::SymlinkEntry("sl", victim));
  a.entries.push_back(HardLinkEntry("hl-via-link", "sl"));
  zt::RunResult r = Run(a, {});
  EXPECT_EQ(r.status, 1) << Describe(r);
  for (const char* name : {"hl-abs", "hl-up", "hl-via-link"}) {
    EXPECT_TRUE(Has(r.err, std::string("(W2) Warning! illegal path or drive specified: ") + name)) << name << "\n"
                                                                                                   << Describe(r);
    EXPECT_FALSE(dir.Exists(std::string("out/") + name)) << name;
  }
  struct stat orig = Lstat(dir.Path("out/orig.txt"));
  struct stat good = Lstat(dir.Path("out/hl-good"));
  EXPECT_EQ(orig.st_ino, good.st_ino);
  EXPECT_EQ(Lstat(victim).st_nlink, 1u);
  ExpectOutsideUntouched();
}

TEST_F(SafeWrite, HardLinkTargetsFollowTheDirectoriesOption) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("d/orig.txt", "original\n"));
  a.entries.push_back(HardLinkEntry("d/hl", "d/orig.txt"));
  {
    zt::RunResult r = Run(a, {"-directories"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Lstat(dir.Path("out/d/orig.txt")).st_ino, Lstat(dir.Path("out/d/hl")).st_ino);
  }
  {
    // Without directories both land under their bare names, linked together.
    zt::RunResult r = Run(a, {});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Lstat(dir.Path("out/orig.txt")).st_ino, Lstat(dir.Path("out/hl")).st_ino);
  }
}

TEST_F(SafeWrite, AFileAfterAHardLinkReplacesTheLinkNotItsTarget) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("orig.txt", "original\n"));
  a.entries.push_back(HardLinkEntry("hl", "orig.txt"));
  a.entries.push_back(zt::FileEntry("hl", "replacement\n"));
  zt::RunResult r = Run(a, {"-overwrite=all"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(dir.Read("out/orig.txt"), "original\n");
  EXPECT_EQ(dir.Read("out/hl"), "replacement\n");
}

}  // namespace

namespace {

// A name made only of "." components names the output directory itself:
// refused like a name that climbs out, and the directory keeps its mode,
// whether it is the working directory or one given on the command line.
TEST_F(SafeWrite, NamesOfTheOutputDirectoryItselfAreRefused) {
  for (const char* name : {"./", ".//", "././"}) {
    for (bool given : {false, true}) {
      SCOPED_TRACE(std::string(name) + (given ? " with an output directory" : " in the working directory"));
      ASSERT_EQ(chmod(dir.Path("out").c_str(), 01777), 0);
      zt::Archive a;
      a.entries.push_back(zt::DirEntry(name, 0777));
      a.entries.back().externalAttr = (040777u << 16) | 0x10;
      a.entries.push_back(zt::FileEntry("fine.txt", "fine\n"));
      std::string zip = Archive(a);
      zt::RunResult r = given ? zt::Run(xt::kVusfx, {zip, "-directories", dir.Path("out") + "/"}, dir.path())
                              : zt::Run(xt::kVusfx, {zip, "-directories"}, dir.Path("out"));
      EXPECT_EQ(r.status, 1) << Describe(r);
      EXPECT_TRUE(Has(r.err, std::string("VUZIP: (W2) Warning! illegal path or drive specified: ") + name + "\n"))
          << Describe(r);
      EXPECT_EQ(dir.Mode("out"), 01777u);
      EXPECT_EQ(dir.Read("out/fine.txt"), "fine\n");
      zt::RemoveTree(dir.Path("out/fine.txt"));
    }
  }
  ExpectOutsideUntouched();
}

// A hard link may only give a second name to a file this run made: one that
// was there before (a private key, say) keeps its single name, its mode, its
// times and its owner.
TEST_F(SafeWrite, AHardLinkToAFileThatWasThereBeforeIsRefused) {
  dir.Mkdir("out/.ssh", 0700);
  const std::string key = dir.Write("out/.ssh/id_rsa", "private\n", 0600);
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(key.c_str(), old), 0);
  const struct stat before = Lstat(key);

  zt::Archive a;
  zt::Entry link = HardLinkEntry("pub", ".ssh/id_rsa");
  link.localExtra = zt::UnixExtra(0x000D, 1600000000u, 1600000000u, 4242, 4343, ".ssh/id_rsa");
  a.entries.push_back(link);
  // A file this run made may be linked, also under a name that existed.
  a.entries.push_back(zt::FileEntry(".ssh/made", "made\n"));
  a.entries.push_back(HardLinkEntry("made-link", ".ssh/made"));
  zt::RunResult r = Run(a, {"-directories", "-id=all"});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_TRUE(Has(r.err, "VUZIP: (W2) Warning! illegal path or drive specified: pub\n")) << Describe(r);
  EXPECT_FALSE(dir.Exists("out/pub"));
  const struct stat after = Lstat(key);
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(after.st_atime, before.st_atime);
  EXPECT_EQ(dir.Read("out/.ssh/id_rsa"), "private\n");
  EXPECT_EQ(Lstat(dir.Path("out/made-link")).st_ino, Lstat(dir.Path("out/.ssh/made")).st_ino);
}

// The run, not one archive, is what made a file: an archive named after an
// earlier one of the same run may link to what that one extracted.
TEST_F(SafeWrite, AHardLinkMayNameAFileAnEarlierArchiveOfTheRunMade) {
  // The search goes in directory order, which differs between file systems
  // (tmpfs lists the newest first): the archive the run reaches first makes
  // the file, the other links to it.
  Archive(zt::Archive{}, "a1.zip");
  Archive(zt::Archive{}, "a2.zip");
  std::vector<std::string> order;
  {
    DIR* d = opendir(dir.Path("zip").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "a", 1) == 0) order.emplace_back(e->d_name);
    closedir(d);
  }
  ASSERT_EQ(order.size(), 2u);
  zt::Archive first;
  first.entries.push_back(zt::FileEntry("made.txt", "made\n"));
  Archive(first, order[0]);
  zt::Archive second;
  second.entries.push_back(HardLinkEntry("again", "made.txt"));
  Archive(second, order[1]);
  zt::RunResult r = zt::Run(xt::kVusfx, {dir.Path("zip") + "/a*.zip"}, dir.Path("out"), 20000);
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "") << Describe(r);
  EXPECT_EQ(Lstat(dir.Path("out/again")).st_ino, Lstat(dir.Path("out/made.txt")).st_ino);
}

// A name longer than a path may be is refused whole; cut to fit it would
// name something else (here the directory d/.../d as a file).
TEST_F(SafeWrite, ANameLongerThanThePathLimitIsRefusedNotCut) {
  std::string deep;
  while (deep.size() < 1040) deep += "d/";
  deep += "x";
  // Short enough alone, too long behind the output directory.
  std::string near(1000, 'n');
  zt::Archive a;
  a.entries.push_back(zt::FileEntry(deep, "deep\n"));
  a.entries.push_back(zt::FileEntry(near, "near\n"));
  a.entries.push_back(zt::FileEntry("fine.txt", "fine\n"));
  std::string zip = Archive(a);
  zt::RunResult r = zt::Run(xt::kVusfx, {zip, "-directories", dir.Path("out") + "/"}, dir.path());
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_TRUE(Has(r.err, "VUZIP: (W1) Warning! can't create: " + deep.substr(0, 1023) + "\n")) << Describe(r);
  EXPECT_TRUE(Has(r.err, "VUZIP: (W1) Warning! can't create: " + near + "\n")) << Describe(r);
  EXPECT_EQ(OutListing(), "./fine.txt\n");
  ExpectOutsideUntouched();

  // Extracting into the current directory, the name alone meets the limit: one
  // of exactly 1,024 bytes is refused (kept, it would lose its last byte), one
  // of 1,023 fits.
  std::string exact;
  while (exact.size() < 1022) exact += "e/";
  const std::string fits = exact + "y";
  exact += "yy";
  ASSERT_EQ(exact.size(), 1024u);
  zt::Archive b;
  b.entries.push_back(zt::FileEntry(exact, "exact\n"));
  b.entries.push_back(zt::FileEntry(fits, "fits\n"));
  zip = Archive(b, "limit.zip");
  r = zt::Run(xt::kVusfx, {zip, "-directories", "-overwrite=all"}, dir.Path("out"));
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.err, "VUZIP: (W1) Warning! can't create: " + exact.substr(0, 1023) + "\n") << Describe(r);
  EXPECT_EQ(dir.Read("out/" + fits), "fits\n");
  ExpectOutsideUntouched();
}

}  // namespace
