// Archives past the classic limits, at full size: a member of 5 GiB, an
// offset the stub pushes past 4 GiB, 70,000 entries, and the large ZIP64
// forms of other archivers. Slow (gigabytes go through the CRC and to disk),
// so they form a group of their own (label "slow"); each fixture is removed
// as soon as its test ends.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_util.h"
#include "support/ci.h"
#include "support/zip64writer.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunOn;
using e2e::RunSfx;

constexpr int kLong = 15 * 60 * 1000;  // ms: gigabytes through a sanitizer build
constexpr uint64_t kGiB = uint64_t{1} << 30;

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class Zip64Slow : public ::testing::Test {
 protected:
  // Every member tested, and the run's verdict.
  void VusfxTests(const std::string& file, bool sfx, const std::vector<std::string>& names) {
    zt::TempDir cwd;
    auto r = sfx ? RunSfx(file, {"-test"}, cwd.path(), kLong) : RunOn(file, {"-test"}, cwd.path(), kLong);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    for (const std::string& n : names) EXPECT_TRUE(Contains(r.out, "Testing: " + n)) << n << "\n" << r.out;
    EXPECT_FALSE(Contains(r.out, "Warning")) << r.out;
  }
  void PeersTest(const std::string& file) {
    if (zt::HaveTool("unzip")) {
      auto u = zt::Sh("unzip -tq " + zt::ShQuote(file), t.path(), kLong);
      EXPECT_EQ(u.status, 0) << u.out << u.err;
      EXPECT_TRUE(Contains(u.out, "No errors detected")) << u.out << u.err;
    }
    if (zt::HaveTool("7zz")) {
      auto s = zt::Sh("7zz t " + zt::ShQuote(file), t.path(), kLong);
      EXPECT_EQ(s.status, 0) << s.out << s.err;
      EXPECT_TRUE(Contains(s.out, "Everything is Ok")) << s.out;
    }
  }
  zt::TempDir t;
};

TEST_F(Zip64Slow, FiveGiBMemberExtractsAndTestsWhole) {
  zt::Zip64Archive a;
  zt::Zip64Entry big;
  big.name = "big.bin";
  big.zeros = 5 * kGiB + 12345;  // crosses 4 GiB well inside the member
  a.entries.push_back(big);
  zt::Zip64Entry after;  // its local header lies past 5 GiB
  after.name = "after.txt";
  after.data = "behind the big one\n";
  after.dataDescriptor = true;
  a.entries.push_back(after);
  const std::string zip = t / "big.zip";
  zt::WriteZip64(zip, a);

  VusfxTests(zip, false, {"big.bin", "after.txt"});
  t.Mkdir("out");
  auto r = RunOn(zip, {"-overwrite", t / "out" + "/"}, t.path(), kLong);
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(FileSize(t / "out/big.bin"), big.zeros);
  EXPECT_EQ(t.Read("out/after.txt"), "behind the big one\n");
  unlink((t / "out/big.bin").c_str());  // 5 GiB of disk back at once
}

TEST_F(Zip64Slow, StubPushesOffsetsPast4GiB) {
  E2E_REQUIRE_MKVUSFX();
  // A classic archive whose second local header and directory lie just below
  // 4 GiB: only with the stub in front do their offsets need ZIP64 records.
  // The stub files ship with (other archivers look for an archive only
  // within the first megabytes of a file).
  const std::string stubPath = e2e::ShippedStub();
  const uint64_t stub = FileSize(stubPath);
  ASSERT_GT(stub, 4096u);
  zt::Zip64Archive a;
  zt::Zip64Entry fill;
  fill.name = "fill.bin";
  fill.versionNeeded = 20;
  fill.localZip64 = fill.centralSizes64 = fill.centralOffset64 = false;
  fill.zeros = 0xFFFFFFFFull - stub / 2 - (30 + fill.name.size());
  a.entries.push_back(fill);
  zt::Zip64Entry tail = fill;
  tail.name = "tail.txt";
  tail.zeros = 0;
  tail.data = "past four gigabytes\n";
  a.entries.push_back(tail);
  a.zip64End = false;
  a.classicAllOnes = false;
  zt::WriteZip64(t / "in.zip", a);

  // Peak memory of the build, from the kernel's account of the child.
  const std::string cmd = zt::ShQuote(e2e::kMkvusfx) + " --stub " + zt::ShQuote(stubPath) + " -o out in.zip";
  auto mk = zt::Sh("/usr/bin/time -f 'peak %M KiB' " + cmd, t.path(), kLong);
  ASSERT_EQ(mk.status, 0) << mk.out << mk.err;
  EXPECT_EQ(mk.out, "mkvusfx: wrote out (2 entries, Unix data added to 2, ZIP64 records)\n");
  const size_t at = mk.err.find("peak ");
  ASSERT_NE(at, std::string::npos) << mk.err;
  const long peakKiB = std::stol(mk.err.substr(at + 5));
  EXPECT_LT(peakKiB, 128 * 1024) << "a 4 GiB archive must not be held in memory";
  unlink((t / "in.zip").c_str());

  PeersTest(t / "out");
  VusfxTests(t / "out", true, {"fill.bin", "tail.txt"});
  t.Mkdir("x");
  auto r = RunSfx(t / "out", {"-overwrite", "-include=tail.txt", t / "x" + "/"}, t.path(), kLong);
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(t.Read("x/tail.txt"), "past four gigabytes\n");
}

TEST_F(Zip64Slow, SeventyThousandEntries) {
  zt::Zip64Archive a;
  for (int i = 0; i < 70000; ++i) {
    zt::Zip64Entry e;
    e.name = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".txt";
    e.data = std::to_string(i) + "\n";
    e.localZip64 = e.centralSizes64 = e.centralOffset64 = false;
    e.versionNeeded = 20;
    a.entries.push_back(e);
  }
  a.classicAllOnes = false;  // the count alone is all ones: 70,000 does not fit
  const std::string zip = t.Write("many.zip", zt::BuildZip64(a));
  t.Mkdir("out");
  auto r = RunOn(zip, {"-overwrite", "-directories", t / "out" + "/"}, t.path(), kLong);
  ASSERT_EQ(r.status, 0) << Describe(r).substr(0, 2000);
  EXPECT_EQ(t.Read("out/d0/f0.txt"), "0\n");
  EXPECT_EQ(t.Read("out/d65/f65535.txt"), "65535\n");
  EXPECT_EQ(t.Read("out/d69/f69999.txt"), "69999\n");
  auto count = zt::Sh("find out -type f | wc -l", t.path());
  EXPECT_EQ(count.out, "70000\n");

  // Info-ZIP's own form of so many entries.
  if (zt::HaveTool("zip")) {
    auto made = zt::Sh("zip -q -r ../iz.zip .", t / "out", kLong);
    ASSERT_EQ(made.status, 0) << made.err;
    zt::TempDir cwd;
    auto test = RunOn(t / "iz.zip", {"-test"}, cwd.path(), kLong);
    EXPECT_EQ(test.status, 0) << Describe(test).substr(0, 2000);
    EXPECT_TRUE(Contains(test.out, "Testing: d69/f69999.txt")) << test.out.substr(0, 2000);
  }
}

// The large ZIP64 forms of other archivers: 7-Zip and Python's zipfile
// writing a member over 4 GiB, read plain and as a self-extracting file.
TEST_F(Zip64Slow, PeersLargeMembers) {
  const uint64_t size = 4 * kGiB + 4099;
  ASSERT_EQ(zt::Sh("truncate -s " + std::to_string(size) + " src.bin", t.path()).status, 0);
  const struct {
    const char* label;
    const char* tool;
    const char* command;
  } peers[] = {
      {"7zz", "7zz", "7zz a -tzip -mx=1 -bd peer.zip src.bin >/dev/null"},
      {"python", "python3",
       "python3 -c \"import zipfile, shutil\n"
       "with zipfile.ZipFile('peer.zip', 'w', zipfile.ZIP_STORED) as z:\n"
       "  with open('src.bin', 'rb') as s, z.open('src.bin', 'w', force_zip64=True) as d:\n"
       "    shutil.copyfileobj(s, d, 1 << 20)\""},
  };
  for (const auto& peer : peers) {
    SCOPED_TRACE(peer.label);
    if (!zt::HaveTool(peer.tool)) continue;
    auto made = zt::Sh(peer.command, t.path(), kLong);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    VusfxTests(t / "peer.zip", false, {"src.bin"});
    if (access(e2e::kMkvusfx.c_str(), X_OK) == 0) {
      auto mk = zt::Run(e2e::kMkvusfx, {"mkvusfx", "--stub", e2e::ShippedStub(), "-o", "peer.sfx", "peer.zip"},
                        t.path(), kLong);
      ASSERT_EQ(mk.status, 0) << Describe(mk);
      unlink((t / "peer.zip").c_str());
      VusfxTests(t / "peer.sfx", true, {"src.bin"});
      PeersTest(t / "peer.sfx");
      unlink((t / "peer.sfx").c_str());
    }
    unlink((t / "peer.zip").c_str());
  }
}

}  // namespace
