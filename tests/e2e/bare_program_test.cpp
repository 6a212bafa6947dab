// The program run by its own name: "vusfx archive.zip" takes the archive from
// its first plain argument, because the program's own file carries none; a
// self-extracting file keeps reading itself whatever its arguments name.
#include <string>
#include <vector>

#include "e2e_util.h"
#include "support/banner.h"
#include "support/tempdir.h"

namespace {

using e2e::Contains;
using e2e::Describe;

const char kNoArchive[] =
    "VUSFX: This copy of vusfx carries no archive. Name one as the first word:\n"
    "       vusfx archive.zip [options] [files...]\n";

zt::Archive TwoFiles() {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("docs/a.txt", "alpha\n"));
  a.entries.push_back(zt::FileEntry("b.bin", std::string(5000, 'b')));
  return a;
}

class BareProgram : public ::testing::Test {
 protected:
  zt::TempDir t;
  void SetUp() override {
    t.Write("work/pack.zip", zt::BuildZip(TwoFiles()));
    t.Write("work/notes.txt", "not an archive\n");
  }
  // The installed program run by its path, as a user types it.
  zt::RunResult Vusfx(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{e2e::kVusfx};
    argv.insert(argv.end(), args.begin(), args.end());
    return zt::Run(e2e::kVusfx, argv, t / "work", 20000, "", env);
  }
};

TEST_F(BareProgram, FirstPlainArgumentNamesTheArchive) {
  auto r = Vusfx({"pack.zip"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Contains(r.out, zt::Banner() + "\nExtracting files from: pack.zip\n")) << r.out;
  EXPECT_EQ(t.Read("work/a.txt"), "alpha\n");
  EXPECT_EQ(t.Read("work/b.bin"), std::string(5000, 'b'));
}

TEST_F(BareProgram, TheRestOfTheCommandLineKeepsItsMeaning) {
  // Options before and after it, an output directory and a file specification.
  auto r = Vusfx({"-dir", "pack.zip", "-over=all", "out/", "*.txt"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(t.Listing(), "work/\nwork/notes.txt\nwork/out/\nwork/out/docs/\nwork/out/docs/a.txt\nwork/pack.zip\n");

  r = Vusfx({"-test", t / "work/pack.zip"});  // an absolute name is the archive, not the output directory
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "Testing files from: " + t / "work/pack.zip" + "\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "      Testing: b.bin          OK\n")) << r.out;
}

TEST_F(BareProgram, FoundAlongPathByItsCommandName) {
  const std::string bin = e2e::kVusfx.substr(0, e2e::kVusfx.rfind('/'));
  auto r =
      zt::Run(e2e::kVusfx, {"vusfx", "-test", "pack.zip"}, t / "work", 20000, "", {"PATH=" + bin + ":/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "Testing files from: pack.zip\n")) << r.out;
}

TEST_F(BareProgram, WithoutAnArchiveSaysSoWithItsOwnStatus) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-test"}}) {
    auto r = Vusfx(args);
    std::string shown = args.empty() ? "(none)" : args.back();
    EXPECT_EQ(r.status, 26) << shown << "\n" << Describe(r);
    EXPECT_EQ(r.out, zt::Banner()) << shown;
    EXPECT_EQ(r.err, kNoArchive) << shown;
  }
  EXPECT_EQ(t.Listing(), "work/\nwork/notes.txt\nwork/pack.zip\n");
}

// The first word names the archive whatever it is: a file that is missing,
// too small or no archive gets the archive search's own error for that name,
// never a message asking for the archive the user just named.
TEST_F(BareProgram, TheNamedArchivesOwnErrors) {
  t.Write("work/far.zip", zt::BuildZip(TwoFiles()) + std::string(100000, '\0'));
  t.Write("work/junk.bin", std::string(70000, 'j'));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"missing.zip"}, 12, "\n\nVUZIP: (E12) Can't find .ZIP file: missing.zip\n"},
      {{"-console", "pack.txt"}, 12, "\n\nVUZIP: (E12) Can't find .ZIP file: pack.txt\n"},
      {{"notes.txt"}, 44, "\n\nVUZIP: (Z151) File too small for valid .ZIP data  \n"},
      {{"junk.bin"}, 45, "\n\nVUZIP: (Z152) No CE signature found  \n"},
      // An end record 100,000 bytes before the end is found as the search finds it.
      {{"-test", "far.zip"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = Vusfx(c.args);
    EXPECT_EQ(r.status, c.status) << Describe(r);
    EXPECT_EQ(r.err, c.err) << Describe(r);
  }
}

TEST_F(BareProgram, HelpAndVersionNeedNoArchive) {
  auto r = Vusfx({"-version"});
  EXPECT_EQ(r.status, 25) << Describe(r);
  EXPECT_EQ(r.out, zt::Banner() + "Version 2.51\n");
  r = Vusfx({"-help"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "Usage: VUSFX [options] [files...]\n")) << r.out;
}

TEST_F(BareProgram, ASelfExtractingFileIgnoresAnArchiveNamedFirst) {
  zt::Archive own;
  own.entries.push_back(zt::FileEntry("own.txt", "own\n"));
  const std::string sfx = e2e::MakeSfx(t, "setup", own);
  // pack.zip is a file specification here: it selects nothing in setup.
  auto r = e2e::RunSfx(sfx, {"pack.zip"}, t / "work");
  EXPECT_EQ(r.status, 9) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "Extracting files from: " + sfx + "\n")) << r.out;
  r = e2e::RunSfx(sfx, {"-test", "pack.zip", "own.txt"}, t / "work");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "      Testing: own.txt        OK\n")) << r.out;
  EXPECT_EQ(t.Listing(), "setup\nwork/\nwork/notes.txt\nwork/pack.zip\n");
}

}  // namespace
