// The extractor's output step called directly: the size cap, the sums over
// untranslated bytes, console output in silent mode, one translation buffer.
#include <gtest/gtest.h>

#include <string>

#include "archive/zipfile.h"
#include "console/output.h"
#include "extract/extract.h"
#include "options/options.h"
#include "support/zipwriter.h"

namespace {

// Every byte that reaches the printer sink is appended here, so tests compare the exact text shown
// on the console.
std::string captured;
void Capture(const char* bytes, unsigned n) { captured.append(bytes, n); }

// SetUp saves the three global options the tests change and sends printer output into captured.
// TearDown restores those options.
class ExtractWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    saved[0] = Option.Command;
    saved[1] = Option.Translate;
    saved[2] = Option.Silent;
    captured.clear();
    PrtInit();
    PrtSetSink(Capture);
  }
  void TearDown() override {
    // The flush comes before the sink is removed so that any pending text still lands in captured.
    Flush();
    PrtSetSink(nullptr);
    Option.Command = saved[0];
    Option.Translate = saved[1];
    Option.Silent = saved[2];
  }

  // A central record with no name: only the attributes matter here.
  central_fib Entry(uint16_t internal) {
    // Value-initialised so that every field other than the internal attributes is zero.
    central_fib c{};
    c.internal_attributes = internal;
    return c;
  }

  void Begin(ZipExtract& x, const central_fib* e, uint32_t size) { x.BeginOutput(e, size); }

  uint32_t saved[3] = {};
  UxVuZipFile zip;
};

// BeginOutput caps the entry at 5 bytes, so the writes accept 3, then 2 of 5, then 0. The count
// and the CRC cover only "abcde", and the CRC is held complemented.
TEST_F(ExtractWrite, BytesBeyondTheRecordedSizeReachNeitherOutputNorCrc) {
  Option.Command = CMD_TEST;
  ZipExtract x(&zip, "");
  central_fib e = Entry(0);
  Begin(x, &e, 5);
  EXPECT_EQ(x.Write("abc", 3), 3u);
  EXPECT_EQ(x.Write("defgh", 5), 2u);
  EXPECT_EQ(x.Write("ijk", 3), 0u);
  EXPECT_EQ(x.OutputCount(), 5u);
  EXPECT_EQ(~x.crc, zt::Crc32("abcde"));
}

// In both the silent and the normal round, console text is shown, and Option.Silent is left as it
// was set.
TEST_F(ExtractWrite, ConsoleOutputShowsThroughSilenceAndRestoresIt) {
  Option.Command = CMD_CONSOLE;
  Option.Translate = 0;
  ZipExtract x(&zip, "");
  central_fib e = Entry(0);
  for (uint32_t silent : {0u, 1u}) {
    captured.clear();
    Option.Silent = silent;
    Begin(x, &e, 100);
    x.Write("no line end", 11);
    EXPECT_EQ(Option.Silent, silent);
    Flush();
    EXPECT_EQ(captured, "no line end") << "silent " << silent;
    // Ending the line and flushing with silence off keep one round's output out of the next
    // round's captured text.
    NewLine();
    Option.Silent = 0;
    Flush();
  }
}

// Translate set to 2 with internal attribute 1 adds a CR before each line feed on the console. The
// CRC and the count still cover the 6 stored bytes.
TEST_F(ExtractWrite, TextIsTranslatedForShowingButSummedAsStored) {
  Option.Command = CMD_CONSOLE;
  Option.Translate = 2;  // DOS line ends
  Option.Silent = 0;
  ZipExtract x(&zip, "");
  central_fib text = Entry(1);
  Begin(x, &text, 100);
  x.Write("a\nb", 3);
  const uint8_t* first = x.TranslationBuffer();
  ASSERT_NE(first, nullptr);
  x.Write("c\nd", 3);
  EXPECT_EQ(x.TranslationBuffer(), first) << "the buffer is made once per extractor";
  Flush();
  EXPECT_EQ(~x.crc, zt::Crc32("a\nbc\nd"));
  EXPECT_EQ(x.OutputCount(), 6u);
  // The console writer ends lines its own way; the CR before each is ours.
  EXPECT_NE(captured.find("a\r"), std::string::npos) << captured;
  EXPECT_NE(captured.find("c\r"), std::string::npos) << captured;

  // Internal attribute 0 marks the entry as binary, so its bytes reach the console with no CR
  // added.
  central_fib binary = Entry(0);
  captured.clear();
  Begin(x, &binary, 100);
  x.Write("e\nf", 3);
  Flush();
  EXPECT_EQ(captured.find('\r'), std::string::npos) << "binary entries are shown as stored";
}

}  // namespace
