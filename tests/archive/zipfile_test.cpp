// Finding and opening archives by name, and the output-directory word.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "archive_fixture.h"
#include "support/ordinary_user.h"
#include "system/syspath.h"

using namespace archive_test;

namespace {

// One entry whose name tells which archive was opened.
std::string SmallZip(const std::string& name) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry(name, "x"));
  return zt::BuildZip(a);
}

TEST_F(ArchiveTest, WildcardNameOpensEveryMatchThenStops) {
  dir.Write("data/a.zip", SmallZip("a"));
  dir.Write("data/b.txt", "not an archive");
  dir.Write("data/c.zip", SmallZip("c"));
  dir.Write("data/d.zip", SmallZip("d"));
  // A wildcard spec: each OpenZip call opens the next match, so b.txt is never tried.
  ZipFile->SetName((dir.path() + "/data/*.zip").c_str());
  std::vector<std::string> seen;
  // Each pass reads the directory, records the first name and closes the archive before the next
  // open.
  while (ZipFile->OpenZip()) {
    ZipFile->ReadZipDir();
    seen.push_back(Names().at(0));
    EXPECT_EQ(std::string(ZipFile->szFileName), dir.path() + "/data/" + seen.back() + ".zip");
    ZipFile->CloseZip();
  }
  // The order of matches is not pinned, so the names are sorted before comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(ZipFile->OpenZip(), 0);  // the search stays exhausted
}

TEST_F(ArchiveTest, NameMatchingNothingIsErrorTwelveOnlyFirst) {
  ZipFile->SetName((dir.path() + "/none*.zip").c_str());
  // With nothing opened yet, a spec that matches nothing ends the run with status 12 and an (E12)
  // message.
  EXPECT_EQ(Status([&] { ZipFile->OpenZip(); }), 12);
  EXPECT_NE(Captured().find("(E12)"), std::string::npos);

  // After one archive was processed the end of the series just ends the loop.
  ZipFile->AbortZip();
  ZipFile->szFileName[0] = 0;
  std::string path = dir.Write("one.zip", SmallZip("one"));
  ZipFile->SetName(path.c_str());
  EXPECT_EQ(ZipFile->OpenZip(), 1);
  EXPECT_EQ(ZipFile->ulZipSize, SmallZip("one").size());
  ZipFile->CloseZip();
  EXPECT_EQ(ZipFile->OpenZip(), 0);
}

TEST_F(ArchiveTest, SetNameCutsAndTurnsBackslashes) {
  EXPECT_STREQ(ZipFile->SetName("dir\\sub\\a.zip"), "dir/sub/a.zip");
  std::string longName(2000, 'q');
  ZipFile->SetName(longName.c_str());
  // A 2000-character name keeps only its first 1023 characters.
  EXPECT_EQ(std::string(ZipFile->szZipSpec), longName.substr(0, 1023));
}

TEST_F(ArchiveTest, UnreadableArchiveIsErrorSixteen) {
  // Permissions do not stop root: the opening is tried as an ordinary user.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string path = dir.Write("locked.zip", SmallZip("x"), 0000);
  ZipFile->SetName(path.c_str());
  // AsOrdinaryUser runs the open without root and hands back its status, which must be 16.
  EXPECT_EQ(zt::AsOrdinaryUser([&] { return Status([&] { ZipFile->OpenZip(); }); }), 16);
}

// A self-extracting file installed in a PATH directory and started by its
// bare name: argv[0] holds no '/', and the current directory has no such file.
class PathLookup : public ArchiveTest {
 protected:
  // The tests below replace PATH, so its value, or its absence, is kept for TearDown.
  void SetUp() override {
    ArchiveTest::SetUp();
    const char* old = std::getenv("PATH");
    hadPath = old != nullptr;
    if (old) oldPath = old;
  }
  void TearDown() override {
    // PATH is restored, or removed if it was never set, before the base TearDown, so later tests
    // see the environment unchanged.
    if (hadPath)
      setenv("PATH", oldPath.c_str(), 1);
    else
      unsetenv("PATH");
    ArchiveTest::TearDown();
  }
  bool hadPath = false;
  std::string oldPath;
};

TEST_F(PathLookup, BareNameFromArgv0IsLookedUpAlongPath) {
  const std::string name = "vusfx-pathtest-prog";
  dir.Write("empty/keep", "");
  dir.Write("plain/" + name, SmallZip("wrong"), 0644);  // not executable: the shell skips it
  dir.Write("bin/" + name, SmallZip("right"), 0755);
  // The search must pass a missing directory, an empty element, an empty directory and a directory
  // whose file is not executable before it reaches bin.
  std::string path = dir.path() + "/missing::" + dir.path() + "/empty:" + dir.path() + "/plain:" + dir.path() + "/bin";
  setenv("PATH", path.c_str(), 1);

  ZipFile->SetName(name.c_str());
  // Only names that came from argv[0] are looked up along PATH.
  ZipFile->bNameFromArgv0 = true;
  ASSERT_EQ(ZipFile->OpenZip(), 1);
  EXPECT_EQ(std::string(ZipFile->szFileName), dir.path() + "/bin/" + name);
  ZipFile->ReadZipDir();
  EXPECT_EQ(Names(), std::vector<std::string>{"right"});
  ZipFile->CloseZip();
  // A bare name opens once; the next call ends the series.
  EXPECT_EQ(ZipFile->OpenZip(), 0);
}

TEST_F(PathLookup, OnlyForBareNamesFromArgv0) {
  const std::string name = "vusfx-pathtest-prog2";
  dir.Write("bin/" + name, SmallZip("right"), 0755);
  setenv("PATH", (dir.path() + "/bin").c_str(), 1);
  ZipFile->SetName(name.c_str());
  ZipFile->bNameFromArgv0 = false;  // named as a word on the command line
  // Given as a command-line word, the same bare name is not searched for and fails with 12.
  EXPECT_EQ(Status([&] { ZipFile->OpenZip(); }), 12);

  ZipFile->AbortZip();
  ZipFile->SetName(("nosuchdir/" + name).c_str());
  ZipFile->bNameFromArgv0 = true;
  // A name with a '/' is taken as a path even from argv[0], so it is not searched for either.
  EXPECT_EQ(Status([&] { ZipFile->OpenZip(); }), 12);

  char out[_MAX_PATH];
  // FindProgramOnPath returns 1 and writes the found path into the caller's _MAX_PATH buffer.
  EXPECT_EQ(FindProgramOnPath(name.c_str(), out), 1);
  EXPECT_EQ(std::string(out), dir.path() + "/bin/" + name);
  unsetenv("PATH");
  EXPECT_EQ(FindProgramOnPath(name.c_str(), out), 0);
}

// In these cases a word is taken when it starts or ends with a slash or backslash, or names an
// existing directory; szOutPath then gets '/' separators and a trailing '/'.
TEST_F(ArchiveTest, OutputDirectoryWord) {
  dir.Mkdir("existing");
  struct Case {
    std::string word;
    int taken;
    std::string outPath;
  };
  const Case cases[] = {
      {"out/", 1, "out/"},
      {"/abs/path", 1, "/abs/path/"},
      {"win\\dir\\", 1, "win/dir/"},
      {"\\lead", 1, "/lead/"},
      {"c:", 0, ""},
      {"plain", 0, ""},
      {dir.path() + "/existing", 1, dir.path() + "/existing/"},
      {"*.txt", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // A directory is taken only while szOutPath is empty, so it is cleared before each case.
    ZipFile->szOutPath[0] = 0;
    char buf[_MAX_PATH] = {};
    EXPECT_EQ(ZipFile->TestOutPath(c.word.c_str(), buf), c.taken);
    EXPECT_EQ(std::string(ZipFile->szOutPath), c.outPath);
    if (c.taken) {
      // A taken word is also copied unchanged into the caller's buffer.
      EXPECT_EQ(std::string(buf), c.word);
    }
  }
  // Only one output directory per run.
  ZipFile->szOutPath[0] = 0;
  char buf[_MAX_PATH];
  EXPECT_EQ(ZipFile->TestOutPath("first/", buf), 1);
  EXPECT_EQ(ZipFile->TestOutPath("/second", buf), 0);
  EXPECT_STREQ(ZipFile->szOutPath, "first/");
}

}  // namespace
