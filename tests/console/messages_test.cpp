// Numbered errors, archive errors, warnings with their pause, and the fixed
// progress texts.
#include <cstring>
#include <string>

#include "console/stored.h"
#include "console_fixture.h"
#include "support/banner.h"

using ct::ConsoleTest;
using ct::Err;
using ct::Out;
using ct::ScriptedKeys;

namespace {
// Unscrambles `n` stored bytes into a local buffer and returns the text as a string, so the stored
// texts can be compared with what was printed.
std::string Plain(const uint8_t* data, int n) {
  char text[2048];
  return Unscramble(data, n, text);
}
}  // namespace

// This file's tests, under a suite name of their own.
class Messages : public ConsoleTest {};

// Each case checks the text on standard error, the exit status (which equals the error number) and
// that pending standard output is written first. The byte 0xC8 makes the argument show as
// "Unprintable option". E255 alone starts with three line feeds.
TEST_F(Messages, ErrorMessagesAndStatuses) {
  struct Case {
    unsigned number;
    // The message's argument; an empty one leaves nothing after the text.
    const char* arg;
    std::string err;
  } cases[] = {
      {4, "bogus", "\n\nVUZIP: (E4) Unknown or illegal option - bogus\n"},
      {4,
       "\xC8"
       "bc",
       "\n\nVUZIP: (E4) Unknown or illegal option - Unprintable option\n"},
      {2, "ex", "\n\nVUZIP: (E2) Ambiguous option or command specified - ex\n"},
      {9, "", "\n\nVUZIP: (E9) No file(s) found\n"},
      {12, "a.zip", "\n\nVUZIP: (E12) Can't find .ZIP file: a.zip\n"},
      {18, "list", "\n\nVUZIP: (E18) Can't open list file: list\n"},
      {24, "x", "\n\nVUZIP: (E24) Device not ready: x\n"},
      {7, "", "\n\nVUZIP: (E7) \n"},
      {100, "ignored", "\n\nVUZIP: (E100) Insufficient memory - To create input work buffer\n"},
      {101, "", "\n\nVUZIP: (E101) \n"},
      {102, "caller's text", "\n\nVUZIP: (E102) caller's text\n"},
      {105, "", "\n\nVUZIP: (E105) Insufficient memory - To extract files from .ZIP\n"},
      {108, "", "\n\nVUZIP: (E108) Insufficient memory - For Authenticity Verification\n"},
      {255, "", "\n\n\nVUZIP: (E255) User pressed control-c or control-break\n"},
  };
  // Both captures and the line writer are reset for each case, so text left over from one case
  // can't leak into the next.
  for (const auto& c : cases) {
    Err().clear();
    Out().clear();
    PrtInit();
    Print("pending");  // flushed before the message
    EXPECT_EQ(ExitStatusOf([&] { Error(c.number, c.arg); }), static_cast<int>(c.number)) << c.number;
    EXPECT_EQ(Err(), c.err) << c.number;
    EXPECT_EQ(Out(), "pending") << c.number;
  }
}

// Number 0 ends the run with status 0 and writes nothing, as Esc does elsewhere.
TEST_F(Messages, ErrorZeroIsTheQuietAbort) {
  EXPECT_EQ(ExitStatusOf([] { Error(0, "anything"); }), 0);
  EXPECT_EQ(Err(), "");
}

// Numbers without a text give an empty string. The probes sit on either side of the defined
// numbers, such as 10, 25, 99, 110, 149, 156 and 254 for errors.
TEST_F(Messages, ErrorTextTables) {
  EXPECT_STREQ(ErrorText(6), "No .ZIP file specified");
  EXPECT_STREQ(ErrorText(19), "Aborted file extract");
  EXPECT_STREQ(ErrorText(11), "Disk full, file: ");
  EXPECT_STREQ(ErrorText(16), "Can't open for write access, file: ");
  EXPECT_STREQ(ErrorText(104), "Insufficient memory - For input file list");
  EXPECT_STREQ(ErrorText(155), "Too many files in ");
  for (unsigned n : {0u, 1u, 10u, 25u, 99u, 110u, 149u, 156u, 254u}) EXPECT_STREQ(ErrorText(n), "") << n;
  EXPECT_STREQ(WarningText(7), "file: ");
  EXPECT_STREQ(WarningText(26), "directory: ");
  EXPECT_STREQ(WarningText(23), "Authenticity Verification Failed!");
  EXPECT_STREQ(WarningText(11), "Deflated file has bad compression block type");
  for (unsigned n : {0u, 6u, 25u, 28u, 29u}) EXPECT_STREQ(WarningText(n), "") << n;
}

// Archive errors exit with the number plus 149, so 151 gives 300 and 154 gives 303. A null
// argument prints as empty after the two blanks.
TEST_F(Messages, ZipErrorStatusIsNumberPlus149) {
  EXPECT_EQ(ExitStatusOf([] { ZipError(151, "a.exe"); }), 300);
  EXPECT_EQ(Err(), "\n\nVUZIP: (Z151) File too small for valid .ZIP data  a.exe\n");
  Err().clear();
  EXPECT_EQ(ExitStatusOf([] { ZipError(154, nullptr); }), 303);
  EXPECT_EQ(Err(), "\n\nVUZIP: (Z154) Local header corrupt or not found  \n");
}

// The threadsafe style runs each death test in a fresh process. There the shell sees only the low
// eight bits of the status: 151 + 149 = 300 becomes 44, and 150 + 149 = 299 becomes 43.
TEST(ConsoleDeath, ZipErrorStatusSeenByTheShell) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ZipError(151, "a.exe"), testing::ExitedWithCode(44), "\\(Z151\\) File too small");
  EXPECT_EXIT(ZipError(150, "a.exe"), testing::ExitedWithCode(43), "\\(Z150\\) Error Reading");
  EXPECT_EXIT(Error(4, "zz"), testing::ExitedWithCode(4), "VUZIP: \\(E4\\) Unknown or illegal option - zz");
}

// With no pause, Warning returns its own number and sets ExitCode to 1. The third argument decides
// whether a line feed ends the message: 1 adds it, 0 leaves the line open.
TEST_F(Messages, WarningSetsTheExitCode) {
  EXPECT_EQ(Warning(4, "", 1), 4);
  EXPECT_EQ(Err(), "VUZIP: (W4) Warning! file fails CRC check \n");
  EXPECT_EQ(ExitCode, 1);
  Err().clear();
  EXPECT_EQ(Warning(13, "secret.txt", 0), 13);
  EXPECT_EQ(Err(), "VUZIP: (W13) Warning! Skipping encrypted file: secret.txt");
  // A long argument is written whole.
  Err().clear();
  std::string longArg(1500, 'n');
  Warning(1, longArg.c_str(), 1);
  EXPECT_EQ(Err(), "VUZIP: (W1) Warning! can't create: " + longArg + "\n");
}

// "x" and "y" are no answer to the pause, so they are read and skipped until the space ends it.
// Warning then returns that key, all three keys are used, and the pause stays on.
TEST_F(Messages, WarningPause) {
  const std::string pause = "\nPause - Press Space to continue, <C> to cancel pause or Esc to abort";
  ScriptedKeys keys("xy ");
  InputClass = &keys;
  Option.PauseOnWarning = 1;
  EXPECT_EQ(Warning(26, "d", 1), ' ');
  EXPECT_EQ(Out(), pause + "\n");
  EXPECT_EQ(keys.Used(), 3u);
  EXPECT_EQ(Option.PauseOnWarning, 1u);
  EXPECT_EQ(ExitCode, 1);
}

// Warning 7 is the start of the overwrite question, so it never pauses, even with PauseOnWarning
// set.
TEST_F(Messages, WarningSevenNeverPauses) {
  ScriptedKeys keys(" ");
  InputClass = &keys;
  Option.PauseOnWarning = 1;
  EXPECT_EQ(Warning(7, "q? ", 0), 7);
  EXPECT_EQ(keys.Asked(), 0);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(ExitCode, 1);
}

// Answering 'C' turns PauseOnWarning off, so the next warning returns 4 without asking. Esc ends
// the run with status 0, after the warning text is already written.
TEST_F(Messages, WarningPauseCancelAndAbort) {
  {
    ScriptedKeys keys("C");
    InputClass = &keys;
    Option.PauseOnWarning = 1;
    EXPECT_EQ(Warning(4, "", 1), 'C');
    EXPECT_EQ(Option.PauseOnWarning, 0u);
    EXPECT_EQ(Warning(4, "", 1), 4);  // no pause any more
    EXPECT_EQ(keys.Asked(), 1);
  }
  {
    ScriptedKeys keys("\x1b");  // Esc: the quiet abort
    InputClass = &keys;
    Option.PauseOnWarning = 1;
    Err().clear();
    EXPECT_EQ(ExitStatusOf([] { Warning(4, "", 1); }), 0);
    EXPECT_EQ(Err(), "VUZIP: (W4) Warning! file fails CRC check \n");
  }
}

// Input that ends while the pause waits: nobody can answer, so the run goes
// on (and ends with the warning's status), as it does without a terminal.
TEST_F(Messages, WarningPauseStopsWaitingAtEndOfInput) {
  // An empty script is asked once. "q" is asked twice: once for the skipped key and once more to
  // find the end of input.
  const std::string pause = "\nPause - Press Space to continue, <C> to cancel pause or Esc to abort";
  for (const char* script : {"", "q"}) {
    ScriptedKeys keys(script);
    InputClass = &keys;
    Option.PauseOnWarning = 1;
    Out().clear();
    EXPECT_EQ(Warning(4, "", 1), 4);
    EXPECT_EQ(Out(), pause + "\n");
    EXPECT_EQ(keys.Asked(), static_cast<int>(std::strlen(script)) + 1);
    EXPECT_EQ(ExitCode, 1);
  }
}

// With no terminal to answer it the pause is not shown and no key is read.
TEST_F(Messages, WarningPauseNeedsAPersonToAsk) {
  // The second argument says no person can answer, so neither warning shows the pause or reads a
  // key.
  ScriptedKeys keys("\x1b", /*person=*/false);
  InputClass = &keys;
  Option.PauseOnWarning = 1;
  EXPECT_EQ(Warning(4, "", 1), 4);
  EXPECT_EQ(Warning(26, "d", 1), 26);
  EXPECT_EQ(keys.Asked(), 0);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Option.PauseOnWarning, 1u);
  EXPECT_EQ(ExitCode, 1);
}

TEST_F(Messages, Banner) {
  PrintBanner();
  Flush();
  // The version -version reports and the machine this copy runs on.
  EXPECT_EQ(Out(), zt::Banner());
}

// Every known method word is padded to 13 characters so the names after it line up. Methods 2 and
// 5 share a word, and so do 8 and 9. Numbers past 10 give the unknown-method text.
TEST_F(Messages, MethodWords) {
  struct Case {
    unsigned method;
    const char* word;
  } cases[] = {{0, "   Extracting"}, {1, "  Unshrinking"}, {2, "   Unreducing"},
               {5, "   Unreducing"}, {6, "    Exploding"}, {7, "   Extracting"},
               {8, "    Inflating"}, {9, "    Inflating"}, {10, "TVR Exploding"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(CompMethodWord(c.method), c.word);
    EXPECT_EQ(std::string(c.word).size(), 13u);
  }
  EXPECT_STREQ(CompMethodWord(11), "Unknown compression method for file");
  EXPECT_STREQ(CompMethodWord(99), "Unknown compression method for file");
}

// The method word, the separator and the name are joined, and NewLine ends the line. Two blanks
// follow the name.
TEST_F(Messages, ProgressMessages) {
  const std::string sep = Plain(STORED(MethodSeparator));
  PrintExtractCompMethodMsg(CompMethodWord(8));
  PrintExtractingFilename("a/b.txt");
  NewLine();
  EXPECT_EQ(Out(), "    Inflating" + sep + "a/b.txt  \n");
  // The testing word has the method words' width and the same separator.
  Out().clear();
  PrintTestingMsg();
  Flush();
  EXPECT_EQ(Out(), Plain(STORED(Testing)));
  // 13 is the method words' width.
  EXPECT_EQ(Out().size(), 13 + sep.size());
  Out().clear();
  PrintSkippingExistingFile("x");
  PrintSkippingNewerFile("y");
  PrintTestOkMsg();
  PrintAVDetected();
  NewLine();
  EXPECT_EQ(Out(), Plain(STORED(SkipExisting)) + "x\n" + Plain(STORED(SkipNewer)) + "y\n" + Plain(STORED(TestOk)) +
                       Plain(STORED(AVMark)) + "\n");
  Out().clear();
  PrintAVInfo("ABC123", "Creator", "tail", 4);
  Flush();
  EXPECT_EQ(Out(), "\n" + Plain(STORED(AVHeading)) + "ABC123\nCreator\ntail");
  Out().clear();
  PrintConsoleHeader();
  PrintNoWildcardsInName();
  EXPECT_EQ(Out(), Plain(STORED(ConsoleHeader)) + "\n" + Plain(STORED(NoWildcards)) + "\n");
}

// Command and the argument are set to test mode and given a password. They are put back right
// after the output is taken, so the second call prints the extract heading without the decrypting
// line.
TEST_F(Messages, ExtractInfoOptionLines) {
  Option.PasswordGiven = 1;
  Option.Command = CMD_TEST;
  PrintExtractInfo(1);
  Flush();
  Option.PasswordGiven = 0;
  Option.Command = CMD_EXTRACT;
  // The Unix layer always has extended attributes, so that line never shows.
  EXPECT_EQ(Out(), "\x04 Decrypting Encrypted files\n\nTesting" + Plain(STORED(ArchiveIntro)));
  Out().clear();
  PrintExtractInfo(0);
  Flush();
  EXPECT_EQ(Out(), "\nExtracting" + Plain(STORED(ArchiveIntro)));
}
