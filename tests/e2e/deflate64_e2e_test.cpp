// A Deflate64 (method 9) entry made by 7-Zip, extracted and tested by the
// real program. The data repeats a block at a distance beyond 32 KiB and has
// a run longer than 258 bytes, so its compressed form uses the distance codes
// 30 and 31 and length code 285 with 16 extra bits: a plain inflate of the
// same bytes must fail or give other bytes, which the test checks first.
#include "e2e_util.h"

namespace {

using e2e::Describe;
using e2e::RunOn;

// Deterministic data that does not compress on its own.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

// The compressed bytes of the archive's first entry, found through its local header.
std::string FirstEntryData(const std::string& zip, uint16_t* method) {
  auto le16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(zip[at]) | uint8_t(zip[at + 1]) << 8); };
  auto le32 = [&](size_t at) { return uint32_t{le16(at)} | uint32_t{le16(at + 2)} << 16; };
  if (zip.size() < 30 || zip.compare(0, 4, "PK\x03\x04") != 0) return "";
  *method = le16(8);
  size_t start = 30 + le16(26) + le16(28);
  return zip.substr(start, le32(18));
}

TEST(Deflate64, EntryFromSevenZipComesOutByteForByte) {
  if (!zt::HaveTool("7zz")) GTEST_SKIP() << "7zz is needed to make a Deflate64 entry";
  zt::TempDir t;
  const std::string block = Noise(20000, 1);
  const std::string data = block + Noise(30000, 2) + block + std::string(70000, 'z') + block;
  t.Write("src/data.bin", data);
  auto made = zt::Sh("7zz a -tzip -mm=Deflate64 -mx=9 ../d64.zip data.bin", t / "src");
  ASSERT_EQ(made.status, 0) << Describe(made);
  const std::string zip = t.Path("d64.zip");

  uint16_t method = 0;
  const std::string packed = FirstEntryData(zt::ReadFile(zip), &method);
  ASSERT_EQ(method, 9);
  ASSERT_FALSE(packed.empty());
  bool inflateAgrees = false;
  try {
    inflateAgrees = zt::Inflate(packed) == data;
  } catch (const std::exception&) {
    inflateAgrees = false;
  }
  ASSERT_FALSE(inflateAgrees) << "the entry does not tell Deflate64 from Deflate";

  t.Mkdir("out");
  auto r = RunOn(zip, {}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\n    Inflating: data.bin  \n"), std::string::npos) << Describe(r);
  EXPECT_TRUE(t.Read("out/data.bin") == data) << "the extracted bytes differ";

  auto test = RunOn(zip, {"-test"}, t / "out");
  EXPECT_EQ(test.status, 0) << Describe(test);
  EXPECT_EQ(test.err, "");
  EXPECT_NE(test.out.find("\n      Testing: data.bin       OK\n"), std::string::npos) << Describe(test);
}

}  // namespace
