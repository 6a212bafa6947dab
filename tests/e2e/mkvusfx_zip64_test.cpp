// mkvusfx on ZIP64 archives: the ZIP64 forms other archivers write become
// self-extracting files that other readers still accept, the ZIP64 records
// keep counting the stub, and a damaged ZIP64 record is refused by name.
#include <unistd.h>

#include "e2e_util.h"
#include "support/ci.h"
#include "support/zip64writer.h"
#include "zip64_peers.h"

namespace {

using e2e::Contains;
using e2e::Describe;

// Every test runs mkvusfx inside the temporary folder `t`, so `in.zip`, `bad.zip` and `out.sfx`
// are all relative to it.
class MkvusfxZip64 : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_MKVUSFX();
  }
  zt::RunResult Mk(const std::vector<std::string>& args) {
    // Each run names the shipped stub with `--stub` before the caller's arguments, so every case
    // builds on the same stub bytes.
    std::vector<std::string> argv{"mkvusfx", "--stub", e2e::ShippedStub()};
    argv.insert(argv.end(), args.begin(), args.end());
    return zt::Run(e2e::kMkvusfx, argv, t.path());
  }
  // unzip and 7-Zip find every entry where the records say and its CRC right.
  void PeersAccept(const std::string& sfx) {
    // Each reader is checked only when it is installed; a missing one is skipped here rather than
    // failed.
    if (zt::HaveTool("unzip")) {
      auto u = zt::Sh("unzip -t " + zt::ShQuote(sfx), t.path());
      EXPECT_EQ(u.status, 0) << u.out << u.err;
      EXPECT_TRUE(Contains(u.out, "No errors detected")) << u.out << u.err;
      // unzip reports "extra bytes" when the offsets do not account for the bytes in front of the
      // archive, so its absence shows the stub is counted.
      EXPECT_FALSE(Contains(u.out + u.err, "extra bytes")) << u.out << u.err;
    }
    if (zt::HaveTool("7zz")) {
      auto s = zt::Sh("7zz t " + zt::ShQuote(sfx), t.path());
      EXPECT_EQ(s.status, 0) << s.out << s.err;
      EXPECT_TRUE(Contains(s.out, "Everything is Ok")) << s.out << s.err;
      EXPECT_FALSE(Contains(s.out, "WARNINGS")) << s.out;
    }
  }
  zt::TempDir t;
};

// Two entries, so each test covers both kinds: a stored one, and a deflated one whose sizes follow
// in a data descriptor. The archive comment must also survive the rewrite.
zt::Zip64Archive Small() {
  zt::Zip64Archive a;
  zt::Zip64Entry first;
  first.name = "first.txt";
  first.data = "the first member\n";
  a.entries.push_back(first);
  zt::Zip64Entry second;
  second.name = "dir/second.txt";
  second.data = std::string(3000, 's') + "\n";
  second.method = 8;
  second.dataDescriptor = true;
  a.entries.push_back(second);
  a.comment = "zip64 comment";
  return a;
}

TEST_F(MkvusfxZip64, PeersZip64FormsBecomeSelfExtracting) {
  t.Write("src/a.txt", std::string(2000, 'a') + "\n");
  t.Write("src/sub/b.bin", std::string("\x00\x01\x02 binary", 10));
  for (const auto& peer : e2e::kZip64Peers) {
    SCOPED_TRACE(peer.label);
    if (!zt::HaveTool(peer.tool)) continue;
    // The previous peer's archive is removed first, so each peer's command writes a new `in.zip`.
    unlink((t / "in.zip").c_str());
    auto made = zt::Sh(peer.command, t / "src");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    auto mk = Mk({"-o", "out.sfx", "in.zip"});
    ASSERT_EQ(mk.status, 0) << Describe(mk);
    // Every peer's form must be taken without any warning on stderr.
    EXPECT_EQ(mk.err, "");
    PeersAccept("out.sfx");
  }
}

TEST_F(MkvusfxZip64, RecordsKeepCountingTheStub) {
  // Offsets counting the archive's own start, bytes in front that no offset
  // counts, and the classic end record with real values beside ZIP64 ones.
  zt::Zip64Archive plain = Small();
  zt::Zip64Archive prefixed = Small();
  prefixed.prefix = "#!/bin/sh\nexit 1\n";
  prefixed.adjustOffsets = false;
  zt::Zip64Archive mixed = Small();
  mixed.classicAllOnes = false;
  mixed.entries[0].centralOffset64 = false;
  // Three archives, each built both with and without `--keep-extra`, make six runs, and each must
  // pass both readers.
  for (const auto* a : {&plain, &prefixed, &mixed}) {
    t.Write("in.zip", zt::BuildZip64(*a));
    for (const char* mode : {"", "--keep-extra"}) {
      SCOPED_TRACE(std::string(a == &plain ? "plain" : a == &prefixed ? "prefixed" : "mixed") + " " + mode);
      std::vector<std::string> args{"-o", "out.sfx", "in.zip"};
      // The empty mode adds no argument at all, rather than an empty one.
      if (*mode) args.insert(args.begin(), mode);
      auto mk = Mk(args);
      ASSERT_EQ(mk.status, 0) << Describe(mk);
      // Without `--keep-extra`, Unix data is added to both entries. Both modes still report that
      // the output keeps ZIP64 records.
      EXPECT_EQ(mk.out, *mode ? "mkvusfx: wrote out.sfx (2 entries, ZIP64 records)\n"
                              : "mkvusfx: wrote out.sfx (2 entries, Unix data added to 2, ZIP64 records)\n");
      PeersAccept("out.sfx");
    }
  }
}

TEST_F(MkvusfxZip64, DamagedZip64RecordsAreRefused) {
  struct Case {
    const char* label;
    zt::Zip64Archive archive;
    std::string message;
  };
  std::vector<Case> cases;
  {
    zt::Zip64Archive a = Small();
    // The locator points far past the end of the file, and the end record also gets a different
    // signature.
    a.locatorOffset = uint64_t{1} << 40;
    a.zip64EndSignature = 0x12345678;
    cases.push_back(
        {"locator outside the file", a, "damaged archive: the ZIP64 end record is not where its locator points"});
    // The same archive, with its bad signature, now has a locator pointing 4 bytes into the first
    // local header.
    a.locatorOffset = 4;
    cases.push_back({"locator at garbage", a, "damaged archive: the ZIP64 end record is not where its locator points"});
  }
  {
    zt::Zip64Archive a = Small();
    a.entries[0].centralZip64Body = zt::Le64(17);  // sizes and offset called for: 24 bytes
    cases.push_back({"short ZIP64 field", a, "damaged archive: the ZIP64 field of entry first.txt is too short"});
  }
  {
    zt::Zip64Archive a = Small();
    a.entries[1].omitCentralZip64 = true;
    cases.push_back({"no ZIP64 field", a,
                     "damaged archive: entry dir/second.txt has no ZIP64 field for its 64-bit sizes or offset"});
  }
  {
    zt::Zip64Archive a = Small();
    // Only two central records exist, so the search for a third fails, and the message counts
    // entries from 1.
    a.totalEntries = uint64_t{1} << 40;
    cases.push_back({"count beyond the directory", a, "damaged archive: central directory entry 3 is missing"});
  }
  {
    zt::Zip64Archive a = Small();
    // A central directory size far beyond the file's length.
    a.centralSize = uint64_t{1} << 50;
    cases.push_back(
        {"directory larger than the file", a, "damaged archive: the central directory is larger than the file"});
  }
  {
    zt::Zip64Archive a = Small();
    a.centralOffset = uint64_t{1} << 50;
    cases.push_back({"directory offset past it", a,
                     "damaged archive: the central directory is not where the end record places it"});
  }
  {
    zt::Zip64Archive a = Small();
    // The first entry claims far more compressed data than lies before the central directory.
    a.entries[0].claimedCompressed = uint64_t{1} << 42;
    cases.push_back(
        {"size above the data", a, "damaged archive: the data of first.txt run into the central directory"});
  }
  {
    zt::Zip64Archive a = Small();
    // The ZIP64 field holds the original size (3000 bytes plus the newline), a compressed size,
    // and then a local header offset far beyond the file.
    a.entries[1].centralZip64Body = zt::Le64(3001) + zt::Le64(50) + zt::Le64(uint64_t{1} << 45);
    cases.push_back({"offset past the file", a, "damaged archive: no local header for dir/second.txt"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    t.Write("bad.zip", zt::BuildZip64(c.archive));
    const std::string before = t.Listing();
    auto mk = Mk({"-o", "out.sfx", "bad.zip"});
    EXPECT_EQ(mk.status, 1) << Describe(mk);
    // The refusal is the exact, single line on stderr, naming the program and the archive. Nothing
    // goes to stdout, and the unchanged listing shows that neither out.sfx nor any other file was
    // left behind.
    EXPECT_EQ(mk.err, "mkvusfx: bad.zip: " + c.message + "\n");
    EXPECT_EQ(mk.out, "");
    EXPECT_EQ(t.Listing(), before);
  }
}

}  // namespace
