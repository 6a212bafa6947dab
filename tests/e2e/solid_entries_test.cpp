// Solid entries written by an independent writer (solid_writer.h): a fault in
// a block reaches that block's entries only, an encrypted block decrypts entry
// by entry, and a question in the middle of a block leaves the rest of it
// decodable.
#include "e2e_util.h"
#include "solid_writer.h"
#include "support/pty.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunOn;

using solid::Builder;
using solid::Mixed;
using solid::SolidRecord;

class SolidEntries : public ::testing::Test {
 protected:
  zt::TempDir t;
};

TEST_F(SolidEntries, AFaultReachesTheEntriesOfItsBlockAndNoOthers) {
  const std::vector<std::string> parts = {Mixed(60000, 11), Mixed(60000, 12), Mixed(60000, 13), Mixed(60000, 14)};
  Builder w;
  // The second entry's data is cut short: it and the two after it fail.
  w.Block({"cut/1", "cut/2", "cut/3", "cut/4"}, parts, [](size_t i, zt::Entry& e) {
    if (i == 1) e.rawCompressed = e.rawCompressed->substr(0, e.rawCompressed->size() - 40);
  });
  // The first entry records fewer bytes than its data makes.
  w.Block({"over/1", "over/2"}, {parts[0], parts[1]}, [&](size_t i, zt::Entry& e) {
    if (i == 0) e.data = parts[0].substr(0, 1000);
  });
  // A 128 MiB window, over what the program decodes.
  w.Block({"wide/1", "wide/2"}, {parts[2], parts[3]}, nullptr, 27);
  // The count says three; index 1 is missing.
  w.Block({"gap/1", "gap/3"}, {parts[0], parts[1]}, [](size_t i, zt::Entry& e) {
    e.localExtra[13] = static_cast<char>(i == 0 ? 0 : 2);  // the index's low byte
    e.localExtra[17] = 3;                                  // the count's
    e.centralExtra = e.localExtra;
  });
  w.Block({"good/1", "good/2"}, {parts[2], parts[3]});
  const std::string zip = t.Write("bad.zip", zt::BuildZip(w.arc));

  const std::string expected =
      "VUZIP: (W12) Warning! Unexpected end of compressed data\n"
      "VUZIP: (W10) Warning! Deflated file has bad table\n"
      "VUZIP: (W10) Warning! Deflated file has bad table\n"
      "VUZIP: (W5) Warning! Unexpected size in .ZIP file \n"
      "VUZIP: (W10) Warning! Deflated file has bad table\n"
      "VUZIP: (W18) Warning! Unknown compression method for file: wide/1\n"
      "VUZIP: (W18) Warning! Unknown compression method for file: wide/2\n"
      "VUZIP: (W18) Warning! Unknown compression method for file: gap/1\n"
      "VUZIP: (W18) Warning! Unknown compression method for file: gap/3\n";
  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE("VUSFX_THREADS=" + threads);
    auto r = RunOn(zip, {"-test"}, t.path(), 60000, {"VUSFX_THREADS=" + threads});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err, expected) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "      Testing: cut/1          OK\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "      Testing: good/2         OK\n")) << r.out;
  }
}

TEST_F(SolidEntries, AnEncryptedBlockDecryptsEntryByEntry) {
  const std::vector<std::string> parts = {Mixed(30000, 21), Mixed(150000, 22), Mixed(20000, 23)};
  Builder w;
  w.Block({"s/1.txt", "s/2.txt", "s/3.txt"}, parts, [](size_t, zt::Entry& e) { e.password = "s3cret"; });
  const std::string zip = t.Write("enc.zip", zt::BuildZip(w.arc));
  for (const std::string threads : {"1", "4"}) {
    t.Mkdir("out" + threads);
    auto r =
        RunOn(zip, {"-password=s3cret", "-directories"}, t / ("out" + threads), 60000, {"VUSFX_THREADS=" + threads});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    for (size_t i = 0; i < parts.size(); ++i)
      EXPECT_TRUE(t.Read("out" + threads + "/s/" + std::to_string(i + 1) + ".txt") == parts[i]) << threads << i;
  }
  // The last entry alone needs the two before it, decrypted with the same password.
  auto shown = RunOn(zip, {"-password=s3cret", "-console", "s/3.txt"}, t.path());
  EXPECT_EQ(shown.status, 0) << Describe(shown);
  EXPECT_TRUE(Contains(shown.out, parts[2] + "\n"));
  auto wrong = RunOn(zip, {"-password=wrong", "-test"}, t.path());
  EXPECT_TRUE(Contains(wrong.err, "(W20) Warning! Incorrect password for file: s/1.txt")) << Describe(wrong);
  EXPECT_TRUE(Contains(wrong.err, "(W20) Warning! Incorrect password for file: s/3.txt")) << Describe(wrong);
}

// An overwrite question in the middle of a block: the entry kept is skipped,
// and the one after it still decodes behind it.
TEST_F(SolidEntries, AnOverwriteQuestionInTheMiddleOfABlock) {
  const std::vector<std::string> parts = {Mixed(40000, 31), Mixed(40000, 32), Mixed(40000, 33)};
  Builder w;
  w.Block({"1.txt", "2.txt", "3.txt"}, parts);
  const std::string zip = t.Write("q.zip", zt::BuildZip(w.arc));
  t.Write("out/2.txt", "old\n");
  zt::PtySession s;
  ASSERT_TRUE(s.Start(e2e::kVusfx, {zip}, t / "out"));
  ASSERT_TRUE(s.WaitFor("<Esc>)? ")) << s.Text();
  s.Send("n");
  EXPECT_EQ(s.Wait(), 1) << s.Text();
  EXPECT_TRUE(Contains(s.Text(), "VUZIP: (W7) Warning! file: 2.txt already exists.")) << s.Text();
  EXPECT_TRUE(t.Read("out/1.txt") == parts[0]);
  EXPECT_EQ(t.Read("out/2.txt"), "old\n");
  EXPECT_TRUE(t.Read("out/3.txt") == parts[2]);
}

}  // namespace
