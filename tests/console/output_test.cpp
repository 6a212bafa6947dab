// The line writer: wrapping, line-feed pairs, paging, silence, backspacing,
// comment pauses and the scrambled-message printer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/stored.h"
#include "console_fixture.h"

using ct::ConsoleTest;
using ct::Count;
using ct::Out;
using ct::ScriptedKeys;

namespace {
const std::string kMore = "More - Space for next screen, Enter for next line, Esc to abort";
const std::string kWipe = "\n" + std::string(65, ' ') + "\n";
}  // namespace

TEST_F(ConsoleTest, LongTextWrapsAtEightyWithoutLineFeeds) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  Print(text.c_str());
  // Two full lines went out as they filled; the rest waits in the buffer.
  EXPECT_EQ(Out(), text.substr(0, 160));
  NewLine();
  EXPECT_EQ(Out(), text + "\n");
}

TEST_F(ConsoleTest, LineFeedRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\n\nb\n", "a\nb\n"},      // a pair of line feeds ends one line
      {"a\n\n\nb\n", "a\n\nb\n"},  // a third one is a line of its own
      {"a\nb\n", "a\nb\n"},       {"\n", "\n"}, {"\n\n", "\n"},
  };
  for (const auto& c : cases) {
    Out().clear();
    Print(c.in);
    EXPECT_EQ(Out(), c.out) << "input " << testing::PrintToString(std::string(c.in));
  }
}

TEST_F(ConsoleTest, FlushWritesOnlyWhatIsNew) {
  Print("abc");
  EXPECT_EQ(Out(), "");
  Flush();
  EXPECT_EQ(Out(), "abc");
  Print("de");
  NewLine();
  EXPECT_EQ(Out(), "abcde\n");
  // A full line after a partial flush: the written part is shorter than 80,
  // so it gets its line feed.
  Out().clear();
  Print(std::string(40, 'x').c_str());
  Flush();
  Print(std::string(40, 'y').c_str());
  EXPECT_EQ(Out(), std::string(40, 'x') + std::string(40, 'y') + "\n");
}

TEST_F(ConsoleTest, PrintersEndInTheBuffer) {
  PrtLine("one");
  PrtCh('x');
  PrtChLine('y');
  PrtLen("abcdef", 3);
  Prtf("%d-%s", 42, "z");
  NewLine();
  EXPECT_EQ(Out(), "one\nxy\nabc42-z\n");
}

TEST_F(ConsoleTest, SpaceWritesExactlyThatManyBlanks) {
  for (unsigned n : {0u, 1u, 255u, 256u, 257u, 300u, 1000u}) {
    Out().clear();
    PrtInit();
    Space(n);
    Flush();
    // Wrapped lines carry no line feed, so only blanks come out.
    EXPECT_EQ(Out(), std::string(n, ' ')) << n;
  }
}

TEST_F(ConsoleTest, BackSpaceMovesTheCursorBack) {
  Print("abcd");
  BackSpace(2);
  EXPECT_EQ(Out(), "abcd\b\b");
  Print("XY");
  NewLine();
  EXPECT_EQ(Out(), "abcd\b\bXY\n");
  // Past the start of the line it stops at the start; above 80 nothing happens.
  Out().clear();
  Print("ab");
  BackSpace(5);
  Print("Z");
  NewLine();
  EXPECT_EQ(Out(), "ab\b\b\b\b\bZ\n");
  Out().clear();
  Print("ab");
  BackSpace(81);
  NewLine();
  EXPECT_EQ(Out(), "ab\n");
}

TEST_F(ConsoleTest, SilentSuppressesStandardOutputOnly) {
  Option.Silent = 1;
  PrtLine("hidden");
  Print(std::string(200, 'h').c_str());
  NewLine();
  Warning(4, "", 1);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(ct::Err(), "VUZIP: (W4) Warning! file fails CRC check \n");
}

TEST_F(ConsoleTest, PagingCountsScreenHeightLines) {
  ScriptedKeys keys("\n ");
  InputClass = &keys;
  Option.PageLines = 24;
  SetMore(1);
  ASSERT_EQ(PrtScreenHeight(), 24);
  PrtReset();
  auto linesUntilPrompt = [&]() {
    size_t before = Count(Out(), kMore);
    for (int i = 1; i <= 100; ++i) {
      PrtLine("line");
      if (Count(Out(), kMore) > before) return i;
    }
    return -1;
  };
  EXPECT_EQ(linesUntilPrompt(), 25);  // the counter starts at -1
  EXPECT_EQ(PrtLineCounter(), 23);    // Enter: one more line
  EXPECT_EQ(linesUntilPrompt(), 1);
  EXPECT_EQ(PrtLineCounter(), 0);  // Space: a whole screen
  EXPECT_EQ(keys.Used(), 2u);
  // The keys are used up: the end of input ends the run quietly.
  int status = ExitStatusOf(linesUntilPrompt);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Count(Out(), kMore), 3u);
  EXPECT_EQ(Count(Out(), "line\n"), 25u + 1u + 24u);
}

TEST_F(ConsoleTest, PagingIgnoresOtherKeysAndWipesThePrompt) {
  ScriptedKeys keys("xq\r ");
  InputClass = &keys;
  Option.PageLines = 2;
  SetMore(1);
  PrtReset();
  for (int i = 0; i < 3; ++i) PrtLine("l");
  EXPECT_EQ(Out(), "l\nl\nl\n" + kMore + kWipe);
  EXPECT_EQ(keys.Used(), 4u);
  EXPECT_EQ(PrtLineCounter(), 0);
}

TEST_F(ConsoleTest, EscAtThePagerEndsQuietly) {
  ScriptedKeys keys("\x1b");
  InputClass = &keys;
  Option.PageLines = 1;
  SetMore(1);
  PrtReset();
  PrtLine("a");
  EXPECT_EQ(ExitStatusOf([] { PrtLine("b"); }), 0);
  EXPECT_EQ(ct::Err(), "");
}

TEST_F(ConsoleTest, WithNobodyToAskOutputRunsOnUnpaged) {
  ScriptedKeys keys("", false);
  InputClass = &keys;
  Option.PageLines = 2;
  SetMore(1);
  PrtReset();
  for (int i = 0; i < 10; ++i) PrtLine("l");
  EXPECT_EQ(Out().find(kMore), std::string::npos);
  EXPECT_EQ(ct::Count(Out(), "l\n"), 10u);
  EXPECT_EQ(keys.Asked(), 0);
  const char comment[] = "one\x13two";
  PrtComment(comment, sizeof comment - 1);
  NewLine();
  EXPECT_NE(Out().find("onetwo\n"), std::string::npos) << Out();
  EXPECT_EQ(keys.Asked(), 0);
}

TEST_F(ConsoleTest, SilentPagingStillWaitsForTheKey) {
  ScriptedKeys keys(" ");
  InputClass = &keys;
  Option.PageLines = 1;
  SetMore(1);
  PrtReset();
  Option.Silent = 1;
  PrtLine("a");
  PrtLine("b");
  EXPECT_EQ(keys.Used(), 1u);
  EXPECT_EQ(Out(), "");
}

TEST_F(ConsoleTest, PageLinesOnlyReplacesTheHeightWhenPagingIsOn) {
  PrtInit();
  int height = PrtScreenHeight();
  Option.PageLines = 7;
  SetMore(0);
  EXPECT_EQ(PrtScreenHeight(), height);
  EXPECT_EQ(SetMore(1), 1);
  EXPECT_EQ(PrtScreenHeight(), 7);
}

TEST_F(ConsoleTest, CommentPausesAtEachMark) {
  ScriptedKeys keys("x \n");
  InputClass = &keys;
  const char comment[] = "first\x13second\x13third";
  PrtComment(comment, sizeof comment - 1);
  NewLine();
  // The pause line as the user sees it, pinned as text.
  const std::string pause = "Press Space or Enter to go on, Esc to abort";
  const std::string wipe = "\n" + std::string(50, ' ') + "\n";
  EXPECT_EQ(Out(), "first\n" + std::string(pause) + wipe + "second\n" + pause + wipe + "third\n");
  EXPECT_EQ(keys.Used(), 3u);
}

TEST_F(ConsoleTest, CommentPauseEndsQuietlyOnEscOrEndOfInput) {
  for (const char* script : {"\x1b", ""}) {
    ScriptedKeys keys(script);
    InputClass = &keys;
    const char comment[] = "a\x13never shown";
    EXPECT_EQ(ExitStatusOf([&] { PrtComment(comment, sizeof comment - 1); }), 0);
    EXPECT_EQ(Out().find("never"), std::string::npos);
  }
}

TEST_F(ConsoleTest, CommentWithoutMarksNeedsNoKey) {
  ScriptedKeys keys("");
  InputClass = &keys;
  PrtComment("plain\ncomment", 13);
  NewLine();
  EXPECT_EQ(Out(), "plain\ncomment\n");
  EXPECT_EQ(keys.Asked(), 0);
}

// Contents shown on the console keep every byte: blank lines, CR LF, lines
// longer than the screen, binary bytes and a missing last line end.
TEST_F(ConsoleTest, ContentsKeepEveryByte) {
  std::string content = "one\n\n\ntwo\r\n\r\n" + std::string(200, 'w') + "\n" + std::string(80, 'e') + "\n\n";
  content += std::string("\0\x1b[2J\x7f\xff\n\n", 9) + "last";
  PrtContent(content.data(), static_cast<unsigned>(content.size()));
  Flush();
  EXPECT_EQ(Out(), content);
}

// However the contents arrive in pieces, and whatever was flushed in between
// (a silent run flushes after each piece), no byte is added or lost.
TEST_F(ConsoleTest, ContentsInPiecesKeepEveryByte) {
  std::string content;
  for (int i = 0; i < 300; ++i) content += (i % 7 == 0) ? '\n' : static_cast<char>('a' + i % 26);
  content += std::string(170, 'z') + "\n\n";
  for (unsigned piece : {1u, 2u, 50u, 79u, 80u, 81u}) {
    Out().clear();
    PrtInit();
    for (size_t at = 0; at < content.size(); at += piece) {
      PrtContent(content.data() + at, static_cast<unsigned>(std::min<size_t>(piece, content.size() - at)));
      Flush();
    }
    EXPECT_EQ(Out(), content) << "pieces of " << piece;
  }
}

// The pager counts the contents' lines, blank ones and wrapped ones included.
TEST_F(ConsoleTest, ContentsArePaged) {
  ScriptedKeys keys(" ");
  InputClass = &keys;
  Option.PageLines = 4;
  SetMore(1);
  PrtReset();
  // Five line ends (two blank lines), then a wrapped line: the prompt comes
  // after the fifth line end, with the counter starting at -1.
  const std::string content = "a\n\n\nb\nc\n" + std::string(100, 'd') + "\n";
  PrtContent(content.data(), static_cast<unsigned>(content.size()));
  EXPECT_EQ(Out(), "a\n\n\nb\nc\n" + kMore + kWipe + std::string(100, 'd') + "\n");
  EXPECT_EQ(keys.Used(), 1u);
}

TEST_F(ConsoleTest, StandardErrorWritersFlushFirst) {
  Print("progress ");
  PrintErr("oops");
  EXPECT_EQ(Out(), "progress ");
  PrtLineErr("line");
  PrtfErr("%s=%d\n", "n", 5);
  EXPECT_EQ(ct::Err(), "oopsline\nn=5\n");
}

// --- scrambled messages ---------------------------------------------------

TEST(Scramble, EveryStoredMessageRoundTrips) {
  for (const auto& e : stored::All) {
    char text[2048];
    Unscramble(e.data, e.size, text);
    size_t len = std::strlen(text);
    EXPECT_GT(len, 0u) << e.role;
    EXPECT_LE(len, static_cast<size_t>(e.size - 3)) << e.role;
    for (size_t i = 0; i < len; ++i)
      EXPECT_TRUE(text[i] == '\n' || (text[i] >= 32 && text[i] < 127)) << e.role << " byte " << i;
    // Building the stored bytes again from the text gives the same array:
    // the encoder is the exact inverse of the printer.
    std::vector<uint8_t> again;
    switch (e.size) {
#define SIZE_CASE(N)                  \
  case N: {                           \
    auto a = Scrambled<N>(text);      \
    again.assign(a.begin(), a.end()); \
    break;                            \
  }
      SIZE_CASE(6)
      SIZE_CASE(7)
      SIZE_CASE(8)
      SIZE_CASE(14)
      SIZE_CASE(16)
      SIZE_CASE(19)
      SIZE_CASE(28)
      SIZE_CASE(34)
      SIZE_CASE(40)
      SIZE_CASE(46)
      SIZE_CASE(48)
      SIZE_CASE(62)
      SIZE_CASE(83)
#undef SIZE_CASE
      default:
        ADD_FAILURE() << e.role << ": add size " << e.size << " to this test";
        continue;
    }
    EXPECT_EQ(again, std::vector<uint8_t>(e.data, e.data + e.size)) << e.role;
  }
}

TEST(Scramble, StoredSizesAreTheDocumentedOnes) {
  EXPECT_EQ(stored::CommentLabel.size(), 7u);
  EXPECT_EQ(stored::ConsoleHeader.size(), 16u);
  EXPECT_EQ(stored::NoWildcards.size(), 34u);
  EXPECT_EQ(stored::PasswordPrompt.size(), 14u);
  EXPECT_EQ(stored::LastDisk.size(), 83u);
  EXPECT_EQ(stored::SpecificDisk.size(), 62u);
  EXPECT_EQ(stored::AVHeading.size(), 34u);
  EXPECT_EQ(stored::AVMark.size(), 8u);
}

TEST(Scramble, TextsOfEveryLengthRoundTripWithAnySeeds) {
  const std::string all = "The quick brown fox jumps over the lazy dog 0123456789 %s\n\t~";
  for (size_t len = 0; len <= 61; ++len) {
    std::string t = all.substr(0, len);
    for (uint8_t seed : {uint8_t{0}, uint8_t{1}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      auto a = Scrambled<64>(t.c_str(), seed, static_cast<uint8_t>(seed + 3), static_cast<uint8_t>(seed ^ 0x55));
      char out[64];
      EXPECT_EQ(std::string(Unscramble(a.data(), 64, out)), t) << len << " seed " << int(seed);
    }
  }
  EXPECT_THROW(Scrambled<8>("too long"), const char*);
  // The stored bytes do not carry the text in the clear.
  auto s = Scrambled<20>("Password secret");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), s.size()).find("Pass"), std::string::npos);
}

TEST_F(ConsoleTest, ScrambledPrinters) {
  static constexpr auto line = Scrambled<12>("hello");
  static constexpr auto fmt = Scrambled<16>("n=%u s=%s");
  EncPrint(line.data(), 12);
  EncPrtLine(line.data(), 12);
  EncPrtf(fmt.data(), 16, 7u, "x");
  NewLine();
  EXPECT_EQ(Out(), "hellohello\nn=7 s=x\n");
}
