// Console control: the terminal mode the prompts need and its restoration on
// every way out, the interrupt handler, the screen size, discarding typed-ahead
// input and line-end translation of text entries.
#include "console/sysconsole.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/output.h"
#include "console/settings.h"
#include "console/terminal.h"
#include "system/sysfile.h"

constexpr const char* kSourceName = "sysconsole.cpp";  // the file named in assertion reports

namespace {

VuTerm* Term = nullptr;

// What the handler needs to put the terminal back, kept where it can read it
// without touching the heap: the settings are complete before the flag is set.
struct termios HandlerSaved;
volatile sig_atomic_t HandlerHasSaved = 0;

const int kSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGABRT, SIGTSTP};

// Keeps the handler out while the terminal object and its copy change hands.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void (*volatile InterruptCleanup)() = nullptr;

// Only async-signal-safe calls: tcsetattr, write and _exit. The run ends here;
// nothing the interrupted code was doing is used again.
extern "C" void InterruptHandler(int) {
  int savedErrno = errno;
  if (HandlerHasSaved) tcsetattr(0, TCSAFLUSH, &HandlerSaved);
  const bool lineEnds = !ConsoleSilent();
  PrtSignalFlush();
  if (lineEnds) WriteAll(1, "\n\n", 2);
  static const char msg[] = "VUZIP: (E255) User pressed control-c or control-break\n";
  WriteAll(1, msg, sizeof msg - 1);
  if (lineEnds) WriteAll(1, "\n", 1);
  if (InterruptCleanup != nullptr) InterruptCleanup();
  errno = savedErrno;
  _exit(1);
}

// A reader that goes away (the output piped into a pager that quits) would
// otherwise end the run with the terminal still in single-key, no-echo mode.
// The run still ends as that signal ends it; only the user's settings are put
// back first.
extern "C" void BrokenPipeHandler(int) {
  if (HandlerHasSaved) tcsetattr(0, TCSAFLUSH, &HandlerSaved);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
  raise(SIGPIPE);
  _exit(1);  // not reached: the default action ends the process
}

}  // namespace

int sysSetTerminal(int askedByPrompt) {
  if (ConsoleSilent() && askedByPrompt == 0) return 1;
  if (Term != nullptr) return 1;
  SignalBlock block;
  Term = new VuTerm(2);
  if (Term->mode != 0) {
    HandlerSaved = Term->saved;
    HandlerHasSaved = 1;
  }
  return 0;
}

void sysRestoreConsole() {
  if (Term == nullptr) return;
  SignalBlock block;
  HandlerHasSaved = 0;
  delete Term;
  Term = nullptr;
}

void sysSetInterruptCleanup(void (*cleanup)()) { InterruptCleanup = cleanup; }

int sysSetConsoleCtrlHandler(void*, int) {
  struct sigaction sa {};
  sa.sa_handler = InterruptHandler;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = 0;
  for (int s : kSignals) sigaction(s, &sa, nullptr);
  // A broken pipe keeps its own ending; where the caller chose to ignore it,
  // writes go on failing quietly as before.
  struct sigaction pipe {};
  if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) {
    pipe.sa_handler = BrokenPipeHandler;
    sigemptyset(&pipe.sa_mask);
    pipe.sa_flags = 0;
    sigaction(SIGPIPE, &pipe, nullptr);
  }
  return 0;
}

int sysGetScreenDimensions(int* pnX, int* pnY, void*) {
  SYS_ASSERT(pnX != nullptr && pnY != nullptr);
  if (Term != nullptr) {
    *pnX = Term->columns;
    *pnY = Term->rows - 1;
  } else {
    *pnX = 80;
    *pnY = 24;
  }
  return 0;
}

long sysGetTickCount() { return static_cast<long>(std::time(nullptr)); }

// Keys are read straight from descriptor 0, so the typed-ahead input sits in
// the terminal's input queue, never in a stdio buffer: that queue is what is
// discarded. Input from a pipe or a file is a script of answers written in
// advance, each meant for the question it reaches, and is left alone.
int sysFlushInputBuffer() {
  if (!isatty(0)) return 0;
  return tcflush(0, TCIFLUSH) == 0 ? 0 : 1;
}

void sysLineTranslate(const void* Buffer, uint32_t Size, void* NewBuffer, uint32_t* NewSize, unsigned mode) {
  SYS_ASSERT(Buffer != nullptr && NewBuffer != nullptr && NewSize != nullptr && Size > 0);
  const auto* in = static_cast<const uint8_t*>(Buffer);
  auto* out = static_cast<uint8_t*>(NewBuffer);
  constexpr uint8_t CR = 0x0D, LF = 0x0A;
  uint32_t n = 0;
  for (uint32_t i = 0; i < Size; ++i) {
    const uint8_t c = in[i];
    const bool lfNext = i + 1 < Size && in[i + 1] == LF;
    const bool crBefore = i > 0 && in[i - 1] == CR;
    switch (mode) {
      case 1:  // Unix
        if (c == CR) {
          if (!lfNext) out[n++] = LF;
        } else {
          out[n++] = c;
        }
        break;
      case 2:  // DOS
        if (c == CR) {
          out[n++] = CR;
          if (!lfNext) out[n++] = LF;
        } else if (c == LF) {
          if (!crBefore) out[n++] = CR;
          out[n++] = LF;
        } else {
          out[n++] = c;
        }
        break;
      default:  // Macintosh
        if (c == LF) {
          if (!crBefore) out[n++] = CR;
        } else {
          out[n++] = c;
        }
        break;
    }
  }
  *NewSize = n;
}

namespace {

// An assertion failure writes out what the console holds and puts the
// terminal back before it reports; registered wherever the console is linked.
void BeforeAssertReport() {
  PrtDrain();
  sysRestoreConsole();
}
[[maybe_unused]] const bool kAssertCleanupSet = (sysSetAssertCleanup(BeforeAssertReport), true);

}  // namespace
