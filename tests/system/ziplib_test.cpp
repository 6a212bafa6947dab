// Name, path and multi-string utilities.
#include "system/ziplib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "system/sysfile.h"
#include "system/unixattr.h"

namespace {

// FixSlash works in place on a terminated string; "\\\\" in the source is two backslashes, which
// become two slashes.
TEST(ZipLib, FixSlashTurnsEveryBackslash) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"a\\b\\c", "a/b/c"}, {"a/b/c", "a/b/c"}, {"\\\\", "//"}, {"", ""}, {"plain", "plain"}};
  for (const Case& c : cases) {
    char buf[32];
    // Every input fits the 32-byte buffer.
    strcpy(buf, c.in);
    FixSlash(buf);
    EXPECT_STREQ(buf, c.out);
  }
}

TEST(ZipLib, FileNameSzTerminatesCutsAndFixesSlashes) {
  // Stored names are not terminated: only the given bytes are taken.
  const char stored[] = "dir\\file.txtGARBAGE";
  char dst[_MAX_PATH];
  // 12 is the length of dir\file.txt, so the trailing GARBAGE is ignored and the backslash becomes
  // a slash.
  FileNameSz(dst, stored, 12);
  EXPECT_STREQ(dst, "dir/file.txt");
  // A length of zero still writes the terminator.
  FileNameSz(dst, stored, 0);
  EXPECT_STREQ(dst, "");

  std::string longName(5000, 'n');
  std::vector<char> exact(_MAX_PATH);  // ASan sees any write past the buffer
  FileNameSz(exact.data(), longName.data(), static_cast<unsigned>(longName.size()));
  // The 5000 bytes are cut to _MAX_PATH - 1 characters plus the terminator.
  EXPECT_EQ(strlen(exact.data()), _MAX_PATH - 1);
}

TEST(ZipLib, CatFileNameJoinsTheSpecsDirectoryAndAName) {
  struct Case {
    const char* spec;
    const char* name;
    const char* out;
    size_t nameAt;
  };
  // nameAt is where the spec's directory part ends: "dir/sub/" is 8 bytes, "/abs/" is 5, and a
  // spec with no slash gives 0. Everything after the last slash is replaced by the name.
  const Case cases[] = {
      {"dir/sub/*.zip", "x.zip", "dir/sub/x.zip", 8},
      {"*.zip", "x.zip", "x.zip", 0},
      {"/abs/a*.zip", "ab.zip", "/abs/ab.zip", 5},
      {"dir/", "x", "dir/x", 4},
      {"", "x", "x", 0},
  };
  for (const Case& c : cases) {
    char dst[_MAX_PATH];
    char* name = CatFileName(dst, c.spec, c.name);
    EXPECT_STREQ(dst, c.out);
    EXPECT_EQ(name, dst + c.nameAt);
  }
  // The specification may be the destination itself.
  char same[_MAX_PATH] = "some/dir/*.zip";
  CatFileName(same, same, "found.zip");
  EXPECT_STREQ(same, "some/dir/found.zip");
}

TEST(ZipLib, CatFileNameNeverOverrunsAndGivesNoCutName) {
  std::vector<char> dst(_MAX_PATH);
  std::string dir(1000, 'd');
  std::string spec = dir + "/*.zip";
  std::string name(30, 'n');
  // 1000 + 1 + 30 = 1031 characters do not fit, so the result is an empty string and the returned
  // name pointer is the buffer's start.
  char* at = CatFileName(dst.data(), spec.c_str(), name.c_str());
  EXPECT_STREQ(dst.data(), "");
  EXPECT_EQ(at, dst.data());

  // 1001 + 22 = 1023 characters still fit.
  std::string fits(22, 'f');
  CatFileName(dst.data(), spec.c_str(), fits.c_str());
  EXPECT_EQ(strlen(dst.data()), _MAX_PATH - 1);
  EXPECT_EQ(std::string(dst.data()), dir + "/" + fits);
}

TEST(ZipLib, MultiStrings) {
  EXPECT_EQ(SizeofMultiSz(nullptr), 0u);
  const char two[] = "ab\0c\0";  // ab, c, and the final empty string
  // The literal's own terminator ends the list: a, b, NUL, c, NUL, NUL makes 6 bytes.
  EXPECT_EQ(SizeofMultiSz(two), 6u);
  const char none[] = "";
  // The empty list is a single NUL.
  EXPECT_EQ(SizeofMultiSz(none), 1u);

  // A null list makes AddMultiSz start a new one; "x" gives x, NUL, NUL.
  char* list = AddMultiSz(nullptr, "x");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(SizeofMultiSz(list), 3u);
  EXPECT_EQ(std::string(list, 3), std::string("x\0\0", 3));
  // After "yz" the list is x\0yz\0\0, 6 bytes, and adding "" below leaves that size.
  list = AddMultiSz(list, "yz");
  list = AddMultiSz(list, "");
  // An empty text reads as the end of the list, so the next text replaces it.
  EXPECT_EQ(SizeofMultiSz(list), 6u);
  list = AddMultiSz(list, "last");
  // x\0 (2) + yz\0 (3) + last\0 (5) + the final NUL (1) = 11.
  EXPECT_EQ(std::string(list, 11), std::string("x\0yz\0last\0\0", 11));
  EXPECT_EQ(SizeofMultiSz(list), 11u);
  FreeMultiSz(list);
  FreeMultiSz(nullptr);

  char* names = nullptr;
  for (const char* t : {"*.txt", "@list", "a b"}) names = AddMultiSz(names, t);
  std::vector<std::string> read;
  // Walks the list text by text until the empty string that ends it.
  for (const char* p = names; *p != '\0'; p += strlen(p) + 1) read.push_back(p);
  EXPECT_EQ(read, (std::vector<std::string>{"*.txt", "@list", "a b"}));
  // *.txt\0 and @list\0 take 6 bytes each, a b\0 takes 4, and the end 1.
  EXPECT_EQ(SizeofMultiSz(names), 6u + 6u + 4u + 1u);
  FreeMultiSz(names);
}

// Directories named * and q? exist, yet a path with either wildcard is reported as no directory. A
// file or a missing path also gives 0, and a trailing slash is accepted.
TEST(ZipLib, IsDirectoryRefusesWildcards) {
  zt::TempDir tmp;
  tmp.Mkdir("*");
  tmp.Mkdir("real");
  tmp.Mkdir("q?");
  tmp.Write("file", "x");
  const MetadataPolicy keepLinks;  // links examined, not followed
  EXPECT_EQ(IsDirectory(tmp.Path("*").c_str(), keepLinks), 0);
  EXPECT_EQ(IsDirectory(tmp.Path("q?").c_str(), keepLinks), 0);
  EXPECT_EQ(IsDirectory(tmp.Path("real").c_str(), keepLinks), 1);
  EXPECT_EQ(IsDirectory((tmp.Path("real") + "/").c_str(), keepLinks), 1);
  EXPECT_EQ(IsDirectory(tmp.Path("file").c_str(), keepLinks), 0);
  EXPECT_EQ(IsDirectory(tmp.Path("missing").c_str(), keepLinks), 0);
}

// The ratio is the saving in thousandths, rounded: 250 of 1000 saves 750, and 1 of 3 saves 666.67,
// giving 667. A compressed size above the uncompressed one, or an uncompressed size of 0, gives 0.
TEST(ZipLib, GetRatioTable) {
  struct Case {
    uint32_t compressed, uncompressed;
    unsigned ratio;
  };
  const Case cases[] = {
      {0, 0, 0},
      {250, 1000, 750},
      {1001, 1000, 0},
      {1000, 1000, 0},
      {0, 1000, 1000},
      {1, 3, 667},
      {4294967u, 4294967u, 0},
      {4294968u, 8589936u, 500},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0},
      {0x40000000u, 0xFFFFFFFFu, 750},
      {10, 0, 0},
  };
  // 4294967 * 1000 still fits in 32 bits while 4294968 * 1000 does not, so these rows sit on
  // either side of that limit; 4294968 of 8589936 is exactly half.
  for (const Case& c : cases)
    EXPECT_EQ(GetRatio(c.compressed, c.uncompressed), c.ratio) << c.compressed << "/" << c.uncompressed;
}

TEST(ZipLib, TwoDigitYearsWiden) {
  struct Case {
    uint16_t in, out;
  };
  // 80 and 99 gain 1900; 0, 5, 79 and 100 gain 2000.
  const Case cases[] = {{80, 1980}, {99, 1999}, {0, 2000}, {79, 2079}, {5, 2005}, {100, 2100}};
  for (const Case& c : cases) {
    // Value-initialised, so only wYear is set.
    _SYSTEMTIME st{};
    st.wYear = c.in;
    Convert2DYearTo4DYear(st);
    EXPECT_EQ(st.wYear, c.out) << c.in;
  }
}

}  // namespace
