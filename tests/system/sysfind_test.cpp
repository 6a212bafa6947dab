// Directory search: find-first / find-next with one-star patterns, the record
// filled for each file, exhaustion, device files and the hard-link registry.
#include "system/sysfind.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/output.h"
#include "options/options.h"
#include "support/cwd_guard.h"
#include "support/tempdir.h"
#include "system/dates.h"

namespace {

using zt::CwdGuard;

// Everything the code under test prints arrives here through the sink, so tests can compare
// messages exactly. The sink is a plain function, so this buffer has to be global.
std::string Captured;
void Capture(const char* bytes, unsigned n) { Captured.append(bytes, n); }

class SysFind : public ::testing::Test {
 protected:
  // Setting TZ to UTC and calling tzset fixes the local-time conversions, so the packed time
  // fields in the record are predictable.
  void SetUp() override {
    links_ = Option.LinksMask;
    Captured.clear();
    PrtSetSink(Capture);
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Flushing before the sink is removed sends pending output to Captured rather than the console.
  // sysFileListCleanup empties the hard-link registry, so files seen in one test are not treated
  // as already met in the next.
  void TearDown() override {
    Flush();
    PrtSetSink(nullptr);
    Option.LinksMask = links_;
    sysFileListCleanup();
  }
  // Output may still be buffered, so it is flushed before Captured is read.
  std::string Output() {
    Flush();
    return Captured;
  }

  // Every name a search returns, in the order it returns them; the scanner is
  // gone at the end.
  std::vector<std::string> Search(const std::string& spec) {
    // The loop ends when sysFindNextFile returns nonzero. By then the scanner must have been
    // released and set to null, and the record's name cleared.
    std::vector<std::string> names;
    SYS_FIND_DATA data;
    FindDir* scanner = nullptr;
    SYS_FIND_HANDLE h = sysFindFirstFile(RunFindSettings(), spec.c_str(), &data, &scanner);
    if (h == SYS_INVALID_HANDLE) {
      // A first match that cannot be examined ends the search with the scan
      // still open; the caller stops there and frees it.
      delete scanner;
      return names;
    }
    EXPECT_EQ(h, SYS_FIND_FOUND);
    names.push_back(data.FileName);
    while (sysFindNextFile(RunFindSettings(), h, &data, &scanner) == 0) names.push_back(data.FileName);
    EXPECT_EQ(scanner, nullptr) << spec;
    EXPECT_EQ(data.FileName[0], '\0');
    EXPECT_EQ(sysFindClose(h), 0);
    return names;
  }

  // The names of a directory in the order it delivers them, without "." and "..".
  static std::vector<std::string> DirectoryOrder(const std::string& dir) {
    // Expectations are built from this order, because a search returns its matches unsorted, in
    // the order the directory delivers them.
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    EXPECT_NE(d, nullptr);
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    return names;
  }

  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  zt::TempDir tmp;

 private:
  uint32_t links_ = 0;
};

using Names = std::vector<std::string>;

// Only names ending in ".zip" and longer than four characters count, so "zip" and "d.zip.txt" are
// excluded. A relative spec and an absolute spec must give the same list.
TEST_F(SysFind, PatternSearchReturnsMatchesInDirectoryOrderThenStops) {
  for (const char* n : {"a.zip", "b.txt", "c.zip", "zip", "d.zip.txt"}) tmp.Write(std::string("data/") + n, n);
  Names expected;
  for (const std::string& n : DirectoryOrder(tmp.Path("data")))
    if (n.size() > 4 && n.substr(n.size() - 4) == ".zip") expected.push_back(n);
  ASSERT_EQ(Sorted(expected), (Names{"a.zip", "c.zip"}));

  CwdGuard cwd(tmp.path());
  EXPECT_EQ(Search("data/*.zip"), expected);
  EXPECT_EQ(Search(tmp.Path("data") + "/*.zip"), expected);

  // A further call after exhaustion still finds nothing.
  SYS_FIND_DATA data;
  FindDir* scanner = nullptr;
  SYS_FIND_HANDLE h = sysFindFirstFile(RunFindSettings(), "data/*.zip", &data, &scanner);
  ASSERT_EQ(h, SYS_FIND_FOUND);
  EXPECT_EQ(sysFindNextFile(RunFindSettings(), h, &data, &scanner), 0);
  EXPECT_STREQ(data.FileName, expected[1].c_str());  // the last match stays in the record
  // Exhaustion returns 1 and frees the scanner. Another call on the same handle still returns 1.
  EXPECT_EQ(sysFindNextFile(RunFindSettings(), h, &data, &scanner), 1);
  EXPECT_EQ(scanner, nullptr);
  EXPECT_EQ(sysFindNextFile(RunFindSettings(), h, &data, &scanner), 1);
}

// "*" and "*.*" match every name, including ".hidden" and names without a dot. A directory part
// containing ".." is accepted.
TEST_F(SysFind, StarAndStarDotStarReturnEveryEntryButDotAndDotDot) {
  tmp.Write("all/.hidden", "h");
  tmp.Write("all/x", "x");
  tmp.Write("all/y.txt", "y");
  tmp.Mkdir("all/sub");
  Names order = DirectoryOrder(tmp.Path("all"));
  ASSERT_EQ(Sorted(order), (Names{".hidden", "sub", "x", "y.txt"}));
  CwdGuard cwd(tmp.Path("all"));
  EXPECT_EQ(Search("*"), order);
  EXPECT_EQ(Search("*.*"), order);
  EXPECT_EQ(Search("../all/*"), order);
}

TEST_F(SysFind, PatternsAreCutAndMatchedWithOneStarOnly) {
  for (const char* n : {"a1.txt", "ab", "b.txt", "aba", "abba", "ab.ba", "x.y"}) tmp.Write(std::string("p/") + n, n);
  CwdGuard cwd(tmp.path());
  struct Case {
    const char* spec;
    Names found;
  };
  const Case cases[] = {
      {"p/a*.*", {"a1.txt", "ab", "aba", "abba", "ab.ba"}},  // a*.* is a*
      {"p/*.txt", {"a1.txt", "b.txt"}},
      {"p/ab*ba", {"aba", "abba", "ab.ba"}},
      {"p/a*b*", {}},  // two stars match nothing
      {"p/*.*x", {}},  // not cut: "*.*" must end the pattern's star
      {"p/q*", {}},
      {"p*/ab", {}},  // a star in the directory part is not supported
      {"nodir/*.zip", {}},
  };
  // Both sides are sorted because these cases check which names match, not their order.
  for (const Case& c : cases) EXPECT_EQ(Sorted(Search(c.spec)), Sorted(c.found)) << c.spec;
}

// The record is filled with 0x5A first, so a search that finds nothing must visibly clear its name
// and size. A missing directory sets ENOENT. Without an open scan, sysFindNextFile fails even with
// a null scanner pointer.
TEST_F(SysFind, EmptyOrMissingDirectoryFindsNothing) {
  tmp.Mkdir("empty");
  CwdGuard cwd(tmp.path());
  SYS_FIND_DATA data;
  memset(static_cast<void*>(&data), 0x5A, sizeof data);
  FindDir* scanner = nullptr;
  EXPECT_EQ(sysFindFirstFile(RunFindSettings(), "empty/*", &data, &scanner), SYS_INVALID_HANDLE);
  EXPECT_EQ(scanner, nullptr);
  EXPECT_EQ(data.FileName[0], '\0');
  EXPECT_EQ(data.FileSize, 0u);
  errno = 0;
  EXPECT_EQ(sysFindFirstFile(RunFindSettings(), "missing/*", &data, &scanner), SYS_INVALID_HANDLE);
  EXPECT_EQ(sysGetLastError(), ENOENT);
  EXPECT_EQ(sysFindNextFile(RunFindSettings(), SYS_FIND_FOUND, &data, &scanner), 1);
  EXPECT_EQ(sysFindNextFile(RunFindSettings(), SYS_FIND_FOUND, &data, nullptr), 1);
}

TEST_F(SysFind, SingleNameLookupFillsTheRecord) {
  std::string p = tmp.Write("dir/file.bin", std::string(1234, 'z'), 0640);
  // 2001-02-03 04:05:06 and 2002-03-04 05:06:07 UTC.
  struct timeval tv[2] = {{1015218367, 0}, {981173106, 0}};
  ASSERT_EQ(utimes(p.c_str(), tv), 0);
  struct stat st;
  ASSERT_EQ(lstat(p.c_str(), &st), 0);

  SYS_FIND_DATA data;
  EXPECT_EQ(sysFindFirstFile(RunFindSettings(), p.c_str(), &data, nullptr), SYS_FIND_FOUND);
  EXPECT_STREQ(data.FileName, "file.bin");
  EXPECT_STREQ(data.AlternateName, "");
  EXPECT_EQ(data.FileSize, 1234u);
  // The fields are packed as DOS date and time: years after 1980 from bit 25, then month, day,
  // hour and minute, with the seconds halved in the low five bits. The seconds 6 and 7 therefore
  // both become 3.
  const uint32_t modified = (21u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u;
  const uint32_t accessed = (22u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 3u;
  EXPECT_EQ(data.LastWriteTime, modified);
  // The record has no separate creation time and carries the write time there.
  EXPECT_EQ(data.CreationTime, modified);
  EXPECT_EQ(data.LastAccessTime, accessed);
  // The upper 16 bits of FileAttributes hold the file's mode, beside flags such as ATTR_NORMAL in
  // the lower bits.
  EXPECT_EQ(data.FileAttributes >> 16, static_cast<uint32_t>(st.st_mode));
  EXPECT_NE(data.FileAttributes & ATTR_NORMAL, 0u);
  EXPECT_EQ(data.UnixAttr.Attributes, static_cast<uint32_t>(st.st_mode));
  EXPECT_EQ(data.UnixAttr.Uid, st.st_uid);
  EXPECT_EQ(data.UnixAttr.Gid, st.st_gid);
  EXPECT_EQ(data.UnixAttr.ModifyTime, 981173106);
  EXPECT_EQ(data.UnixAttr.AccessTime, 1015218367);
  EXPECT_EQ(data.UnixAttr.Inode, static_cast<uint32_t>(st.st_ino));
  EXPECT_EQ(data.UnixAttr.FileDevice, static_cast<uint32_t>(st.st_dev));
  EXPECT_EQ(data.UnixAttr.LinkCount, 1u);
  EXPECT_EQ(data.UnixAttr.HardLinkTarget, nullptr);
  EXPECT_EQ(data.UnixAttr.SymLinkTarget, nullptr);

  // A directory given as a plain name is found and flagged as a directory.
  ASSERT_EQ(sysFindFirstFile(RunFindSettings(), tmp.Path("dir").c_str(), &data, nullptr), SYS_FIND_FOUND);
  EXPECT_NE(data.FileAttributes & ATTR_DIRECTORY, 0u);
  EXPECT_EQ(sysFindFirstFile(RunFindSettings(), tmp.Path("dir/none").c_str(), &data, nullptr), SYS_INVALID_HANDLE);
  EXPECT_EQ(data.FileName[0], '\0');
  // A question mark is no wildcard.
  EXPECT_EQ(sysFindFirstFile(RunFindSettings(), tmp.Path("dir/file.bi?").c_str(), &data, nullptr), SYS_INVALID_HANDLE);
}

// A lookup made without a scanner pointer while a pattern scan is open must not disturb that scan:
// the next call still returns the remaining match.
TEST_F(SysFind, SingleLookupsDoNotDisturbAPatternSearch) {
  for (const char* n : {"a.zip", "b.txt", "c.zip"}) tmp.Write(std::string("data/") + n, n);
  CwdGuard cwd(tmp.path());
  Names expected = Search("data/*.zip");
  ASSERT_EQ(expected.size(), 2u);

  SYS_FIND_DATA data, other;
  FindDir* scanner = nullptr;
  SYS_FIND_HANDLE h = sysFindFirstFile(RunFindSettings(), "data/*.zip", &data, &scanner);
  ASSERT_EQ(h, SYS_FIND_FOUND);
  EXPECT_EQ(sysFindFirstFile(RunFindSettings(), "data/b.txt", &other, nullptr), SYS_FIND_FOUND);
  EXPECT_EQ(sysFindNextFile(RunFindSettings(), h, &data, &scanner), 0);
  EXPECT_EQ(data.FileName, expected[1]);
  EXPECT_EQ(sysFindNextFile(RunFindSettings(), h, &data, &scanner), 1);

  // A search stopped early leaves the scanner to its caller; one started
  // without a place for it keeps nothing.
  h = sysFindFirstFile(RunFindSettings(), "data/*.zip", &data, &scanner);
  ASSERT_NE(scanner, nullptr);
  delete scanner;
  EXPECT_EQ(sysFindFirstFile(RunFindSettings(), "data/*", &data, nullptr), SYS_FIND_FOUND);
}

// A pattern must contain exactly one star: "abc" does not match itself, and "a**" and "*b*" match
// nothing. Matching is case-sensitive, and the star may stand for nothing, as with "ac" against
// "a*c".
TEST_F(SysFind, MatchPatternRules) {
  struct Case {
    const char* name;
    const char* pattern;
    int match;
  };
  const Case cases[] = {
      {"aba", "ab*ba", 1},  {"abba", "ab*ba", 1}, {"ab", "ab*ba", 0}, {"x.zip", "*.zip", 1},
      {".zip", "*.zip", 1}, {"zip", "*.zip", 0},  {"abc", "abc", 0},  {"abc", "a**", 0},
      {"abc", "*", 1},      {"", "*", 1},         {"Abc", "a*", 0},   {"abc", "a*c", 1},
      {"ac", "a*c", 1},     {"a", "a*c", 0},      {"abc", "*b*", 0},  {"A.ZIP", "*.zip", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sysMatchPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST_F(SysFind, UnreadableEntriesAreReportedAndSkipped) {
  tmp.Write("mixed/good", "g");
  ASSERT_EQ(symlink("nowhere", tmp.Path("mixed/bad").c_str()), 0);
  CwdGuard cwd(tmp.path());

  // A dangling link leads nowhere, whether links are followed or not. Met
  // after the first match, it is reported and the search goes on; as the
  // first match, it ends the search with nothing found and nothing said.
  bool badFirst = false;
  {
    // This finds which of "bad" and "good" the directory delivers first, since the expected result
    // depends on it.
    DIR* d = opendir(tmp.Path("mixed").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, "bad") == 0) {
        badFirst = true;
        break;
      }
      if (std::strcmp(e->d_name, "good") == 0) break;
    }
    closedir(d);
  }
  for (uint32_t mask : {0u, 2u}) {
    Option.LinksMask = mask;
    EXPECT_EQ(Search("mixed/*"), badFirst ? Names{} : Names{"good"}) << mask;
    EXPECT_EQ(Output(), badFirst ? "" : "VUZIP: Error! Failed to access: mixed/bad\n") << mask;
    // Cleared so that each mask's output is checked on its own.
    Captured.clear();
  }
  // A directory whose only entry is a dangling link yields no match and prints nothing.
  tmp.Mkdir("alone");
  ASSERT_EQ(symlink("nowhere", tmp.Path("alone/bad").c_str()), 0);
  EXPECT_EQ(Search("alone/*"), Names{});
  EXPECT_EQ(Output(), "");
}

// Device files are never returned. Only the first device met prints a notice; later ones,
// including the same file again, are silent.
TEST_F(SysFind, DeviceFilesAreSkippedWithOneNoticePerRun) {
  SYS_FIND_DATA data;
  EXPECT_EQ(sysFindFirstFile(RunFindSettings(), "/dev/null", &data, nullptr), SYS_INVALID_HANDLE);
  EXPECT_EQ(sysFindFirstFile(RunFindSettings(), "/dev/zero", &data, nullptr), SYS_INVALID_HANDLE);
  EXPECT_EQ(sysFindFirstFile(RunFindSettings(), "/dev/null", &data, nullptr), SYS_INVALID_HANDLE);
  EXPECT_EQ(Output(), "Skipping device file: /dev/null\n");
}

// Both names report a link count of 2, but only the second one met carries ATTR_HARDLINK. Round
// two again marking exactly one shows that the cleanup emptied the registry.
TEST_F(SysFind, HardLinkRegistryIsEmptiedByCleanup) {
  std::string first = tmp.Write("links/one", "same");
  ASSERT_EQ(link(first.c_str(), tmp.Path("links/two").c_str()), 0);
  CwdGuard cwd(tmp.path());
  Option.LinksMask = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int marked = 0;
    SYS_FIND_DATA data;
    FindDir* scanner = nullptr;
    SYS_FIND_HANDLE h = sysFindFirstFile(RunFindSettings(), "links/*", &data, &scanner);
    ASSERT_EQ(h, SYS_FIND_FOUND);
    do {
      if (data.FileAttributes & ATTR_HARDLINK) ++marked;
      EXPECT_EQ(data.UnixAttr.LinkCount, 2u);
    } while (sysFindNextFile(RunFindSettings(), h, &data, &scanner) == 0);
    // Only the name seen second is another name of a file already seen.
    EXPECT_EQ(marked, 1);
    sysFileListCleanup();
  }
}

}  // namespace
