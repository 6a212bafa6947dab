// What reaches the terminal: contents shown with -console byte for byte,
// and names and comments from the archive unable to forge the screen.
#include <unistd.h>

#include <algorithm>

#include "console/output.h"
#include "console/stored.h"
#include "e2e_util.h"
#include "support/pty.h"

namespace {

using e2e::Describe;
using e2e::RunOn;

const std::string kMore = "More - Space for next screen, Enter for next line, Esc to abort";

// Names that would retitle the window, clear the screen or print a line of
// their own, with the form each is shown in.
struct Forged {
  std::string name, shown;
};
const Forged kForged[] = {
    {"t\x1b]0;owned\x07.txt", "t^[]0;owned^G.txt"},
    {"c\x1b[2J.txt", "c^[[2J.txt"},
    {"r\rOK.txt", "r^MOK.txt"},
    {"n\n  OK.txt", "n^J  OK.txt"},
};

zt::Archive ForgedNames() {
  zt::Archive a;
  for (const Forged& f : kForged) a.entries.push_back(zt::FileEntry(f.name, "x\n"));
  return a;
}

bool HasControlBytes(const std::string& s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
  return false;
}

class Terminal : public ::testing::Test {
 protected:
  zt::TempDir t;
};

// -console to a pipe gives the entry's bytes exactly, followed by the line
// end that closes its progress line.
TEST_F(Terminal, ConsoleShowsContentsByteForByte) {
  std::string content =
      "first\n\n\nafter two blank lines\r\n\r\n" + std::string(200, 'w') + "\n" + std::string(80, 'e') + "\n\n";
  content += std::string("\0\x1b[2J\x7f\xfe\xff\n\n", 11) + "no line end";
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("shown.bin", content));
  zt::Entry deflated = zt::FileEntry("deflated.bin", content, 8);
  a.entries.push_back(deflated);
  std::string zip = t.Write("a.zip", zt::BuildZip(a));
  for (const char* name : {"shown.bin", "deflated.bin"}) {
    SCOPED_TRACE(name);
    auto r = RunOn(zip, {"-console", name}, t.path());
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    const std::string head = std::string(name) + "  to console:\n";
    const size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + head.size()), content + "\n");
  }
}

// A text entry shown with a translation gets exactly the translated bytes,
// blank lines included.
TEST_F(Terminal, ConsoleTranslatesAndKeepsBlankLines) {
  zt::Entry text = zt::FileEntry("text.txt", "a\n\n\nb\r\n\r\nc\rd");
  text.internalAttr = 1;  // a text entry
  zt::Archive a;
  a.entries.push_back(text);
  std::string zip = t.Write("a.zip", zt::BuildZip(a));
  struct Case {
    const char* option;
    std::string shown;
  } cases[] = {
      {"-translate=dos", "a\r\n\r\n\r\nb\r\n\r\nc\r\nd"},
      {"-translate=unix", "a\n\n\nb\n\nc\nd"},
      {"-translate=mac", "a\r\r\rb\r\rc\rd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    auto r = RunOn(zip, {"-console", c.option}, t.path());
    EXPECT_EQ(r.status, 0) << Describe(r);
    const std::string head = "text.txt  to console:\n";
    const size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + head.size()), c.shown + "\n");
  }
}

// Shown contents are still paged, their blank lines counted: with 24 rows (23
// usable) the first More prompt comes after 24 lines (the counter starts at
// -1): the archive's name, a blank line, the progress line and 21 lines of
// the contents, the last of them blank.
TEST_F(Terminal, ConsoleContentsArePagedOnATerminal) {
  std::string content;
  for (int i = 1; i <= 40; ++i) content += (i % 3 == 0) ? "\n" : "line " + std::to_string(i) + "\n";
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("long.txt", content));
  std::string zip = t.Write("a.zip", zt::BuildZip(a));
  zt::PtySession s;
  ASSERT_TRUE(s.Start(e2e::kVusfx, {zip, "-console", "-more"}, t.path(), 24, 80));
  ASSERT_TRUE(s.WaitFor(kMore)) << s.Text();
  const std::string shown = s.Text();
  const size_t from = shown.find("Extracting files from");
  const size_t prompt = shown.find(kMore);
  ASSERT_LT(from, prompt) << shown;
  EXPECT_EQ(std::count(shown.begin() + static_cast<long>(from), shown.begin() + static_cast<long>(prompt), '\n'), 24)
      << shown;
  EXPECT_EQ(shown.substr(prompt - 17, 17), "line 19\nline 20\n\n") << shown;
  s.Send(" ");
  EXPECT_EQ(s.Wait(), 0) << s.Text();
  const std::string rest = s.Text().substr(prompt + kMore.size());
  EXPECT_EQ(rest, "\n" + std::string(65, ' ') + "\n" + content.substr(content.find("line 22")) + "\n");
}

// Extracting and testing names that try to forge the screen: the progress
// lines and verdicts show them escaped, the files keep their real names.
TEST_F(Terminal, ForgedNamesAreShownEscaped) {
  std::string zip = t.Write("a.zip", zt::BuildZip(ForgedNames()));
  t.Mkdir("out");
  auto r = RunOn(zip, {"out/"}, t.path());
  EXPECT_EQ(r.status, 0) << Describe(r);
  for (const Forged& f : kForged) {
    EXPECT_NE(r.out.find("   Extracting: out/" + f.shown + "  \n"), std::string::npos) << r.out;
    EXPECT_EQ(t.Read("out/" + f.name), "x\n") << f.shown;
  }
  EXPECT_FALSE(HasControlBytes(r.out)) << r.out;

  r = RunOn(zip, {"-test"}, t.path());
  EXPECT_EQ(r.status, 0) << Describe(r);
  for (const Forged& f : kForged) {
    // The column of the verdict still counts the stored name's bytes.
    const std::string blanks(f.name.size() > 11 ? 1 : 13 - f.name.size(), ' ');
    EXPECT_NE(r.out.find("      Testing: " + f.shown + "  " + blanks + "OK\n"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(HasControlBytes(r.out)) << r.out;
}

// Warnings name the entry escaped: an entry of an unknown method; and the
// progress line of one that fails its CRC check.
TEST_F(Terminal, ForgedNameInAWarningIsEscaped) {
  zt::Entry bad = zt::FileEntry("w\x1b[2J.txt", "data\n");
  bad.crc = 0x12345678u;
  zt::Entry odd = zt::FileEntry("m\rOK.txt", "data\n", 77);
  zt::Archive a;
  a.entries.push_back(bad);
  a.entries.push_back(odd);
  a.entries.push_back(zt::FileEntry("good.txt", "good\n"));
  std::string zip = t.Write("a.zip", zt::BuildZip(a));
  t.Mkdir("out");
  auto r = RunOn(zip, {"out/"}, t.path());
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE(r.err.find("VUZIP: (W18) Warning! Unknown compression method for file: out/m^MOK.txt\n"), std::string::npos)
      << r.err;
  EXPECT_FALSE(HasControlBytes(r.err)) << r.err;
  EXPECT_NE(r.out.find("out/w^[[2J.txt  "), std::string::npos) << r.out;
}

// The overwrite question names an existing file escaped; its own line end
// still starts the question's second line.
TEST_F(Terminal, OverwriteQuestionShowsTheNameEscaped) {
  std::string zip = t.Write("a.zip", zt::BuildZip(ForgedNames()));
  t.Write("out/" + kForged[1].name, "old\n");
  zt::PtySession s;
  ASSERT_TRUE(s.Start(e2e::kVusfx, {zip}, t / "out"));
  ASSERT_TRUE(s.WaitFor("already exists.")) << s.Text();
  ASSERT_TRUE(s.WaitFor("<Esc>)? ")) << s.Text();
  s.Send("n");
  EXPECT_EQ(s.Wait(), 1) << s.Text();
  EXPECT_NE(s.Text().find("VUZIP: (W7) Warning! file: c^[[2J.txt already exists.\n\rOverwrite "
                          "(<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? n\n"),
            std::string::npos)
      << s.Text();
  EXPECT_EQ(s.Output().find('\x1b'), std::string::npos) << s.Text();
  EXPECT_EQ(t.Read("out/" + kForged[1].name), "old\n");
  EXPECT_EQ(t.Read("out/" + kForged[0].name), "x\n");
}

// The archive comment: control bytes escaped, its line ends kept, and its
// pause mark still pausing at a terminal.
TEST_F(Terminal, CommentIsEscapedAndItsPauseMarkStillPauses) {
  zt::Archive a = ForgedNames();
  a.comment =
      "Hello\x1b[2J\r\nworld\x1b]0;t\x07\x13"
      "after the pause";
  std::string zip = t.Write("a.zip", zt::BuildZip(a));
  t.Mkdir("out");
  auto r = RunOn(zip, {"-test"}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.out.find("Hello^[[2J\r\nworld^[]0;t^Gafter the pause\n"), std::string::npos) << r.out;

  // The pause line as the user sees it, pinned as text.
  const std::string pause = "Press Space or Enter to go on, Esc to abort";
  zt::PtySession s;
  ASSERT_TRUE(s.Start(e2e::kVusfx, {zip, "-test"}, t / "out"));
  ASSERT_TRUE(s.WaitFor(pause)) << s.Text();
  EXPECT_NE(s.Text().find("Hello^[[2J\r\nworld^[]0;t^G\n"), std::string::npos) << s.Text();
  EXPECT_EQ(s.Text().find("after the pause"), std::string::npos) << s.Text();
  s.Send(" ");
  EXPECT_EQ(s.Wait(), 0) << s.Text();
  EXPECT_NE(s.Text().find("after the pause"), std::string::npos) << s.Text();
  EXPECT_EQ(s.Output().find('\x1b'), std::string::npos) << s.Text();
}

}  // namespace
