// mkvusfx --zstd: every file that shrinks becomes a standard zstd entry
// (method 93, version 6.3). The result comes back exactly through the stub,
// and 7-Zip and bsdtar, written by others, test and extract it too.
#include "e2e_util.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunSfx;
using e2e::Text;

// The method of each local header in the file after the stub's `skip` bytes
// (the program holds the signature's bytes too), in order.
std::vector<int> Methods(const std::string& file, size_t skip) {
  std::vector<int> out;
  for (size_t at = file.find("PK\x03\x04", skip); at != std::string::npos; at = file.find("PK\x03\x04", at + 4)) {
    if (at + 30 > file.size()) break;
    const int version = static_cast<uint8_t>(file[at + 4]) | static_cast<uint8_t>(file[at + 5]) << 8;
    const int method = static_cast<uint8_t>(file[at + 8]) | static_cast<uint8_t>(file[at + 9]) << 8;
    out.push_back(method == 93 && version != 63 ? -1 : method);  // -1: a zstd entry with the wrong version
  }
  return out;
}

class MkvusfxZstd : public ::testing::Test {
 protected:
  zt::TempDir t;
  zt::RunResult Mk(const std::vector<std::string>& args) { return e2e::RunMkvusfx(t.path(), args); }
};

TEST_F(MkvusfxZstd, EntriesComeBackThroughTheStubSevenZipAndBsdtar) {
  E2E_REQUIRE_MKVUSFX();
  t.Mkdir("src/lib");
  const std::string big = Text(300000, 1), small = Text(900, 2);
  t.Write("src/lib/big.c", big);
  t.Write("src/small.txt", small);
  t.Write("src/tiny", "x");  // does not shrink: stored
  auto mk = Mk({"--zstd=12", "-o", "app", "src"});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  const std::string built = t.Read("app");
  // Folders and the one-byte file are stored; the two others are zstd entries.
  const size_t stub = zt::ReadFile(e2e::ShippedStub()).size();
  EXPECT_EQ(Methods(built, stub), (std::vector<int>{0, 93, 93, 0})) << "lib/ lib/big.c small.txt tiny";

  t.Mkdir("out");
  auto r = RunSfx(t / "app", {}, t / "out", 60000);
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "    Expanding: lib/big.c  \n")) << r.out;
  EXPECT_TRUE(t.Read("out/lib/big.c") == big);
  EXPECT_EQ(t.Read("out/small.txt"), small);
  EXPECT_EQ(t.Read("out/tiny"), "x");

  if (zt::HaveTool("7zz")) {
    auto z = zt::Sh("7zz t app", t.path(), 60000);
    EXPECT_EQ(z.status, 0) << z.out << z.err;
    EXPECT_TRUE(Contains(z.out, "Everything is Ok")) << z.out;
  } else if (zt::ToolsRequired()) {
    FAIL() << "7zz is required";
  }
  if (zt::HaveTool("bsdtar")) {
    t.Mkdir("tar");
    auto b = zt::Sh("bsdtar -xf ../app", t / "tar", 60000);
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_TRUE(t.Read("tar/lib/big.c") == big);
    EXPECT_EQ(t.Read("tar/small.txt"), small);
  } else if (zt::ToolsRequired()) {
    FAIL() << "bsdtar is required";
  }
}

TEST_F(MkvusfxZstd, LevelsOutsideOneToNineteenAndArchivesAreRefused) {
  E2E_REQUIRE_MKVUSFX();
  t.Write("src/a", "a");
  for (const std::string bad : {"--zstd=0", "--zstd=20", "--zstd=x", "--zstd=5x"}) {
    auto r = Mk({bad, "src"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_TRUE(Contains(r.err, "mkvusfx: --zstd takes a level from 1 to 19, such as --zstd=12\n")) << bad << r.err;
  }
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("a", "a"));
  t.Write("a.zip", zt::BuildZip(a));
  auto r = Mk({"--zstd", "a.zip"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(
      Contains(r.err, "--zstd compresses what mkvusfx builds from files and folders; an archive keeps its entries"))
      << r.err;
}

}  // namespace
