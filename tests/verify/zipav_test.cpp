// Authenticity verification over marked entries.
#include "verify/zipav.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/output.h"
#include "driver/driver.h"
#include "options/options.h"
#include "support/exit_trap.h"
#include "support/runner.h"
#include "support/sealed_archive.h"
#include "support/zipwriter.h"
#include "system/records.h"

namespace {

// One buffer serves both the normal and the error sink, so the captured text keeps the order in
// which it was printed.
std::string& Out() {
  static std::string s;
  return s;
}
// Appends exactly n bytes, since the text passed in need not be terminated.
void Sink(const char* b, unsigned n) { Out().append(b, n); }

using zt::Exited;
using zt::ThrowExit;

class AvTest : public ::testing::Test {
 protected:
  // Before each test, exits go to ThrowExit, options go back to their defaults, and all printing
  // is captured in Out().
  void SetUp() override {
    SetExitHandler(&ThrowExit);
    Option.SetDefaultConfig();
    Out().clear();
    PrtSetSink(&Sink);
    PrtSetErrSink(&Sink);
  }
  void TearDown() override {
    // Flushed before the sinks are removed so that nothing still buffered is lost; then every
    // entry that Make allocated is freed.
    Flush();
    PrtSetSink(nullptr);
    PrtSetErrSink(nullptr);
    SetExitHandler(nullptr);
    for (central_fib* p : owned) std::free(p);
  }
  central_fib* Make(const std::string& name, uint16_t internal, uint32_t external, uint32_t crc, uint32_t time,
                    const std::string& extra = "", uint16_t madeBy = 20, uint32_t size = 100) {
    // The header, then the unterminated name, then the extra field, all in one zeroed block that
    // owned frees in TearDown.
    central_fib* p = static_cast<central_fib*>(std::calloc(1, sizeof(central_fib) + name.size() + extra.size()));
    p->signature = CENTRAL_SIG;
    // A madeBy of 20 puts host system 0 in the high byte, the only host whose marks count.
    p->version_made_by = madeBy;
    p->internal_attributes = internal;
    p->external_attributes = external;
    p->crc = crc;
    p->time_date = time;
    p->uncompressed_size = size;
    p->name_length = static_cast<uint16_t>(name.size());
    p->extra_length = static_cast<uint16_t>(extra.size());
    std::memcpy(p + 1, name.data(), name.size());
    std::memcpy(reinterpret_cast<char*>(p + 1) + name.size(), extra.data(), extra.size());
    owned.push_back(p);
    return p;
  }
  // The extract loop's calls for entries that are all skipped.
  std::string Run(const std::vector<central_fib*>& entries) {
    // Each entry gets these three calls in this order; VerifyAV then prints the verdict, and it
    // prints nothing when no entry is marked.
    av.Init();
    for (central_fib* e : entries) {
      av.InitMorvek(e, 1);
      av.AdjustMorvek(e);
      av.TestAV(e);
    }
    av.VerifyAV();
    Flush();
    return Out();
  }
  // Builds a record with creator id 123456 and a fixed seed, over the given sum and texts.
  static std::string Record(uint32_t sum, const char* text, const std::string& more = "", uint32_t id = 123456) {
    std::vector<uint8_t> r = BuildAvRecord(sum, id, text, reinterpret_cast<const uint8_t*>(more.data()),
                                           static_cast<uint32_t>(more.size()), 0x5EED5EEDu);
    return std::string(r.begin(), r.end());
  }
  // The xor of the bytes goes in the top byte and their 16-bit sum in the two bytes below: the
  // bytes 1, 2, 3 give 0 << 24 | 6 << 8 = 0x600.
  static uint32_t DataSum(const std::string& data) {
    uint16_t add = 0, x = 0;
    for (unsigned char c : data) add = static_cast<uint16_t>(add + c), x ^= c;
    return (uint32_t{x} << 24) | (uint32_t{add} << 8);
  }

  ZipAV av;
  std::vector<central_fib*> owned;
};

// W22 is printed when the marked entries yield no single record that can be taken; W23 is printed
// when a record is found but does not verify.
const std::string kW22 = "VUZIP: (W22) Warning! Authenticity Verification Failed!\n";
const std::string kW23 = "VUZIP: (W23) Warning! Authenticity Verification Failed!\n";
// The code AET456 comes from creator id 123456; it is followed by the record's text and its extra
// lines.
const std::string kVerified = "\nAuthentic archive, creator: AET456\nCreator Inc.\nline two\n";

TEST_F(AvTest, UnmarkedArchiveIsSilent) {
  EXPECT_EQ(Run({Make("a", 0, 0, 1, 2), Make("b", 1, 0, 3, 4)}), "");
  // Marks only count for host system 0.
  EXPECT_EQ(Run({Make("c", 2, 0, 5, 6, "", 0x031E)}), "");
}

TEST_F(AvTest, MarkedWithoutRecordFails) {
  // Internal attribute 2 marks the entry, but no entry carries a record.
  std::string out = Run({Make("a", 2, 0, 1, 2)});
  EXPECT_EQ(out, kW22);
}

TEST_F(AvTest, TwoRecordsFailWithoutDeciphering) {
  std::string rec = Record(0, "x");
  std::string out = Run({Make("a", 2, 0, 1, 2, rec), Make("b", 2, 0, 1, 2, rec)});
  EXPECT_EQ(out, kW22);
  Out().clear();
  // 65537 records (empty ones, four bytes each) are still more than one.
  std::string full;
  // 16383 empty blocks of 4 bytes make 65532 bytes, within the 16-bit extra length.
  for (int i = 0; i < 16383; ++i) full += zt::ExtraBlock(AV_RECORD_ID, "");
  // The same entry four times gives 65532 records; with the five below, 65537, one more than
  // 65536, so a count kept in 16 bits would read 1.
  std::vector<central_fib*> many(4, Make("m", 2, 0, 1, 2, full));
  std::string five;
  for (int i = 0; i < 5; ++i) five += zt::ExtraBlock(AV_RECORD_ID, "");
  many.push_back(Make("n", 2, 0, 1, 2, five));
  out = Run(many);
  EXPECT_EQ(out, kW22);
}

class ValidRecord : public AvTest {
 protected:
  void SetUp() override {
    AvTest::SetUp();
    data = "the marked entry's contents";
    // A plain marked entry, one carrying a data checksum, and an unmarked one.
    plain = Make("plain", 2, 0x20, 0x11111111u, zt::kDefaultDosTime);
    // Bit 2 (internal 4) asks for a data checksum, which sits in the external attributes above the
    // low byte 0x20.
    summed = Make("summed", 4, DataSum(data) | 0x20, zt::Crc32(data), zt::kDefaultDosTime);
    // Internal 0 leaves this entry out of the sum.
    other = Make("other", 0, 0x12345678u, 0x22222222u, 0);
    // The record's sum adds up the entry sums of the marked entries, including the carrier's.
    sum = AvEntrySum(plain) + AvEntrySum(summed);
    // This first record only gives the carrier an extra field of the right size.
    rec = Record(sum, "Creator Inc.", "line two\n");
    carrier = Make("carrier", 2, 0x20, 0x33333333u, 0x12345678u, zt::ExtraBlock(0x5455, "12345") + rec);
    // Only once the carrier exists can its own entry sum be added, so the record is rebuilt over
    // the full sum.
    sum += AvEntrySum(carrier);
    rec = Record(sum, "Creator Inc.", "line two\n");
    // The record starts 9 bytes into the extra field, after the 0x5455 block's 4-byte header and
    // 5-byte body, and is overwritten in place.
    std::memcpy(const_cast<uint8_t*>(carrier->Extra()) + 9, rec.data(), rec.size());
  }
  std::string data;
  central_fib *plain, *summed, *other, *carrier;
  uint32_t sum = 0;
  std::string rec;
};

TEST_F(ValidRecord, VerifiesAndShowsTheCreator) {
  EXPECT_EQ(Run({plain, other, summed, carrier}), kVerified);
  char code[7];
  // Seven bytes: six letters and the terminator.
  AvCreatorCode(123456, code);
  EXPECT_STREQ(code, "AET456");
}

TEST_F(ValidRecord, OrderOfEntriesDoesNotMatter) { EXPECT_EQ(Run({carrier, summed, other, plain}), kVerified); }

TEST_F(ValidRecord, ExtractedDataEntersTheChecksum) {
  // The entry is decoded with its stored contents: the record still verifies.
  av.Init();
  // The other entries are only tested, with no data.
  for (central_fib* e : {plain, other, carrier}) av.TestAV(e);
  // The summed entry's contents pass through MorvekSum between InitMorvek and AdjustMorvek.
  av.InitMorvek(summed, 0);
  av.MorvekSum(reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint32_t>(data.size()), 0);
  av.AdjustMorvek(summed);
  // PrintAV gives the entry's " [AV]" mark ahead of the verdict.
  av.PrintAV(summed);
  av.TestAV(summed);
  av.VerifyAV();
  Flush();
  EXPECT_EQ(Out(), " [AV]" + kVerified);  // the entry's mark, then the verdict

  // Changed contents under the same stored CRC and checksum bits.
  Out().clear();
  av.Init();
  for (central_fib* e : {plain, other, carrier}) av.TestAV(e);
  av.InitMorvek(summed, 0);
  // These 8 bytes have another xor and sum than the stored contents, so the record no longer
  // verifies.
  av.MorvekSum(reinterpret_cast<const unsigned char*>("tampered"), 8, 0);
  av.AdjustMorvek(summed);
  av.TestAV(summed);
  av.VerifyAV();
  Flush();
  EXPECT_EQ(Out(), kW23);
}

TEST_F(ValidRecord, CrcMismatchFails) {
  av.Init();
  for (central_fib* e : {plain, other, summed}) av.TestAV(e);
  // The carrier is reported with a CRC unlike its stored one.
  av.CrcError(carrier, 0xDEADBEEFu);
  av.TestAV(carrier);
  av.VerifyAV();
  Flush();
  EXPECT_EQ(Out(), kW23);
}

TEST_F(ValidRecord, ChangedDateFails) {
  // One more in the DOS time and date, after the record was built over the old value.
  plain->time_date += 1;
  std::string out = Run({plain, other, summed, carrier});
  EXPECT_EQ(out, kW23);
}

TEST_F(AvTest, ShortRecordIsInvalid) {
  std::string rec = zt::ExtraBlock(AV_RECORD_ID, "0123456789");  // N = 10
  std::string out = Run({Make("a", 2, 0, 1, 2, rec)});
  // A record that is present but too short gives W23, not W22.
  EXPECT_EQ(out, kW23);
}

TEST_F(AvTest, RecordMustLieInsideTheExtraField) {
  // A record whose size claims more than the extra field holds is not taken,
  // and the walk stops there instead of reading on.
  std::string rec = Record(0, "x");
  // One byte short, so the block's size now claims one byte past the end of the field.
  std::string cut = rec.substr(0, rec.size() - 1);
  // The first block is whole, so the walk reaches the cut record.
  std::string out = Run({Make("a", 2, 0, 1, 2, zt::ExtraBlock(1, "ab") + cut)});
  EXPECT_EQ(out, kW22);
  Out().clear();
  // A header cut to fewer than four bytes ends the walk as well.
  out = Run({Make("b", 2, 0, 1, 2, zt::ExtraBlock(1, "ab") + std::string("\x07\x00", 2))});
  EXPECT_EQ(out, kW22);
}

TEST_F(AvTest, EmptyCreatorTextIsRejected) {
  central_fib* e = Make("a", 2, 0, 7, 9);
  // The sum is right for the entry, so only the empty text can make the check fail.
  uint32_t sum = AvEntrySum(e);
  std::string rec = Record(sum, "");
  std::string out = Run({Make("a", 2, 0, 7, 9, rec)});
  EXPECT_EQ(out, kW23);
}

TEST_F(AvTest, MorvekAdjustmentRules) {
  // Internal 4 with the default version 20 and size 100, so the entry is large enough to be
  // adjusted.
  central_fib* e = Make("a", 4, 0x00000020u, 0, 0);
  av.Init();
  av.InitMorvek(e, 0);
  unsigned char bytes[] = {1, 2, 3};
  av.MorvekSum(bytes, 3, 0);
  av.AdjustMorvek(e);
  // The bytes 1, 2, 3 give xor 0 in the top byte and sum 6 at bit 8: 0x600.
  EXPECT_EQ(av.AvSum, ((1u ^ 2u ^ 3u) << 24) | (6u << 8));
  // Version 20 entries of at most 15 bytes are never adjusted.
  central_fib* small = Make("s", 4, 0x20, 0, 0, "", 20, 15);
  av.Init();
  av.InitMorvek(small, 0);
  av.MorvekSum(bytes, 3, 0);
  av.AdjustMorvek(small);
  EXPECT_EQ(av.AvSum, 0u);
  // Without bit 2 nothing is summed unless forced.
  central_fib* plain = Make("p", 2, 0x20, 0, 0);
  av.InitMorvek(plain, 0);
  av.MorvekSum(bytes, 3, 0);
  EXPECT_EQ(av.MorvekAdd, 0);
  av.MorvekSum(bytes, 3, 1);
  // With the third argument 1 the bytes are summed anyway: 1 + 2 + 3 = 6.
  EXPECT_EQ(av.MorvekAdd, 6);
}

// The known answer: a record computed outside the program for the entries of
// support/sealed_archive.h (see tests/verify/av_known_answer.py). The
// builder must produce it byte for byte, and the verifier must accept it over
// those entries and no other sum.
class KnownAnswer : public AvTest {
 protected:
  void SetUp() override {
    AvTest::SetUp();
    // The readme carries the committed record and is marked with 2.
    readme = Make("readme.txt", 2, 0x20, zt::Crc32(zt::kSealedReadme), zt::kDefaultDosTime, zt::kSealedRecord, 20,
                  static_cast<uint32_t>(zt::kSealedReadme.size()));
    // The tool is marked with 4, so its external attributes hold its data checksum.
    tool = Make("tool.dat", 4, zt::kSealedToolExternal, zt::Crc32(zt::kSealedTool), zt::kDefaultDosTime, "", 20,
                static_cast<uint32_t>(zt::kSealedTool.size()));
    // Unmarked, so its entry sum is 0.
    unmarked = Make("free.txt", 0, 0x20, zt::Crc32("not covered\n"), zt::kDefaultDosTime);
  }
  central_fib *readme, *tool, *unmarked;
};

TEST_F(KnownAnswer, TheScriptStillGivesTheCommittedRecord) {
  if (!zt::HaveTool("python3")) GTEST_SKIP() << "python3 is needed to recompute the known answer";
  zt::RunResult r =
      zt::Sh("python3 " + zt::ShQuote(std::string(VUSFX_SOURCE_DIR) + "/tests/verify/av_known_answer.py"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string hex;
  for (unsigned char c : zt::kSealedRecord) {
    char b[5];
    // Two lower-case hex digits per byte, so a newline becomes \x0a.
    std::snprintf(b, sizeof b, "\\x%02x", c);
    hex += b;
  }
  char sums[80];
  std::snprintf(sums, sizeof sums, "// tool external attributes 0x%08X, archive checksum 0x%08X\n",
                zt::kSealedToolExternal, zt::kSealedSum);
  EXPECT_EQ(r.out, std::string(sums) + "\"" + hex + "\"\n");
}

TEST_F(KnownAnswer, BuilderWritesTheRecordByteForByte) {
  std::vector<uint8_t> r = BuildAvRecord(zt::kSealedSum, zt::kSealedCreatorId, zt::kSealedCreatorText.c_str(),
                                         reinterpret_cast<const uint8_t*>(zt::kSealedMore.data()),
                                         static_cast<uint32_t>(zt::kSealedMore.size()), zt::kSealedSeed);
  EXPECT_EQ(std::string(r.begin(), r.end()), zt::kSealedRecord);
}

TEST_F(KnownAnswer, EntrySumsAddUpToTheKnownChecksum) {
  // The unmarked entry adds nothing to the sum.
  EXPECT_EQ(AvEntrySum(readme) + AvEntrySum(tool) + AvEntrySum(unmarked), zt::kSealedSum);
  EXPECT_EQ(AvEntrySum(unmarked), 0u);
}

TEST_F(KnownAnswer, VerifierAcceptsTheRecordAndShowsTheCreator) {
  EXPECT_EQ(Run({readme, tool, unmarked}), kVerified);
  // Decoding the tool's data gives the same checksum bits.
  Out().clear();
  av.Init();
  av.TestAV(readme);
  // Here the tool's stored bytes are decoded rather than skipped.
  av.InitMorvek(tool, 0);
  av.MorvekSum(reinterpret_cast<const unsigned char*>(zt::kSealedTool.data()),
               static_cast<uint32_t>(zt::kSealedTool.size()), 0);
  av.AdjustMorvek(tool);
  av.TestAV(tool);
  av.TestAV(unmarked);
  av.VerifyAV();
  Flush();
  EXPECT_EQ(Out(), kVerified);
}

TEST_F(KnownAnswer, AnyOtherSumIsRefused) {
  // One second later on the readme: the key changes in its lowest group.
  readme->time_date += 1;
  EXPECT_EQ(Run({readme, tool, unmarked}), kW23);
}

}  // namespace
