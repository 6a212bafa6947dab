// Console control of the system layer: line-end translation, the terminal
// object and its modes, the screen size, and the interrupt handler.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "console/terminal.h"
#include "console_fixture.h"
#include "support/tempdir.h"

namespace {

std::string Translate(const std::string& in, unsigned mode) {
  std::vector<char> out(2 * in.size() + 1, '?');
  uint32_t n = 12345;
  sysLineTranslate(in.data(), static_cast<uint32_t>(in.size()), out.data(), &n, mode);
  return std::string(out.data(), n);
}

// Makes fd 0 something else for the life of the object.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(dup(0)) { dup2(fd, 0); }
  ~StdinFrom() {
    dup2(saved_, 0);
    close(saved_);
  }

 private:
  int saved_;
};

// A pseudo-terminal of the given size on standard input.
class PtyOnStdin {
 public:
  PtyOnStdin(unsigned short rows, unsigned short cols) {
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    stdin_ = std::make_unique<StdinFrom>(slave);
  }
  ~PtyOnStdin() {
    stdin_.reset();
    close(slave);
    close(master);
  }
  struct termios Attr() const {
    struct termios t {};
    EXPECT_EQ(tcgetattr(slave, &t), 0);
    return t;
  }
  int master = -1, slave = -1;

 private:
  std::unique_ptr<StdinFrom> stdin_;
};

}  // namespace

TEST(LineTranslate, ThreeModes) {
  const std::string mixed = "a\r\nb\rc\n";
  struct Case {
    std::string in;
    unsigned mode;
    std::string out;
  } cases[] = {
      {mixed, 1, "a\nb\nc\n"},
      {mixed, 2, "a\r\nb\r\nc\r\n"},
      {mixed, 3, "a\rb\rc\r"},
      {mixed, 7, "a\rb\rc\r"},  // any other value is the Macintosh convention
      {"\r", 1, "\n"},
      {"\r", 2, "\r\n"},
      {"\r", 3, "\r"},
      {"\n", 1, "\n"},
      {"\n", 2, "\r\n"},  // an LF in the first byte has no CR before it
      {"\n", 3, "\r"},
      {"\r\r\n\n", 1, "\n\n\n"},
      {"\r\r\n\n", 2, "\r\n\r\n\r\n"},
      {"\r\r\n\n", 3, "\r\r\r"},
      {"no ends", 2, "no ends"},
      {std::string("\0\r\0", 3), 1, std::string("\0\n\0", 3)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Translate(c.in, c.mode), c.out) << testing::PrintToString(c.in) << " mode " << c.mode;
}

TEST(LineTranslate, NothingCarriesOverBetweenBlocks) {
  // A CR ending one block and an LF starting the next are two line ends.
  EXPECT_EQ(Translate("x\r", 1) + Translate("\ny", 1), "x\n\ny");
  EXPECT_EQ(Translate("x\r", 2) + Translate("\ny", 2), "x\r\n\r\ny");
  EXPECT_EQ(Translate("x\r", 3) + Translate("\ny", 3), "x\r\ry");
}

TEST(LineTranslate, WorstCaseDoublesTheSize) {
  std::string lfs(1000, '\n');
  EXPECT_EQ(Translate(lfs, 2).size(), 2000u);
}

TEST(TerminalMode, ScreenSizeWithoutATerminalObject) {
  sysRestoreConsole();
  int x = 0, y = 0;
  EXPECT_EQ(sysGetScreenDimensions(&x, &y), 0);
  EXPECT_EQ(x, 80);
  EXPECT_EQ(y, 24);
}

TEST(TerminalMode, UnreadableWindowSizeGivesDefaults) {
  int devnull = open("/dev/null", O_RDONLY);
  ASSERT_GE(devnull, 0);
  {
    StdinFrom in(devnull);
    VuTerm t(2);
    EXPECT_EQ(t.mode, 0);  // not a terminal: nothing applied, nothing to restore
    EXPECT_EQ(t.rows, 24);
    EXPECT_EQ(t.columns, 80);
    EXPECT_EQ(sysSetTerminal(1), 0);
    EXPECT_EQ(sysSetTerminal(1), 1);  // only the first call creates it
    int x = 0, y = 0;
    sysGetScreenDimensions(&x, &y);
    EXPECT_EQ(x, 80);
    EXPECT_EQ(y, 23);
    sysRestoreConsole();
  }
  close(devnull);
}

TEST(TerminalMode, ModesOnAPseudoTerminal) {
  PtyOnStdin pty(10, 40);
  const struct termios before = pty.Attr();
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    VuTerm t(2);
    EXPECT_EQ(t.mode, 2);
    EXPECT_EQ(t.rows, 10);
    EXPECT_EQ(t.columns, 40);
    struct termios now = pty.Attr();
    EXPECT_FALSE(now.c_lflag & ICANON);
    EXPECT_FALSE(now.c_lflag & ECHO);
    EXPECT_EQ(now.c_cc[VMIN], 1);
    EXPECT_EQ(now.c_cc[VTIME], 0);
    // Interrupt keys and Enter's translation stay as the user had them.
    EXPECT_EQ(now.c_lflag & ISIG, before.c_lflag & ISIG);
    EXPECT_EQ(now.c_iflag & ICRNL, before.c_iflag & ICRNL);
  }
  struct termios after = pty.Attr();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  {
    VuTerm t(1);
    EXPECT_EQ(t.mode, 1);
    EXPECT_FALSE(pty.Attr().c_lflag & ICANON);
    EXPECT_TRUE(pty.Attr().c_lflag & ECHO);
  }
  {
    VuTerm t(9);  // an unknown mode applies nothing
    EXPECT_EQ(t.mode, 0);
    EXPECT_TRUE(pty.Attr().c_lflag & ICANON);
  }
  EXPECT_EQ(pty.Attr().c_lflag, before.c_lflag);
}

TEST(TerminalMode, SetTerminalAndRestoreOnAPseudoTerminal) {
  PtyOnStdin pty(12, 100);
  const tcflag_t before = pty.Attr().c_lflag;
  // Silent runs leave the terminal alone until a prompt asks.
  Option.Silent = 1;
  EXPECT_EQ(sysSetTerminal(0), 1);
  EXPECT_EQ(pty.Attr().c_lflag, before);
  int x = 0, y = 0;
  sysGetScreenDimensions(&x, &y);
  EXPECT_EQ(y, 24);
  EXPECT_EQ(sysSetTerminal(1), 0);
  Option.Silent = 0;
  EXPECT_FALSE(pty.Attr().c_lflag & ECHO);
  sysGetScreenDimensions(&x, &y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 11);
  sysRestoreConsole();
  EXPECT_EQ(pty.Attr().c_lflag, before);
  sysRestoreConsole();  // a second time does nothing
  EXPECT_EQ(sysSetTerminal(0), 0);
  sysRestoreConsole();
}

// Keys typed ahead wait in the terminal's input queue, where the prompts read
// them with read(0): discarding them has to empty that queue. Answers piped in
// are a script and stay.
TEST(TerminalMode, FlushInputDiscardsTypedAheadKeysOnATerminalOnly) {
  {
    PtyOnStdin pty(24, 80);
    struct termios t = pty.Attr();
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;  // a read returns at once, with 0 when nothing waits
    t.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);
    ASSERT_EQ(write(pty.master, "yy", 2), 2);
    struct pollfd p {
      pty.slave, POLLIN, 0
    };
    ASSERT_EQ(poll(&p, 1, 5000), 1);  // the keys have arrived
    EXPECT_EQ(sysFlushInputBuffer(), 0);
    char buf[8];
    EXPECT_EQ(read(0, buf, sizeof buf), 0);
  }
  {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "yyn", 3), 3);
    close(fds[1]);
    StdinFrom in(fds[0]);
    close(fds[0]);
    EXPECT_EQ(sysFlushInputBuffer(), 0);
    char buf[8];
    EXPECT_EQ(read(0, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "yyn");
  }
}

// The handler ends the run with status 1 for each of the six signals, and puts
// the terminal back first.
TEST(Signals, EverySignalEndsTheRunWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGABRT, SIGTSTP}) {
    EXPECT_EXIT(
        {
          sysSetConsoleCtrlHandler(nullptr, 1);
          raise(sig);
          _exit(99);
        },
        testing::ExitedWithCode(1), "")
        << sig;
  }
}

TEST(Signals, HandlerRestoresTheTerminal) {
  // Forked, not re-run: the child must share this very pty.
  GTEST_FLAG_SET(death_test_style, "fast");
  PtyOnStdin pty(24, 80);
  const tcflag_t before = pty.Attr().c_lflag;
  // The child shares the pty: what it leaves behind is visible here.
  EXPECT_EXIT(
      {
        sysSetConsoleCtrlHandler(nullptr, 1);
        if (sysSetTerminal(1) != 0 || (pty.Attr().c_lflag & ECHO)) _exit(98);
        raise(SIGINT);
        _exit(99);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(pty.Attr().c_lflag, before);
}

// A reader of standard output that goes away ends the run as the broken pipe
// always did, but the terminal is put back first.
TEST(Signals, BrokenPipeRestoresTheTerminal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  PtyOnStdin pty(24, 80);
  const tcflag_t before = pty.Attr().c_lflag;
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        sysSetConsoleCtrlHandler(nullptr, 1);
        if (sysSetTerminal(1) != 0 || (pty.Attr().c_lflag & ECHO)) _exit(98);
        int fds[2];
        if (pipe(fds) != 0) _exit(97);
        close(fds[0]);
        (void)!write(fds[1], "x", 1);
        _exit(99);
      },
      testing::KilledBySignal(SIGPIPE), "");
  EXPECT_EQ(pty.Attr().c_lflag, before);
}

// Where the caller ignores broken pipes, writes keep failing quietly.
TEST(Signals, IgnoredBrokenPipeStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);
        sysSetConsoleCtrlHandler(nullptr, 1);
        int fds[2];
        if (pipe(fds) != 0) _exit(97);
        close(fds[0]);
        _exit(write(fds[1], "x", 1) < 0 && errno == EPIPE ? 0 : 96);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Signals, QuitLeavesAFileNamedCoreAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zt::TempDir dir;
  dir.Write("core", "the user's own file");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  for (int sig : {SIGQUIT, SIGABRT}) {
    EXPECT_EXIT(
        {
          sysSetConsoleCtrlHandler(nullptr, 1);
          raise(sig);
          _exit(99);
        },
        testing::ExitedWithCode(1), "");
  }
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(dir.IsFile("core"));
  EXPECT_EQ(dir.Read("core"), "the user's own file");
}

// Standard output that is no terminal is held and written in large pieces.
// An interrupt must still show every line written before it, once, then the
// line still open, then its own message, exactly as a line-at-a-time writer
// left them.
TEST(Signals, InterruptWritesHeldLinesThenTheOpenLineThenItsMessage) {
  GTEST_FLAG_SET(death_test_style, "fast");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EXIT(
      {
        dup2(fds[1], 1);
        PrtSetSink(nullptr);
        Option.Silent = 0;
        PrtInit();  // a pipe: lines are held
        sysSetConsoleCtrlHandler(nullptr, 1);
        PrtLine("zero");
        Flush();  // written now: never again by the handler
        PrtLine("first");
        Print("open ");
        FlushProgress();  // held with the line before it
        Print("line");
        raise(SIGINT);
        _exit(99);
      },
      testing::ExitedWithCode(1), "");
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, "zero\nfirst\nopen line\n\nVUZIP: (E255) User pressed control-c or control-break\n\n");
}

// An entry's name before its data are decoded: on a terminal it shows at
// once, whatever else is written; to a pipe it waits with the lines before
// it until something needs them out, and then all come in order.
TEST(HeldOutput, ProgressShowsAtOnceOnATerminalAndWaitsInAPipe) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (bool terminal : {true, false}) {
    int reader = -1, writer = -1;
    if (terminal) {
      ASSERT_EQ(openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
      struct termios raw {};
      ASSERT_EQ(tcgetattr(writer, &raw), 0);
      cfmakeraw(&raw);  // the bytes as written, no \r added
      ASSERT_EQ(tcsetattr(writer, TCSANOW, &raw), 0);
    } else {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      reader = fds[0];
      writer = fds[1];
    }
    // Everything readable now, without waiting for more.
    auto readable = [reader] {
      std::string got;
      char buf[256];
      pollfd p{reader, POLLIN, 0};
      while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(reader, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      return got;
    };
    // The child reports by its status: 0 when each step showed what it should.
    EXPECT_EXIT(
        {
          dup2(writer, 1);
          PrtSetSink(nullptr);
          Option.Silent = 0;
          PrtInit();
          PrtLine("   Extracting: small.txt  ");
          Print("    Inflating: big.bin  ");
          FlushProgress();
          const std::string first = readable();
          if (first != (terminal ? "   Extracting: small.txt  \n    Inflating: big.bin  " : "")) _exit(2);
          Flush();
          const std::string rest = readable();
          if (rest != (terminal ? "" : "   Extracting: small.txt  \n    Inflating: big.bin  ")) _exit(3);
          _exit(0);
        },
        testing::ExitedWithCode(0), "")
        << (terminal ? "terminal" : "pipe");
    close(reader);
    close(writer);
  }
}
