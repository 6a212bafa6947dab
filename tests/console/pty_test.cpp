// The real program on a pseudo-terminal: the paged help, the keys of the More
// prompt, and interrupts during a key wait.
#include "support/pty.h"

#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "console_fixture.h"
#include "support/runner.h"
#include "support/tempdir.h"
#include "support/zipwriter.h"

namespace {

const std::string kMore = "More - Space for next screen, Enter for next line, Esc to abort";
const std::string kInterrupt = "VUZIP: (E255) User pressed control-c or control-break";
const std::string kLastHelpLine = "Warning     -pause after every warning, and prompt to continue or not";

// The settings a fresh pseudo-terminal starts with, as the program found them.
struct termios FreshPtySettings() {
  int m = -1, s = -1;
  struct termios t {};
  if (openpty(&m, &s, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(s, &t);
    close(s);
    close(m);
  }
  return t;
}

void ExpectSameSettings(const struct termios& a, const struct termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
  EXPECT_EQ(a.c_cc[VTIME], b.c_cc[VTIME]);
}

// Help lines written before the first More prompt (the banner comes before
// paging starts and is not counted).
int HelpLinesBefore(const std::string& text, size_t promptAt) {
  size_t start = text.find("Extracts files from a zipfile");
  if (start == std::string::npos || start > promptAt) return -1;
  int n = 0;
  for (size_t i = start; i < promptAt; ++i) n += text[i] == '\n';
  return n;
}

class HelpOnPty : public ::testing::Test {
 protected:
  bool Start(const std::vector<std::string>& args, unsigned short rows = 10) {
    std::vector<std::string> argv = {dir.Path("selfx.exe")};
    argv.insert(argv.end(), args.begin(), args.end());
    return pty.Start(VUSFX_BIN, argv, dir.path(), rows, 80);
  }
  zt::TempDir dir;
  zt::PtySession pty;
};

}  // namespace

TEST_F(HelpOnPty, HelpIsPagedAndSpaceShowsTheRest) {
  ASSERT_TRUE(Start({"-help"}));
  ASSERT_TRUE(pty.WaitFor(kMore)) << pty.Output();
  // The help pages at the screen height taken at start-up (no page length
  // given): 24 lines, the first prompt after 25.
  std::string text = pty.Text();
  EXPECT_EQ(HelpLinesBefore(text, text.find(kMore)), 25) << text;
  // Paging switched the terminal to single keys without echo.
  struct termios raw {};
  ASSERT_TRUE(pty.GetAttr(&raw));
  EXPECT_FALSE(raw.c_lflag & ICANON);
  EXPECT_FALSE(raw.c_lflag & ECHO);
  pty.Send(" ");
  EXPECT_TRUE(pty.WaitFor(kLastHelpLine)) << pty.Output();
  EXPECT_EQ(pty.Wait(), 0);
  struct termios after {};
  ASSERT_TRUE(pty.GetAttr(&after));
  ExpectSameSettings(after, FreshPtySettings());
}

TEST_F(HelpOnPty, PageLengthEnterAndEsc) {
  ASSERT_TRUE(Start({"-more=5", "-help"}));
  ASSERT_TRUE(pty.WaitFor(kMore)) << pty.Output();
  std::string text = pty.Text();
  EXPECT_EQ(HelpLinesBefore(text, text.find(kMore)), 6) << text;
  size_t before = pty.Text().size();
  pty.Send("x");   // ignored
  pty.Send("\r");  // Enter: one more line (the terminal turns CR into LF)
  ASSERT_TRUE(pty.WaitFor(kMore)) << pty.Output();
  std::string step = pty.Text().substr(before);
  // The wipe line, then exactly one help line before the next prompt.
  EXPECT_NE(step.find("Before      -"), std::string::npos) << step;
  EXPECT_EQ(step.find("             specified date"), std::string::npos) << step;
  pty.Send(" ");  // Space: five more lines
  ASSERT_TRUE(pty.WaitFor(kMore)) << pty.Output();
  EXPECT_NE(pty.Text().find("Extract     -extract"), std::string::npos);
  EXPECT_EQ(pty.Text().find("Help        -displays"), std::string::npos);
  pty.Send("\x1b");  // Esc: quiet end, status 0
  EXPECT_EQ(pty.Wait(), 0);
  EXPECT_EQ(pty.Text().find(kLastHelpLine), std::string::npos);
  EXPECT_EQ(pty.Text().find("VUZIP: ("), std::string::npos);
}

TEST_F(HelpOnPty, HelpIsPagedEvenWhenSilent) {
  ASSERT_TRUE(Start({"-silent", "-more=5", "-help"}));
  ASSERT_TRUE(pty.WaitFor(kMore)) << pty.Output();
  pty.Send("\x1b");
  EXPECT_EQ(pty.Wait(), 0);
}

TEST_F(HelpOnPty, InterruptsAtTheMorePromptRestoreTheTerminal) {
  struct Way {
    const char* name;
    int signal;       // sent with kill
    const char* key;  // or typed at the terminal
  } ways[] = {
      {"Ctrl-C typed", 0, "\x03"},  {"SIGINT", SIGINT, nullptr}, {"SIGTERM", SIGTERM, nullptr},
      {"SIGHUP", SIGHUP, nullptr},  {"Ctrl-Z typed", 0, "\x1a"},  // a stop ends the run instead of suspending it
      {"Ctrl-\\ typed", 0, "\x1c"},
  };
  const struct termios fresh = FreshPtySettings();
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    zt::PtySession p;
    ASSERT_TRUE(p.Start(VUSFX_BIN, {dir.Path("selfx.exe"), "-more=3", "-help"}, dir.path(), 10, 80));
    ASSERT_TRUE(p.WaitFor(kMore)) << p.Output();
    struct termios raw {};
    ASSERT_TRUE(p.GetAttr(&raw));
    EXPECT_FALSE(raw.c_lflag & ECHO);
    if (w.key != nullptr)
      p.Send(w.key);
    else
      p.Signal(w.signal);
    EXPECT_EQ(p.Wait(), 1);
    std::string text = p.Text();
    size_t at = text.find(kInterrupt);
    ASSERT_NE(at, std::string::npos) << text;
    // Two line ends before the message; a line end after it.
    EXPECT_EQ(text.substr(at - 2, 2), "\n\n") << text;
    EXPECT_EQ(text.substr(at + kInterrupt.size(), 1), "\n") << text;
    struct termios after {};
    ASSERT_TRUE(p.GetAttr(&after));
    ExpectSameSettings(after, fresh);
  }
}

TEST_F(HelpOnPty, InterruptLeavesAFileNamedCoreAlone) {
  dir.Write("core", "mine");
  ASSERT_TRUE(Start({"-more=3", "-help"}));
  ASSERT_TRUE(pty.WaitFor(kMore)) << pty.Output();
  pty.Send("\x1c");  // Ctrl-\: SIGQUIT
  EXPECT_EQ(pty.Wait(), 1);
  EXPECT_EQ(dir.Read("core"), "mine");
}

// Without a terminal nobody can answer the More prompt: the help comes out
// whole, unpaged, and the run ends.
TEST(PtyWithoutTerminal, HelpIsNotPaged) {
  zt::TempDir dir;
  for (const std::string& keys : {std::string(), std::string(20, ' ')}) {
    auto r = zt::RunProgram(VUSFX_BIN, {dir.Path("selfx.exe"), "-more=3", "-help"}, dir.path(), 20000, keys);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(kMore), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kLastHelpLine), std::string::npos) << r.out;
  }
}

// --- the overwrite question of a real extraction ---------------------------

namespace {

const std::string kQuestion = "already exists.";

class OverwriteOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::Archive a;
    a.entries.push_back(zt::FileEntry("a.txt", "new contents\n"));
    archive = dir.Write("arc.zip", zt::BuildZip(a));
    dir.Write("a.txt", "old\n");
  }
  // Waits until the program has put the terminal in single-key mode, so that a
  // key sent now cannot be discarded by the mode change.
  static bool WaitForRawMode(zt::PtySession& p) {
    for (int i = 0; i < 500; ++i) {
      struct termios t {};
      if (p.GetAttr(&t) && !(t.c_lflag & ECHO) && !(t.c_lflag & ICANON)) return true;
      usleep(10000);
    }
    return false;
  }
  zt::TempDir dir;
  std::string archive;
};

}  // namespace

TEST_F(OverwriteOnPty, ControlCAtTheQuestionRestoresTheTerminalFirst) {
  const struct termios fresh = FreshPtySettings();
  zt::PtySession p;
  ASSERT_TRUE(p.Start(VUSFX_BIN, {archive}, dir.path()));
  ASSERT_TRUE(p.WaitFor(kQuestion)) << p.Output();
  ASSERT_TRUE(WaitForRawMode(p));
  p.Send("\x03");
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Text().find(kInterrupt), std::string::npos) << p.Text();
  struct termios after {};
  ASSERT_TRUE(p.GetAttr(&after));
  ExpectSameSettings(after, fresh);
  EXPECT_EQ(dir.Read("a.txt"), "old\n");
}

TEST_F(OverwriteOnPty, SilentRunSwitchesToSingleKeysAtTheQuestion) {
  zt::PtySession p;
  ASSERT_TRUE(p.Start(VUSFX_BIN, {archive, "-silent"}, dir.path()));
  ASSERT_TRUE(p.WaitFor(kQuestion)) << p.Output();
  ASSERT_TRUE(WaitForRawMode(p)) << "the question did not switch to single keys";
  p.Send("x");  // ignored
  p.Send("y");
  // The question counts as a warning.
  EXPECT_EQ(p.Wait(), 1) << p.Output();
  EXPECT_EQ(dir.Read("a.txt"), "new contents\n");
}

TEST_F(OverwriteOnPty, EscAtTheQuestionAbortsTheExtraction) {
  zt::PtySession p;
  ASSERT_TRUE(p.Start(VUSFX_BIN, {archive}, dir.path()));
  ASSERT_TRUE(p.WaitFor(kQuestion)) << p.Output();
  ASSERT_TRUE(WaitForRawMode(p));
  p.Send("\x1b");
  // The only entry was not processed: nothing was done, which is error 9.
  EXPECT_EQ(p.Wait(), 9) << p.Text();
  EXPECT_NE(p.Text().find("\n\nVUZIP: (E9) No file(s) found\n"), std::string::npos) << p.Text();
  EXPECT_EQ(dir.Read("a.txt"), "old\n");
}

// End of input answers the question as Esc does: the extraction stops, and
// with nothing extracted the run ends with error 9, as after Esc.
TEST_F(OverwriteOnPty, EndOfInputAtTheQuestionStopsAsEscDoes) {
  auto r = zt::RunProgram(VUSFX_BIN, {archive}, dir.path(), 20000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 9) << r.err;
  EXPECT_EQ(r.err,
            "VUZIP: (W7) Warning! file: a.txt already exists.\n\rOverwrite "
            "(<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? \n\nVUZIP: (E9) No file(s) found\n");
  EXPECT_EQ(dir.Read("a.txt"), "old\n");
}

// At a terminal the warning pause still waits for its key; Space goes on.
TEST(WarningPauseOnPty, WaitsForSpaceAtATerminal) {
  zt::TempDir dir;
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("bad.txt", "bad\n"));
  a.entries.back().crc = 0x01020304u;
  a.entries.push_back(zt::FileEntry("good.txt", "good\n"));
  std::string archive = dir.Write("arc.zip", zt::BuildZip(a));
  zt::PtySession p;
  ASSERT_TRUE(p.Start(VUSFX_BIN, {archive, "-test", "-warning"}, dir.path()));
  ASSERT_TRUE(p.WaitFor("Pause - Press Space to continue, <C> to cancel pause or Esc to abort")) << p.Output();
  EXPECT_EQ(p.Text().find("good.txt"), std::string::npos) << p.Text();  // waiting, not going on
  p.Send(" ");
  EXPECT_EQ(p.Wait(), 1) << p.Text();
  EXPECT_NE(p.Text().find("good.txt"), std::string::npos) << p.Text();
}
