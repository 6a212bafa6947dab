// ZIP64 archives in the extractor: the forms other archivers write extract
// and test, plain and as self-extracting files; version 4.5 is read where it
// asks for nothing else; every damaged ZIP64 record ends the run with an
// archive error before anything is written.
#include <unistd.h>

#include "e2e_util.h"
#include "support/ci.h"
#include "support/zip64writer.h"
#include "zip64_peers.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunOn;
using e2e::RunSfx;

zt::Zip64Archive TwoMembers() {
  zt::Zip64Archive a;
  zt::Zip64Entry first;
  first.name = "first.txt";
  first.data = "the first member\n";
  a.entries.push_back(first);
  zt::Zip64Entry second;
  second.name = "second.txt";
  second.data = std::string(3000, 's') + "\n";
  second.method = 8;
  second.dataDescriptor = true;  // 8-byte sizes behind the data
  a.entries.push_back(second);
  return a;
}

TEST(Zip64, HandMadeFormsExtractAndTest) {
  zt::Zip64Archive plain = TwoMembers();
  zt::Zip64Archive prefixed = TwoMembers();  // as `cat stub a.zip` leaves it
  prefixed.prefix = std::string(5000, '#');
  prefixed.adjustOffsets = false;
  zt::Zip64Archive noEnd = TwoMembers();  // ZIP64 fields, classic end record
  noEnd.zip64End = false;
  noEnd.classicAllOnes = false;
  zt::Zip64Archive localOnly = TwoMembers();  // as Python's force_zip64 writes small members
  for (auto& e : localOnly.entries) e.centralSizes64 = e.centralOffset64 = false;
  localOnly.zip64End = false;
  localOnly.classicAllOnes = false;
  const std::pair<const char*, const zt::Zip64Archive*> forms[] = {
      {"plain", &plain}, {"prefixed", &prefixed}, {"classic end record", &noEnd}, {"local field only", &localOnly}};
  zt::TempDir t;
  for (const auto& [label, archive] : forms) {
    SCOPED_TRACE(label);
    const std::string zip = t.Write("f.zip", zt::BuildZip64(*archive));
    zt::TempDir out;
    auto r = RunOn(zip, {}, out.path());
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(zt::ReadFile(out / "first.txt"), "the first member\n");
    EXPECT_EQ(zt::ReadFile(out / "second.txt"), std::string(3000, 's') + "\n");
    auto test = RunOn(zip, {"-test"}, out.path());
    EXPECT_EQ(test.status, 0) << Describe(test);
    EXPECT_TRUE(Contains(test.out, "Testing: first.txt      OK")) << test.out;
    EXPECT_TRUE(Contains(test.out, "Testing: second.txt     OK")) << test.out;
  }
}

TEST(Zip64, Version45IsReadWhenItNeedsNothingElse) {
  zt::Zip64Archive a = TwoMembers();
  zt::Zip64Entry bzip2;  // method 12 needs 4.6; written as 4.5 it still asks for more than ZIP64
  bzip2.name = "packed.bz2";
  bzip2.data = "BZh9 not really";
  bzip2.method = 12;
  a.entries.push_back(bzip2);
  zt::TempDir t;
  const std::string zip = t.Write("v.zip", zt::BuildZip64(a));
  zt::TempDir out;
  auto r = RunOn(zip, {}, out.path());
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.err, "VUZIP: (W3) Warning! requires VUZIP version 4.5 to extract: packed.bz2\n") << Describe(r);
  EXPECT_EQ(zt::ReadFile(out / "first.txt"), "the first member\n");
  EXPECT_EQ(out.Listing(), "first.txt\nsecond.txt\n");
}

struct Damage {
  std::string label;
  zt::Zip64Archive archive;
  int number;
  std::string text;
};

TEST(Zip64, DamagedRecordsEndWithArchiveErrors) {
  std::vector<Damage> cases;
  {
    zt::Zip64Archive a = TwoMembers();
    a.locatorOffset = uint64_t{1} << 40;
    a.zip64EndSignature = 0x12345678;
    cases.push_back({"locator pointing outside the file", a, 150, "Error Reading .ZIP file"});
    a.locatorOffset = 4;
    cases.push_back({"locator pointing at garbage", a, 150, "Error Reading .ZIP file"});
  }
  {
    zt::Zip64Archive a = TwoMembers();
    a.entries[0].centralZip64Body = zt::Le64(17);  // three values called for
    cases.push_back({"ZIP64 field too short", a, 150, "Error Reading .ZIP file"});
    a.entries[0].centralZip64Body.reset();
    a.entries[0].omitCentralZip64 = true;
    cases.push_back({"ZIP64 field missing", a, 150, "Error Reading .ZIP file"});
  }
  {
    zt::Zip64Archive a = TwoMembers();
    a.totalEntries = uint64_t{1} << 40;
    cases.push_back({"count the directory cannot hold", a, 152, "No CE signature found"});
    a.totalEntries = 3;
    cases.push_back({"one entry more than there are", a, 152, "No CE signature found"});
  }
  {
    // One file holds every entry: a count on this disk that differs from the
    // total, or another disk, is a split archive or a damaged record.
    zt::Zip64Archive a = TwoMembers();
    a.entriesOnDisk = 1;
    cases.push_back({"fewer entries on this disk than in all", a, 150, "Error Reading .ZIP file"});
    a.entriesOnDisk.reset();
    a.diskNumber = 1;
    cases.push_back({"another disk", a, 150, "Error Reading .ZIP file"});
  }
  {
    zt::Zip64Archive a = TwoMembers();
    a.centralSize = uint64_t{1} << 50;
    cases.push_back({"directory larger than the file", a, 153, "Premature end of .ZIP"});
  }
  {
    zt::Zip64Archive a = TwoMembers();
    a.centralOffset = uint64_t{1} << 50;
    cases.push_back({"directory offset outside the file", a, 150, "Error Reading .ZIP file"});
  }
  {
    zt::Zip64Archive a = TwoMembers();
    a.entries[0].claimedCompressed = uint64_t{1} << 42;
    cases.push_back({"size far above the data", a, 150, "Error Reading .ZIP file"});
    a.entries[0].claimedCompressed = uint64_t{1} << 63;
    cases.push_back({"size that would wrap round", a, 150, "Error Reading .ZIP file"});
  }
  {
    zt::Zip64Archive a = TwoMembers();
    a.entries[1].centralZip64Body = zt::Le64(3001) + zt::Le64(40) + zt::Le64(uint64_t{1} << 45);
    cases.push_back({"offset past the file", a, 150, "Error Reading .ZIP file"});
  }
  zt::TempDir t;
  int n = 0;
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string zip = t.Write("d" + std::to_string(n++) + ".zip", zt::BuildZip64(c.archive));
    zt::TempDir out;
    for (const char* command : {"", "-test"}) {
      auto r = *command ? RunOn(zip, {command}, out.path()) : RunOn(zip, {}, out.path());
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, c.number - 107) << Describe(r);
      EXPECT_EQ(r.err, "\n\nVUZIP: (Z" + std::to_string(c.number) + ") " + c.text + "  \n") << Describe(r);
      EXPECT_FALSE(Contains(r.out, "OK")) << Describe(r);
    }
    EXPECT_EQ(out.Listing(), "");
  }
}

// A ZIP64 end record may claim any count and size. Nothing is allocated for a
// claim: a count the claimed directory cannot hold, or a directory larger than
// the bytes before the record, ends the run before any table is made, and a
// count within a claimed size costs only the records really there.
TEST(Zip64, ClaimedCountsAndSizesCostNoMemory) {
  zt::TempDir t;
  // Memory is measured on the shipped program, without the sanitizers' own,
  // by GNU time (a child's rusage here would count this test's image).
  const std::string stub = e2e::ShippedStub();
  const bool measure = stub != e2e::kVusfx && access("/usr/bin/time", X_OK) == 0;
  if (!measure && zt::ToolsRequired()) FAIL() << "the static stub and /usr/bin/time are needed to measure";
  struct Claim {
    std::string label;
    uint64_t entries, size;
    std::size_t padding;  // bytes in front of the records, where the directory is said to be: one record, then zeros
    int number;
    std::string text;
  };
  const Claim claims[] = {
      {"2^31 entries in a directory of their size", uint64_t{1} << 31, uint64_t{46} << 31, 46, 153,
       "Premature end of .ZIP"},
      {"2^30 entries in a directory of their size", uint64_t{1} << 30, uint64_t{46} << 30, 46, 153,
       "Premature end of .ZIP"},
      {"2^31 entries in one record's room", uint64_t{1} << 31, 46, 46, 152, "No CE signature found"},
      // Within the file: 2^19 entries said to be in 24 MiB of zeros.
      {"2^19 entries in 24 MiB of zeros", uint64_t{1} << 19, uint64_t{46} << 19, std::size_t{46} << 19, 150,
       "Error Reading .ZIP file"},
  };
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.label);
    // The end record, its locator and the classic record, nothing else.
    std::string z(c.padding, '\0');
    z.replace(0, 4, zt::Le32(0x02014B50));  // one empty record, then nothing
    z += zt::Le32(0x06064B50) + zt::Le64(44) + zt::Le16(45) + zt::Le16(45) + zt::Le32(0) + zt::Le32(0);
    z += zt::Le64(c.entries) + zt::Le64(c.entries) + zt::Le64(c.size) + zt::Le64(0);
    z += zt::Le32(0x07064B50) + zt::Le32(0) + zt::Le64(c.padding) + zt::Le32(1);
    z += zt::Le32(0x06054B50) + std::string(8, '\xFF') + zt::Le32(0xFFFFFFFF) + zt::Le32(0xFFFFFFFF) + zt::Le16(0);
    const std::string zip = t.Write("claim.zip", z);
    auto r = RunOn(zip, {"-test"}, t.path(), 20000);
    EXPECT_EQ(r.status, c.number - 107) << Describe(r);
    EXPECT_EQ(r.err, "\n\nVUZIP: (Z" + std::to_string(c.number) + ") " + c.text + "  \n") << Describe(r);
    if (!measure) continue;
    const std::string report = t / "peak.txt";
    auto m = zt::Run("/usr/bin/time", {"time", "-f", "%M", "-o", report, stub, "-test", zip}, t.path());
    EXPECT_EQ(m.status, c.number - 107) << Describe(m);
    // GNU time puts "Command exited with non-zero status N" first.
    std::string figures = zt::ReadFile(report);
    figures.erase(0, figures.rfind('\n', figures.size() - 2) + 1);
    EXPECT_LT(std::stol(figures), 16 * 1024) << "KiB at the peak";
  }
}

// Other archivers' ZIP64 forms of small files, plain and made
// self-extracting by mkvusfx.
TEST(Zip64, PeerFormsExtractPlainAndSelfExtracting) {
  zt::TempDir t;
  const std::string a = std::string(2000, 'a') + "\n";
  const std::string b("\x00\x01\x02 binary", 10);
  t.Write("src/a.txt", a);
  t.Write("src/sub/b.bin", b);
  const bool haveMk = access(e2e::kMkvusfx.c_str(), X_OK) == 0;
  for (const auto& peer : e2e::kZip64Peers) {
    SCOPED_TRACE(peer.label);
    if (!zt::HaveTool(peer.tool)) continue;
    unlink((t / "in.zip").c_str());
    auto made = zt::Sh(peer.command, t / "src");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::vector<std::string> files{t / "in.zip"};
    if (haveMk) {
      auto mk = zt::Run(e2e::kMkvusfx, {"mkvusfx", "--stub", e2e::kVusfx, "-o", "in.sfx", "in.zip"}, t.path());
      ASSERT_EQ(mk.status, 0) << Describe(mk);
      files.push_back(t / "in.sfx");
    }
    for (const std::string& file : files) {
      const bool sfx = file != t / "in.zip";
      SCOPED_TRACE(sfx ? "self-extracting" : "plain");
      zt::TempDir out;
      auto r = sfx ? RunSfx(file, {"-directories"}, out.path()) : RunOn(file, {"-directories"}, out.path());
      EXPECT_EQ(r.status, 0) << Describe(r);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(zt::ReadFile(out / "a.txt"), a);
      EXPECT_EQ(zt::ReadFile(out / "sub/b.bin"), b);
      auto test = sfx ? RunSfx(file, {"-test"}, out.path()) : RunOn(file, {"-test"}, out.path());
      EXPECT_EQ(test.status, 0) << Describe(test);
      EXPECT_FALSE(Contains(test.out, "Warning")) << test.out;
    }
  }
}

}  // namespace
