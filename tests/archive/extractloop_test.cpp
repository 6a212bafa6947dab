// Selection of entries: specifications, date filters, freshen and update
// against files on disk, directory entries; and the order of the walk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "archive_fixture.h"

using namespace archive_test;

namespace {

// A tm_isdst of -1 lets mktime decide daylight saving, so the result is the local wall-clock time
// that the DOS timestamps are compared with.
time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

void SetMtime(const std::string& path, time_t when) {
  // The access and modification times are both set to the same moment.
  struct utimbuf u = {when, when};
  ASSERT_EQ(utime(path.c_str(), &u), 0);
}

class SelectTest : public ArchiveTest {
 protected:
  void LoadEntries(const std::vector<zt::Entry>& entries) {
    zt::Archive a;
    a.entries = entries;
    ASSERT_EQ(Load(zt::BuildZip(a)), -1);
  }
  // The lookup is a linear search by exact name. A missing name is reported as a test failure and
  // gives null.
  const central_fib* Entry(const std::string& name) const {
    for (uint32_t i = 0; i < ZipFile->uEntries; ++i)
      if (std::string(ZipFile->ppCentral[i]->Name(), ZipFile->ppCentral[i]->name_length) == name)
        return ZipFile->ppCentral[i];
    ADD_FAILURE() << "no entry " << name;
    return nullptr;
  }
  // An entry is selected only if it passes both the specification check and the option check; the
  // result is 0 or 1.
  int Selected(const std::string& name) {
    const central_fib* e = Entry(name);
    return ZipFile->ShouldFileBeExtracted(e) && ZipFile->ExtractOptionsOkay(e);
  }
};

TEST_F(SelectTest, DateFiltersKeepTheBoundary) {
  const uint32_t t = zt::DosTime(2001, 2, 3, 4, 5, 6);
  zt::Entry early = zt::FileEntry("early", "");
  early.dosTimeDate = t - 1;
  zt::Entry exact = zt::FileEntry("exact", "");
  exact.dosTimeDate = t;
  zt::Entry late = zt::FileEntry("late", "");
  late.dosTimeDate = t + 1;
  LoadEntries({early, exact, late});

  // Filter 1 keeps entries at or after AfterDate, filter 2 those at or before BeforeDate, and
  // filter 3 applies both. With both dates set to t, only the exact entry passes filter 3.
  Option.DateFilter = 1;
  Option.AfterDate = t;
  EXPECT_EQ(Selected("early"), 0);
  EXPECT_EQ(Selected("exact"), 1);
  EXPECT_EQ(Selected("late"), 1);
  Option.DateFilter = 2;
  Option.BeforeDate = t;
  EXPECT_EQ(Selected("early"), 1);
  EXPECT_EQ(Selected("exact"), 1);
  EXPECT_EQ(Selected("late"), 0);
  Option.DateFilter = 3;
  EXPECT_EQ(Selected("early"), 0);
  EXPECT_EQ(Selected("exact"), 1);
  EXPECT_EQ(Selected("late"), 0);
}

TEST_F(SelectTest, SpecificationsApply) {
  LoadEntries({zt::FileEntry("main.c", ""), zt::FileEntry("main.o", ""), zt::FileEntry("doc/readme.txt", "")});
  ZipFile->InFile.AddExcludeSpec("*.o");
  EXPECT_EQ(Selected("main.c"), 1);
  EXPECT_EQ(Selected("main.o"), 0);
  // After the include specification is added, only matching names pass, so main.c drops out
  // although no exclusion names it.
  ZipFile->InFile.AddSpec("doc/*");
  EXPECT_EQ(Selected("main.c"), 0);
  EXPECT_EQ(Selected("doc/readme.txt"), 1);
}

TEST_F(SelectTest, FreshenAndUpdateAgainstFilesOnDisk) {
  const uint32_t t = zt::DosTime(2020, 6, 15, 12, 30, 0);
  std::vector<zt::Entry> entries;
  for (const char* n : {"missing", "older", "same", "newer"}) {
    zt::Entry e = zt::FileEntry(std::string("sub/") + n, "x");
    e.dosTimeDate = t;
    entries.push_back(e);
  }
  LoadEntries(entries);
  std::string out = dir.Mkdir("out");
  SetMtime(dir.Write("out/sub/older", "o"), LocalTime(2019, 1, 1, 0, 0, 0));
  SetMtime(dir.Write("out/sub/same", "s"), LocalTime(2020, 6, 15, 12, 30, 0));
  SetMtime(dir.Write("out/sub/newer", "n"), LocalTime(2021, 1, 1, 0, 0, 0));
  // Entry names are joined to this output path, so it needs its trailing slash.
  std::strcpy(ZipFile->szOutPath, (out + "/").c_str());

  struct Case {
    uint32_t command, mode;
    int missing, older, same, newer;
  };
  // Mode 0 takes every entry, mode 1 freshens and mode 2 updates. A file with the same time counts
  // as not older, so both modes skip it. The console command makes no comparison with the disk.
  const Case cases[] = {
      {CMD_EXTRACT, 0, 1, 1, 1, 1},  // all
      {CMD_EXTRACT, 1, 0, 1, 0, 0},  // freshen: only older files that exist
      {CMD_EXTRACT, 2, 1, 1, 0, 0},  // update: missing or older
      {CMD_TEST, 1, 0, 1, 0, 0},    {CMD_TEST, 2, 1, 1, 0, 0},
      {CMD_CONSOLE, 1, 1, 1, 1, 1},  // no file comparison for the console
      {CMD_CONSOLE, 2, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "command " << c.command << " mode " << c.mode);
    Option.Command = c.command;
    Option.ExtractMode = c.mode;
    EXPECT_EQ(Selected("sub/missing"), c.missing);
    EXPECT_EQ(Selected("sub/older"), c.older);
    EXPECT_EQ(Selected("sub/same"), c.same);
    EXPECT_EQ(Selected("sub/newer"), c.newer);
  }
}

// The 501-character output path plus the 600-character name gives 1101 characters, too long to
// look up on disk. Update mode therefore skips the entry, while mode 0 never looks at the disk and
// keeps it.
TEST_F(SelectTest, NameTooLongBesideOutputDirectoryIsSkipped) {
  LoadEntries({zt::FileEntry(std::string(600, 'n'), "")});
  std::string out(500, 'o');
  out += "/";
  std::strcpy(ZipFile->szOutPath, out.c_str());
  Option.ExtractMode = 2;
  EXPECT_EQ(Selected(std::string(600, 'n')), 0);
  Option.ExtractMode = 0;
  EXPECT_EQ(Selected(std::string(600, 'n')), 1);
}

// The joined name must fit a path buffer with its terminating zero: 1023
// characters are looked up (and, missing, kept by update), 1024 are not.
TEST_F(SelectTest, NameBesideOutputDirectoryLimitIsTheLongestPath) {
  // The output path is 823 characters, so 200 and 201 characters of name give 1023 and 1024.
  LoadEntries({zt::FileEntry(std::string(200, 'a'), ""), zt::FileEntry(std::string(201, 'b'), "")});
  std::string out = std::string(822, 'o') + "/";
  std::strcpy(ZipFile->szOutPath, out.c_str());
  Option.Command = CMD_EXTRACT;
  Option.ExtractMode = 2;
  EXPECT_EQ(Selected(std::string(200, 'a')), 1);
  EXPECT_EQ(Selected(std::string(201, 'b')), 0);
}

// When extracting, a directory entry is taken only with Recurse set. Testing always takes it, and
// the console command never does.
TEST_F(SelectTest, DirectoryEntriesOnlyWithDirectoriesOrWhenTesting) {
  LoadEntries({zt::DirEntry("d/"), zt::FileEntry("d/f", "x")});
  Option.Command = CMD_EXTRACT;
  Option.Recurse = 0;
  EXPECT_EQ(Selected("d/"), 0);
  EXPECT_EQ(Selected("d/f"), 1);
  Option.Recurse = 1;
  EXPECT_EQ(Selected("d/"), 1);
  Option.Recurse = 0;
  Option.Command = CMD_TEST;
  EXPECT_EQ(Selected("d/"), 1);
  Option.Command = CMD_CONSOLE;
  EXPECT_EQ(Selected("d/"), 0);
}

// The walk, seen through what the test command reports for each entry.
class WalkTest : public SelectTest {
 protected:
  std::vector<std::string> Walk(unsigned key) {
    Option.Command = CMD_TEST;
    Option.ExtractSortKey = key;
    Captured().clear();
    unsigned done = ZipFile->ExtractZip();
    Flush();
    // All three entries must be processed for any of the keys.
    EXPECT_EQ(done, 3u);
    std::vector<std::string> order;
    const std::string& out = Captured();
    std::vector<std::pair<size_t, std::string>> found;
    for (const char* n : {"README", "b.c", "a.txt"}) found.emplace_back(out.find(n), n);
    std::sort(found.begin(), found.end());
    for (auto& [pos, n] : found) {
      EXPECT_NE(pos, std::string::npos) << n << " missing in " << out;
      order.push_back(n);
    }
    return order;
  }
};

TEST_F(WalkTest, SortKeysAndDescendingWalk) {
  LoadEntries({zt::FileEntry("a.txt", "1"), zt::FileEntry("b.c", "22"), zt::FileEntry("README", "333")});
  using V = std::vector<std::string>;
  // Key 3 sorts by extension, and adding 8 reverses the order. README has no extension, so it
  // sorts before "c" and "txt".
  EXPECT_EQ(Walk(3), (V{"README", "b.c", "a.txt"}));   // extension
  EXPECT_EQ(Walk(11), (V{"a.txt", "b.c", "README"}));  // extension, descending
  EXPECT_EQ(Walk(0), (V{"a.txt", "b.c", "README"}));   // natural restores the physical order
  EXPECT_EQ(Walk(8), (V{"README", "b.c", "a.txt"}));
  // Key 5 sorts by size: a.txt, b.c and README hold 1, 2 and 3 bytes. Key 13 (5 + 8) walks that
  // order backwards.
  EXPECT_EQ(Walk(5), (V{"a.txt", "b.c", "README"}));  // size
  EXPECT_EQ(Walk(13), (V{"README", "b.c", "a.txt"}));
}

}  // namespace
