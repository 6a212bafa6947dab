// Wildcard matching, include and exclude specifications, and sorting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "select/infile.h"
#include "select/sortzip.h"
#include "system/records.h"

namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool match;
};

TEST(Match, NonBacktrackingRules) {
  const MatchCase cases[] = {
      {"*.txt", "readme.txt", true},
      {"*.gz", "data.tar.gz", false},   // the star stops at the first '.'
      {"*a.txt", "banana.txt", false},  // ... and at the first 'a'
      {"file?", "file", true},          // '?' facing the end is skipped
      {"file?", "file1", true},
      {"file?", "file12", false},
      {"name.", "name", true},  // a final dot meets the end of the name
      {"name.", "name.", true},
      {"a?c", "a.c", false},  // '?' consumes no '.'
      {"a?c", "abc", true},
      {"a?/b", "a/b", true},  // ... and no '/'
      {"*", "dir/sub/file", true},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"dir/*", "dir/x/y", true},
      {"*/x", "dir/x", true},
      {"README", "readme", false},  // case counts on this platform
      {"README", "README", true},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"abc", "abc\x80", false},
      {"abc\x80", "abc", false},
      {"a*", "a", true},
      {"*.*", "noext", true},  // the dot meets the end of the name
      {"*.*", "a.b", true},
      {"x.c", "xyc", false},
      {"??", "a", true},
      {"*x", "abc", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(Match(c.pattern, c.name), c.match) << '"' << c.pattern << "\" vs \"" << c.name << '"';
  }
}

// A stored, not terminated entry name, as MatchSpec receives it.
bool Selected(const VuInFile& f, const std::string& name) {
  std::vector<char> bytes(name.begin(), name.end());
  bytes.push_back('#');  // anything after the name must be ignored
  return f.MatchSpec(bytes.data(), static_cast<unsigned>(name.size()));
}

TEST(InFile, NoSpecificationSelectsAllButExcluded) {
  VuInFile f;
  EXPECT_TRUE(Selected(f, "main.o"));
  f.AddExcludeSpec("*.o");
  EXPECT_FALSE(Selected(f, "main.o"));
  EXPECT_TRUE(Selected(f, "lib.main.o"));  // the star stops at the first '.'
  EXPECT_TRUE(Selected(f, "main.c"));
}

TEST(InFile, IncludeSpecificationsInGivenOrder) {
  VuInFile f;
  f.AddSpec("*.txt");
  f.AddSpec("src\\*");
  f.ReverseSpecList();
  ASSERT_EQ(f.IncludeCount, 2u);
  EXPECT_STREQ(f.IncludeList->text, "*.txt");
  EXPECT_STREQ(f.IncludeList->next->text, "src/*");  // separators normalised
  EXPECT_TRUE(Selected(f, "a.txt"));
  EXPECT_TRUE(Selected(f, "src\\deep\\x.c"));  // stored backslashes read as '/'
  EXPECT_FALSE(Selected(f, "b.c"));
  f.DelSpecList();
  EXPECT_EQ(f.IncludeCount, 0u);
  EXPECT_EQ(f.IncludeList, nullptr);
  EXPECT_TRUE(Selected(f, "b.c"));
}

TEST(InFile, StarTakesEveryNameButStillHonoursExclusions) {
  // The driver's "*" for "no names given", alone and among others.
  VuInFile f;
  f.AddSpec("*.c");
  f.AddSpec("*");
  for (const char* name : {"a", "dir/", "dir/x.y.z", ".hidden", "no.dot.", "\x80\xff"})
    EXPECT_TRUE(Selected(f, name)) << name;
  EXPECT_TRUE(Selected(f, std::string("cut\0here", 8)));
  f.AddExcludeSpec("*.o");
  EXPECT_FALSE(Selected(f, "main.o"));
  EXPECT_TRUE(Selected(f, "main.c"));
  f.DelSpecList();
  f.AddSpec("*.c");
  EXPECT_FALSE(Selected(f, "main.h"));  // the star went with its list
}

TEST(InFile, ExcludeWithDirectoryPart) {
  VuInFile f;
  f.AddExcludeSpec("build/*.o");
  EXPECT_TRUE(f.MatchExcludeSpec("build/x.o", nullptr));
  EXPECT_FALSE(f.MatchExcludeSpec("x.o", nullptr));
  EXPECT_TRUE(f.MatchExcludeSpec("x.o", "build/old.o"));  // directory of dir + name
  EXPECT_FALSE(f.MatchExcludeSpec("x.o", "src/old.o"));
  VuInFile none;
  EXPECT_FALSE(none.MatchExcludeSpec("anything", nullptr));
}

// Records made the way the loader makes them.
class SortTest : public ::testing::Test {
 protected:
  ~SortTest() override {
    for (central_fib* p : owned) std::free(p);
  }
  central_fib* Make(const std::string& name, uint32_t offset, uint32_t time = 0, uint32_t size = 0, uint32_t csize = 0,
                    uint32_t crc = 0) {
    central_fib* p = static_cast<central_fib*>(std::calloc(1, sizeof(central_fib) + name.size()));
    p->signature = CENTRAL_SIG;
    p->name_length = static_cast<uint16_t>(name.size());
    std::memcpy(p + 1, name.data(), name.size());
    p->local_header_offset = offset;
    p->time_date = time;
    p->uncompressed_size = size;
    p->compressed_size = csize;
    p->crc = crc;
    owned.push_back(p);
    return p;
  }
  static std::vector<std::string> Order(central_fib** a, unsigned n) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < n; ++i) out.emplace_back(a[i]->Name(), a[i]->name_length);
    return out;
  }
  std::vector<central_fib*> owned;
  VuSortZip sorter;
};

TEST_F(SortTest, ExtensionKey) {
  central_fib* a[] = {Make("a.txt", 0), Make("b.c", 1), Make("README", 2), Make("dir.d/file", 3), Make(".profile", 4)};
  sorter.DoSort(3, a, 5);
  // No extension first (by name), then by extension: c, profile, txt.
  EXPECT_EQ(Order(a, 5), (std::vector<std::string>{"dir.d/file", "README", "b.c", ".profile", "a.txt"}));
}

TEST_F(SortTest, NameKeyIgnoresCaseShorterFirst) {
  central_fib* a[] = {Make("README.TXT", 0), Make("b", 1), Make("Readme", 2), Make("a", 3)};
  sorter.DoSort(2, a, 4);
  EXPECT_EQ(Order(a, 4), (std::vector<std::string>{"a", "b", "Readme", "README.TXT"}));
}

TEST_F(SortTest, NaturalKeyRestoresPhysicalOrder) {
  std::vector<central_fib*> a;
  for (unsigned i = 0; i < 37; ++i) a.push_back(Make("e" + std::to_string(i), 1000 - i * 10));
  std::vector<central_fib*> physical(a.rbegin(), a.rend());
  sorter.DoSort(2, a.data(), 37);  // any other order first
  sorter.DoSort(0, a.data(), 37);
  EXPECT_EQ(a, physical);
  sorter.DoSort(1, a.data(), 37);  // unknown keys are natural too
  EXPECT_EQ(a, physical);
}

TEST_F(SortTest, NumericKeys) {
  central_fib* x = Make("x", 0, 0x50000000u, 300, 100, 0xF0000000u);
  central_fib* y = Make("y", 1, 0x30000000u, 100, 90, 0x00000001u);
  central_fib* z = Make("z", 2, 0x40000000u, 200, 20, 0x80000000u);
  struct Case {
    unsigned key;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {4, {"y", "z", "x"}},  // date
      {5, {"y", "z", "x"}},  // size
      {7, {"y", "z", "x"}},  // CRC, unsigned
      {12, {"y", "z", "x"}},
  };
  for (const Case& c : cases) {
    central_fib* a[] = {x, y, z};
    sorter.DoSort(c.key, a, 3);
    EXPECT_EQ(Order(a, 3), c.order) << "key " << c.key;
  }
}

TEST_F(SortTest, SmallArraysUnchanged) {
  central_fib* one[] = {Make("only", 5)};
  sorter.DoSort(2, one, 1);
  EXPECT_EQ(Order(one, 1), std::vector<std::string>{"only"});
  sorter.DoSort(2, nullptr, 0);
}

}  // namespace
