// A sealed archive through the real program: the [AV] mark after each marked
// entry, the verdict after the last one, the failure when a marked entry's
// data changed, and the verdict over what was done when a question stops the
// run. The record was computed outside the program (support/sealed_archive.h).
#include "e2e_util.h"
#include "support/banner.h"
#include "support/keywait.h"
#include "support/pty.h"
#include "support/sealed_archive.h"

namespace {

using e2e::Describe;
using e2e::RunOn;

const std::string kBanner = zt::Banner() + "\n";
const std::string kVerdict = "\nAuthentic archive, creator: AET456\nCreator Inc.\nline two\n";
const std::string kFailed = "VUZIP: (W23) Warning! Authenticity Verification Failed!\n";

class Sealed : public ::testing::Test {
 protected:
  void SetUp() override { t.Mkdir("out"); }
  std::string Zip(const zt::Archive& a) const { return t.Write("sealed.zip", zt::BuildZip(a)); }
  zt::TempDir t;
};

TEST_F(Sealed, ExtractedEntriesAreMarkedAndTheCreatorIsShown) {
  std::string zip = Zip(zt::SealedArchive());
  auto r = RunOn(zip, {}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out, kBanner + "Extracting files from: " + zip +
                       "\n\n"
                       "   Extracting: readme.txt   [AV]\n"
                       "   Extracting: tool.dat   [AV]\n"
                       "   Extracting: free.txt  \n" +
                       kVerdict);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(t.Read("out/readme.txt"), zt::kSealedReadme);
  EXPECT_EQ(t.Read("out/tool.dat"), zt::kSealedTool);
}

TEST_F(Sealed, ASelfExtractingFileVerifiesItsOwnArchive) {
  // The program's bytes in front count for nothing in the checksum.
  const std::string sfx = e2e::MakeSfx(t, "setup", zt::SealedArchive());
  auto r = e2e::RunSfx(sfx, {"-test"}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out, kBanner + "Testing files from: " + sfx +
                       "\n\n"
                       "      Testing: readme.txt     OK [AV]\n"
                       "      Testing: tool.dat       OK [AV]\n"
                       "      Testing: free.txt       OK\n" +
                       kVerdict);
  EXPECT_EQ(r.err, "");
}

TEST_F(Sealed, TestedEntriesAreMarkedAndTheCreatorIsShown) {
  std::string zip = Zip(zt::SealedArchive());
  auto r = RunOn(zip, {"-test"}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out, kBanner + "Testing files from: " + zip +
                       "\n\n"
                       "      Testing: readme.txt     OK [AV]\n"
                       "      Testing: tool.dat       OK [AV]\n"
                       "      Testing: free.txt       OK\n" +
                       kVerdict);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(t.Listing(), "out/\nsealed.zip\n");
}

TEST_F(Sealed, SkippedMarkedEntriesCountWithTheirStoredValues) {
  std::string zip = Zip(zt::SealedArchive());
  auto r = RunOn(zip, {"-test", "free.txt"}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out, kBanner + "Testing files from: " + zip + "\n\n      Testing: free.txt       OK\n" + kVerdict);
  EXPECT_EQ(r.err, "");
}

TEST_F(Sealed, ChangedDataUnderTheStoredValuesFailsTheVerdict) {
  // Same length, same stored CRC and checksum bits, one byte different: the
  // CRC fails, and the computed values enter the archive checksum.
  zt::Archive a = zt::SealedArchive();
  std::string changed = zt::kSealedTool;
  changed[0] = 'C';
  a.entries[1].data = changed;
  a.entries[1].crc = zt::Crc32(zt::kSealedTool);
  std::string zip = Zip(a);
  auto r = RunOn(zip, {"-test"}, t / "out");
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.out, kBanner + "Testing files from: " + zip +
                       "\n\n"
                       "      Testing: readme.txt     OK [AV]\n"
                       "      Testing: tool.dat       \n"
                       "      Testing: free.txt       OK\n");
  // The CRC warning has no text of its own and leaves its line open.
  EXPECT_EQ(r.err, "VUZIP: (W4) Warning! file fails CRC check " + kFailed) << Describe(r);
}

TEST_F(Sealed, StopAtAQuestionGivesTheVerdictOverWhatWasDone) {
  // tool.dat exists: Esc at its question ends the loop; the readme (and its
  // record) was seen, the tool's values are missing from the sum.
  std::string zip = Zip(zt::SealedArchive());
  t.Write("out/tool.dat", "mine\n");
  zt::PtySession p;
  ASSERT_TRUE(p.Start(e2e::kVusfx, {zip}, t / "out"));
  ASSERT_TRUE(p.WaitFor("tool.dat already exists.")) << p.Output();
  ASSERT_TRUE(zt::WaitForKeyRead(p.Pid())) << p.Output();  // pending input is discarded before the read
  p.Send("\x1b");
  EXPECT_EQ(p.Wait(), 1) << p.Text();
  std::string text = p.Text();
  EXPECT_NE(text.find("   Extracting: readme.txt   [AV]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Overwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? "), std::string::npos) << text;
  EXPECT_NE(text.find(kFailed), std::string::npos) << text;
  EXPECT_EQ(text.find("free.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("Authentic archive"), std::string::npos) << text;
  EXPECT_EQ(t.Read("out/tool.dat"), "mine\n");
  EXPECT_EQ(t.Listing(), "out/\nout/readme.txt\nout/tool.dat\nsealed.zip\n");
}

}  // namespace
