// The command-line walk and list files, driven in-process. Fatal paths end
// through ExitZip, which the fixture turns into an exception.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/zipfile.h"
#include "driver/driver.h"
#include "options/options.h"
#include "support/exit_trap.h"
#include "support/tempdir.h"

namespace {

using zt::Exited;
using zt::ThrowExit;

// Follows next pointers from the head until null, copying each text; an empty list gives an empty
// vector.
std::vector<std::string> Specs(const SpecNode* n) {
  std::vector<std::string> out;
  for (; n != nullptr; n = n->next) out.emplace_back(n->text);
  return out;
}

class DriverTest : public ::testing::Test {
 protected:
  // The exit handler is installed first so that a fatal path is caught even during setup; ZipFile
  // is the object the driver functions fill in, so each test starts from a new one.
  void SetUp() override {
    SetExitHandler(&ThrowExit);
    Option.SetDefaultConfig();
    ZipFile = new UxVuZipFile;
  }
  // Options are reset and the handler removed so that tests run after this fixture see defaults
  // and fatal paths no longer throw.
  void TearDown() override {
    delete ZipFile;
    ZipFile = nullptr;
    Option.SetDefaultConfig();
    SetExitHandler(nullptr);
  }
  zt::TempDir dir;
};

TEST_F(DriverTest, ListFileStopsAtEmptyLineAndCutsLongLines) {
  std::string longWord(300, 'w');
  // The first line names the archive, the 300 w's are cut to 250, and the empty line ends the
  // list, so "never" is not read.
  dir.Write("names.lst", "archive.zip\nfirst\n" + longWord + "\n\nnever\n");
  ReadListFile((dir.path() + "/names.lst").c_str(), 0);
  EXPECT_STREQ(ZipFile->szZipSpec, "archive.zip");
  // Include specifications are pushed at the front; the driver reverses them later.
  EXPECT_EQ(Specs(ZipFile->InFile.IncludeList), (std::vector<std::string>{std::string(250, 'w'), "first"}));
}

TEST_F(DriverTest, ListFileOptionsAndExcludes) {
  dir.Write("opts.lst", "  \t-TEST\n*.o\r\nlast");
  ZipFile->SetName("a.zip");
  // With 1 as the second argument, the plain words go to ExcludeList and are not taken as the
  // archive name or as include specs.
  ReadListFile((dir.path() + "/opts.lst").c_str(), 1);
  EXPECT_EQ(Option.Command, 9u);
  // A carriage return stays part of the word; a last line without a line feed is kept.
  EXPECT_EQ(Specs(ZipFile->InFile.ExcludeList), (std::vector<std::string>{"last", "*.o\r"}));
  EXPECT_EQ(ZipFile->InFile.IncludeCount, 0u);
}

TEST_F(DriverTest, UnreadableListFileIsError18) {
  try {
    // A missing list file ends the run with status 18; reaching FAIL would mean ReadListFile
    // returned.
    ReadListFile((dir.path() + "/missing.lst").c_str(), 0);
    FAIL() << "returned";
  } catch (const Exited& e) {
    EXPECT_EQ(e.status, 18);
  }
}

TEST_F(DriverTest, BadOptionInListFileEndsWithItsNumber) {
  // "-x" is rejected as an option, and the run ends with status 4.
  dir.Write("bad.lst", "-x\n");
  try {
    ReadListFile((dir.path() + "/bad.lst").c_str(), 0);
    FAIL() << "returned";
  } catch (const Exited& e) {
    EXPECT_EQ(e.status, 4);
  }
}

TEST_F(DriverTest, FirstWordIsTheArchiveThenOutputDirectoryThenSpecs) {
  std::string out = dir.path() + "/";
  // The archive word comes first, the option may sit before the output directory, and the words
  // after that become include specs.
  std::vector<std::string> words = {"./self.sfx", "-over=never", out, "/second", "*.txt"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // The array ends with a null pointer, as a main's argv does.
  argv.push_back(nullptr);
  ParseCommandLine(argv.data());
  EXPECT_STREQ(ZipFile->szZipSpec, "./self.sfx");
  EXPECT_TRUE(ZipFile->bNameFromArgv0);
  EXPECT_EQ(std::string(ZipFile->szOutPath), out);
  EXPECT_EQ(Option.OverwriteMode, 1u);
  EXPECT_EQ(Specs(ZipFile->InFile.IncludeList), (std::vector<std::string>{"*.txt", "/second"}));
}

}  // namespace

namespace {

TEST_F(DriverTest, ListFileNamingAnotherListFile) {
  dir.Write("inner.lst", "inner-spec\n");
  // The @ form reads the inner list while the outer one is still being read, so inner-spec is
  // pushed before outer-spec.
  dir.Write("outer.lst", "archive.zip\n-include=@" + dir.path() + "/inner.lst\nouter-spec\n");
  ReadListFile((dir.path() + "/outer.lst").c_str(), 0);
  EXPECT_STREQ(ZipFile->szZipSpec, "archive.zip");
  EXPECT_EQ(Specs(ZipFile->InFile.IncludeList), (std::vector<std::string>{"outer-spec", "inner-spec"}));
}

}  // namespace
