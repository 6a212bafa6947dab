// Showing archive-supplied text on a terminal: the routine's visible forms,
// and every printer that hands it names, comments and message arguments.
#include "console/escape.h"

#include <string>

#include "console/stored.h"
#include "console_fixture.h"

using ct::ConsoleTest;
using ct::Err;
using ct::Out;
using ct::ScriptedKeys;

namespace {

std::string& Shown() {
  static std::string s;
  return s;
}

std::string Escaped(const std::string& text, ShownAs kind) {
  Shown().clear();
  EscapeControls(text.data(), text.size(), kind, [](const char* p, unsigned n) { Shown().append(p, n); });
  return Shown();
}

struct Case {
  std::string in;
  std::string name;       // shown as a name
  std::string multiline;  // shown as a comment's text
};

const Case kCases[] = {
    // Terminal forgeries: a window title, a cleared screen, fake "OK" lines.
    {"a\x1b]0;owned\x07.txt", "a^[]0;owned^G.txt", "a^[]0;owned^G.txt"},
    {"\x1b[2Jx", "^[[2Jx", "^[[2Jx"},
    {"x\rOK", "x^MOK", "x^MOK"},
    {"x\n   OK", "x^J   OK", "x\n   OK"},
    {"x\r\nOK", "x^M^JOK", "x\r\nOK"},  // CR stays only as part of a CR LF line end
    {"x\r", "x^M", "x^M"},
    {"a\tb", "a^Ib", "a\tb"},
    {std::string("\0\x01\x1f\x7f", 4), "^@^A^_^?", "^@^A^_^?"},
    // The UTF-8 form of a C1 control (U+009B, a one-byte CSI, and U+0085).
    {"\xc2\x9b"
     "2J\xc2\x85",
     "M-^[2JM-^E", "M-^[2JM-^E"},
    // Both ends of the C1 range, and the characters just outside it.
    {"<\xc2\x80|\xc2\x9f>", "<M-^@|M-^_>", "<M-^@|M-^_>"},
    {"<\xc2\x7f|\xc2\xa0>", "<\xc2^?|\xc2\xa0>", "<\xc2^?|\xc2\xa0>"},
    // Everything else stays as it is: printable ASCII, UTF-8 letters, a lone
    // high byte of a DOS code page, a C2 that starts a printable character.
    {"caf\xc3\xa9 ^[x] \x82\x9b \xc2\xa0 ~", "caf\xc3\xa9 ^[x] \x82\x9b \xc2\xa0 ~",
     "caf\xc3\xa9 ^[x] \x82\x9b \xc2\xa0 ~"},
    {"\xc2", "\xc2", "\xc2"},
    {"", "", ""},
};

}  // namespace

TEST(Escape, VisibleForms) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(Escaped(c.in, ShownAs::Name), c.name);
    EXPECT_EQ(Escaped(c.in, ShownAs::Multiline), c.multiline);
  }
}

// This file's tests, under a suite name of their own.
class EscapedOutput : public ConsoleTest {};

// A name shown in progress text cannot end the line it is on.
TEST_F(EscapedOutput, NamesInProgressTextAreEscaped) {
  PrintExtractingFilename("a\rOK\n\x1b[2J");
  PrintTestOkMsg();
  NewLine();
  PrintSkippingExistingFile("b\x1b]0;t\x07");
  char ok[64];
  Unscramble(STORED(TestOk), ok);
  char skip[64];
  Unscramble(STORED(SkipExisting), skip);
  EXPECT_EQ(Out(), "a^MOK^J^[[2J  " + std::string(ok) + "\n" + skip + "b^[]0;t^G\n");
}

// The authenticity record's maker and text come from the archive too.
TEST_F(EscapedOutput, AuthenticityTextIsEscaped) {
  const char text[] = "line one\r\nline\x1b[2J two\n";
  PrintAVInfo("ABC123", "Maker\x1b]0;t\x07", text, sizeof text - 1);
  Flush();
  char heading[128];
  Unscramble(STORED(AVHeading), heading);
  EXPECT_EQ(Out(), "\n" + std::string(heading) + "ABC123\nMaker^[]0;t^G\nline one\r\nline^[[2J two\n");
}

// Names inside warnings and errors: the argument is escaped, the message and
// the question around it are the program's own and keep their line ends.
TEST_F(EscapedOutput, NamesInMessagesAreEscaped) {
  Warning(1, "out/\x1b[2Jx", 1);
  EXPECT_EQ(Err(), "VUZIP: (W1) Warning! can't create: out/^[[2Jx\n");
  Err().clear();
  Warning(7, "a\rOK", 0, " already exists.\n\rOverwrite? ");
  EXPECT_EQ(Err(), "VUZIP: (W7) Warning! file: a^MOK already exists.\n\rOverwrite? ");
  Err().clear();
  EXPECT_EQ(ExitStatusOf([] { Error(11, "d/\nOK"); }), 11);
  EXPECT_EQ(Err(), "\n\nVUZIP: (E11) Disk full, file: d/^JOK\n");
  Err().clear();
  EXPECT_EQ(ExitStatusOf([] { ZipError(155, "x\x1b.zip"); }), 155 + 149);
  EXPECT_EQ(Err(), "\n\nVUZIP: (Z155) Too many files in  x^[.zip\n");
}

// The comment keeps its line ends and its pause marks, and the writer's rules
// still apply to it; its other control bytes are shown escaped.
TEST_F(EscapedOutput, CommentIsEscapedAndStillPauses) {
  ScriptedKeys keys(" ");
  InputClass = &keys;
  const char comment[] =
      "one\r\ntwo\x1b[2J\tend\n\nthree\x13"
      "four\rfive";
  PrtComment(comment, sizeof comment - 1);
  NewLine();
  // The pause line as the user sees it, pinned as text.
  const std::string pause = "Press Space or Enter to go on, Esc to abort";
  const std::string wipe = "\n" + std::string(50, ' ') + "\n";
  EXPECT_EQ(Out(), "one\r\ntwo^[[2J\tend\nthree\n" + std::string(pause) + wipe + "four^Mfive\n");
  EXPECT_EQ(keys.Used(), 1u);
}
