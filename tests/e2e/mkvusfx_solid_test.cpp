// mkvusfx --solid: files go into solid blocks (method 0x5653, each entry with
// its place in the central and local extra fields). The result comes back
// exactly through the stub; other tools list every entry and refuse the data
// of solid ones as an unsupported method, not as damage.
#include "e2e_util.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunSfx;
using e2e::Text;

uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Each central record of the file: name, version needed, method, and the
// solid record's block offset, index and count (all 0 without one).
struct Central {
  std::string name;
  uint32_t needed, method, block, index, count;
  bool operator==(const Central&) const = default;
};

void PrintTo(const Central& c, std::ostream* os) {
  *os << "{" << c.name << " " << c.needed << " " << c.method << " " << c.block << " " << c.index << " " << c.count
      << "}";
}

// After the stub's `skip` bytes (the program holds the signatures' bytes too).
std::vector<Central> Centrals(const std::string& file, size_t skip) {
  std::vector<Central> out;
  for (size_t at = file.find("PK\x01\x02", skip); at != std::string::npos; at = file.find("PK\x01\x02", at + 4)) {
    const size_t nameLen = Le(file, at + 28, 2), extraLen = Le(file, at + 30, 2);
    Central c{file.substr(at + 46, nameLen), Le(file, at + 6, 2), Le(file, at + 10, 2), 0, 0, 0};
    for (size_t x = at + 46 + nameLen; x + 4 <= at + 46 + nameLen + extraLen; x += 4 + Le(file, x + 2, 2))
      if (Le(file, x, 2) == 0x5653 && Le(file, x + 2, 2) == 17) {
        c.block = Le(file, x + 5, 4);
        c.index = Le(file, x + 13, 4);
        c.count = Le(file, x + 17, 4);
      }
    out.push_back(c);
  }
  return out;
}

class MkvusfxSolid : public ::testing::Test {
 protected:
  zt::TempDir t;
  zt::RunResult Mk(const std::vector<std::string>& args) { return e2e::RunMkvusfx(t.path(), args); }
};

TEST_F(MkvusfxSolid, BlocksComeBackThroughTheStubAndOthersRefuseThemCleanly) {
  E2E_REQUIRE_MKVUSFX();
  t.Mkdir("src/lib");
  const std::string a = Text(50000, 1), b = Text(40000, 2), c = Text(30000, 3);
  t.Write("src/lib/a.c", a);
  t.Write("src/lib/b.c", b);
  t.Write("src/c.txt", c);
  t.Write("src/empty", "");
  auto mk = Mk({"--solid=64K", "-o", "app", "src"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  const std::string built = t.Read("app");
  // In the walk's order, 64 KiB closes the first block after c.txt and
  // lib/a.c; lib/b.c starts the next. Folders and the empty file are in no block.
  const std::vector<Central> cd = Centrals(built, zt::ReadFile(e2e::ShippedStub()).size());
  ASSERT_EQ(cd.size(), 5u);
  const uint32_t first = cd[0].block, second = cd[4].block;
  EXPECT_EQ(cd, (std::vector<Central>{{"c.txt", 20, 0x5653, first, 0, 2},
                                      {"empty", 20, 0, 0, 0, 0},
                                      {"lib/", 20, 0, 0, 0, 0},
                                      {"lib/a.c", 20, 0x5653, first, 1, 2},
                                      {"lib/b.c", 20, 0x5653, second, 0, 1}}));
  // Each block is named by its first entry's local header.
  EXPECT_EQ(built.substr(first, 4), "PK\x03\x04");
  EXPECT_EQ(built.substr(first + 30, 5), "c.txt");
  EXPECT_EQ(built.substr(second + 30, 7), "lib/b.c");

  t.Mkdir("out");
  auto r = RunSfx(t / "app", {}, t / "out", 60000);
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Contains(r.out, "    Expanding: lib/b.c  \n")) << r.out;
  EXPECT_TRUE(t.Read("out/lib/a.c") == a);
  EXPECT_TRUE(t.Read("out/lib/b.c") == b);
  EXPECT_TRUE(t.Read("out/c.txt") == c);
  EXPECT_EQ(t.Read("out/empty"), "");

  // Other readers list every entry and refuse the data as a method they do not know.
  struct Peer {
    const char* tool;
    std::string list, refuse;
    std::vector<std::string> listed, refused;
  };
  const std::vector<Peer> peers = {
      {"unzip",
       "unzip -l app",
       "unzip -t app",
       {"lib/a.c", "lib/b.c", "c.txt", "empty"},
       {"skipping: lib/b.c                 unsupported compression method 22099"}},
      {"7zz", "7zz l app", "7zz t app", {"lib/a.c", "lib/b.c", "c.txt"}, {"ERROR: Unsupported Method : lib/a.c"}},
      {"bsdtar",
       "bsdtar -tf app",
       "bsdtar -xOf app lib/a.c",
       {"lib/a.c", "lib/b.c", "c.txt", "empty"},
       {"Unsupported ZIP compression method"}},
      {"python3",
       "python3 -c \"import zipfile; print(zipfile.ZipFile('app').namelist())\"",
       "python3 -c \"import zipfile; zipfile.ZipFile('app').read('c.txt')\"",
       {"'c.txt', 'empty', 'lib/', 'lib/a.c', 'lib/b.c'"},
       {"NotImplementedError: That compression method is not supported"}},
  };
  for (const Peer& p : peers) {
    SCOPED_TRACE(p.tool);
    if (!zt::HaveTool(p.tool)) {
      if (zt::ToolsRequired()) ADD_FAILURE() << p.tool << " is required";
      continue;
    }
    auto l = zt::Sh(p.list, t.path(), 60000);
    EXPECT_EQ(l.status, 0) << l.out << l.err;
    for (const std::string& name : p.listed) EXPECT_TRUE(Contains(l.out, name)) << name << "\n" << l.out;
    auto x = zt::Sh(p.refuse, t.path(), 60000);
    EXPECT_NE(x.status, 0) << x.out << x.err;
    for (const std::string& text : p.refused)
      EXPECT_TRUE(Contains(x.out + x.err, text)) << text << "\n" << x.out << x.err;
  }
}

TEST_F(MkvusfxSolid, BadSizesAndArchivesAreRefused) {
  E2E_REQUIRE_MKVUSFX();
  t.Write("src/a", "a");
  for (const std::string bad : {"--solid=0", "--solid=63K", "--solid=5G", "--solid=x", "--solid=8MB", "--solid=-1M"}) {
    auto r = Mk({bad, "src"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_TRUE(Contains(r.err, "mkvusfx: --solid takes a block size from 64K to 4G, such as --solid=64M\n"))
        << bad << r.err;
  }
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("a", "a"));
  t.Write("a.zip", zt::BuildZip(a));
  auto r = Mk({"--solid", "a.zip"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(
      Contains(r.err, "--solid compresses what mkvusfx builds from files and folders; an archive keeps its entries"))
      << r.err;
}

}  // namespace
