// Damaged archives: every archive-format error ends the run with its own
// message on stderr and its status (the error number + 149, low 8 bits).
#include "e2e_util.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunOn;

zt::Archive TwoFiles() {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("one.txt", "first file\n"));
  a.entries.push_back(zt::FileEntry("two.txt", "second file\n"));
  return a;
}

// The archive with `junk` inserted just before the end record.
std::string WithJunkBeforeEnd(const zt::Archive& a, const std::string& junk) {
  std::string z = zt::BuildZip(a);
  size_t end = z.size() - 22 - a.comment.size();
  return z.substr(0, end) + junk + z.substr(end);
}

struct DamageCase {
  std::string label;
  std::string bytes;
  int number;
  int status;
  std::string text;
};

TEST(ArchiveErrors, EachDamageHasItsNumberAndStatus) {
  std::vector<DamageCase> cases;
  cases.push_back({"ten bytes", "0123456789", 151, 44, "File too small for valid .ZIP data"});
  cases.push_back({"empty file", "", 151, 44, "File too small for valid .ZIP data"});
  cases.push_back({"twenty-one bytes", std::string(21, 'z'), 151, 44, "File too small for valid .ZIP data"});
  {
    zt::Archive a = TwoFiles();
    a.omitEnd = true;
    cases.push_back({"no end record", zt::BuildZip(a), 152, 45, "No CE signature found"});
  }
  cases.push_back({"junk only", std::string(5000, 'j'), 152, 45, "No CE signature found"});
  {
    // The end record claims a larger directory than the file holds.
    zt::Archive a = TwoFiles();
    std::string z = zt::BuildZip(a);
    a.centralSize = static_cast<uint32_t>(z.size());  // far more than is there
    cases.push_back({"directory runs past the end", zt::BuildZip(a), 153, 46, "Premature end of .ZIP"});
  }
  {
    zt::Archive a = TwoFiles();
    a.entries[1].localSignature = 0x04034b51;
    cases.push_back({"bad local signature", zt::BuildZip(a), 154, 47, "Local header corrupt or not found"});
  }
  {
    // The offset points into the first entry's data: no local header there.
    zt::Archive a = TwoFiles();
    a.entries[1].localOffset = 35;
    cases.push_back({"local header offset at garbage", zt::BuildZip(a), 154, 47, "Local header corrupt or not found"});
  }
  {
    zt::Archive a = TwoFiles();
    a.entries[0].localCrc = 0xdeadbeef;
    cases.push_back({"local crc differs", zt::BuildZip(a), 154, 47, "Local header corrupt or not found"});
  }
  {
    // The recorded directory offset is wrong, and junk between the directory
    // and the end record also spoils the place computed from the end record.
    zt::Archive a = TwoFiles();
    a.centralOffset = 3;
    cases.push_back({"directory nowhere", WithJunkBeforeEnd(a, "JUNKJUNK"), 150, 43, "Error Reading .ZIP file"});
  }
  {
    zt::Archive a = TwoFiles();
    a.totalEntries = 3;  // one more than the directory holds
    cases.push_back({"too few records", zt::BuildZip(a), 152, 45, "No CE signature found"});
  }

  zt::TempDir t;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string zip = t.Write("z" + std::to_string(n++) + ".zip", c.bytes);
    zt::TempDir out;
    auto r = RunOn(zip, {}, out.path());
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status) << Describe(r);
    // "VUZIP: (Z%d) %s %s": the text ends in a blank, and no argument follows.
    EXPECT_EQ(r.err, "\n\nVUZIP: (Z" + std::to_string(c.number) + ") " + c.text + "  \n") << Describe(r);
    // The same verdict when testing.
    auto rt = RunOn(zip, {"-test"}, out.path());
    EXPECT_EQ(rt.status, c.status) << Describe(rt);
    EXPECT_EQ(rt.err, r.err);
  }
}

TEST(ArchiveErrors, DataDescriptorExcusesTheLocalCrc) {
  zt::TempDir t;
  zt::Archive a = TwoFiles();
  a.entries[0].dataDescriptor = true;  // local crc and sizes are zero
  a.entries[1].dataDescriptor = true;
  a.entries[1].localCrc = 0x01020304;
  std::string zip = t.Write("dd.zip", zt::BuildZip(a));
  t.Mkdir("out");
  auto r = RunOn(zip, {}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(t.Read("out/one.txt"), "first file\n");
  EXPECT_EQ(t.Read("out/two.txt"), "second file\n");
}

TEST(ArchiveErrors, DirectoryFoundAtItsComputedPlace) {
  // Offsets that do not count the bytes in front of the archive (as `cat`
  // leaves them) put the directory at its computed place, not its recorded one.
  zt::TempDir t;
  zt::Archive a = TwoFiles();
  a.prefix = std::string(3000, '#');
  a.adjustOffsets = false;
  std::string zip = t.Write("shifted.zip", zt::BuildZip(a));
  t.Mkdir("out");
  auto r = RunOn(zip, {}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(t.Read("out/one.txt"), "first file\n");
  EXPECT_EQ(t.Read("out/two.txt"), "second file\n");
}

TEST(ArchiveErrors, EndRecordBehindALongCommentAndFarFromTheStart) {
  zt::TempDir t;
  zt::Archive a = TwoFiles();
  a.comment = std::string(2000, 'c');
  a.prefix = std::string(300000, '\0');
  std::string zip = t.Write("c.zip", zt::BuildZip(a));
  t.Mkdir("out");
  auto r = RunOn(zip, {}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, std::string(2000, 'c'))) << r.out.size();
  EXPECT_EQ(t.Read("out/two.txt"), "second file\n");
}

TEST(ArchiveErrors, StoredSizeMismatchWarns) {
  zt::TempDir t;
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("short.txt", "0123456789"));
  a.entries.back().uncompressedSize = 4;  // the cap: only 4 bytes may come out
  a.entries.back().crc = zt::Crc32("0123");
  std::string zip = t.Write("s.zip", zt::BuildZip(a));
  t.Mkdir("out");
  auto r = RunOn(zip, {}, t / "out");
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.err, "VUZIP: (W5) Warning! Unexpected size in .ZIP file \n") << Describe(r);
  EXPECT_EQ(t.Read("out/short.txt"), "0123");
}

TEST(ArchiveErrors, CorruptDeflateDataWarnsWithoutCrash) {
  zt::TempDir t;
  zt::Archive a;
  std::string text(50000, 'a');
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  a.entries.push_back(zt::FileEntry("x.txt", text, 8));
  std::string packed = zt::Deflate(text);
  a.entries.back().rawCompressed = packed.substr(0, packed.size() / 2);  // cut short
  a.entries.push_back(zt::FileEntry("y.txt", "after", 8));
  a.entries.back().rawCompressed = std::string("\xff\xff\xff\xff", 4);  // reserved block type
  a.entries.push_back(zt::FileEntry("z.txt", "good", 8));               // else nothing counts as done: error 9
  std::string zip = t.Write("d.zip", zt::BuildZip(a));
  t.Mkdir("out");
  auto r = RunOn(zip, {"-test"}, t / "out");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << Describe(r);
  // The cut entry runs out of data; the next one starts with block type 3.
  EXPECT_EQ(r.err,
            "VUZIP: (W12) Warning! Unexpected end of compressed data\n"
            "VUZIP: (W11) Warning! Deflated file has bad compression block type\n")
      << Describe(r);
}

}  // namespace
