// The 80-column line writer. Everything for standard output collects in one
// line buffer that is written a line at a time; standard-error messages flush
// it first so a message never overtakes the progress text before it.
//
// When standard output is no terminal (a file, a pipe) nobody reads it as it
// grows, and a write per line cost an extraction of many small files more
// than its own file creations. Finished lines then collect in a larger
// holding buffer and go out in big writes; the bytes and their order stay
// exactly those of a line-at-a-time writer. Whatever could let something
// else reach the same file or the person first (standard error, a prompt
// that waits for a key, a pause, the end of the run, an interrupt, a program
// the installer starts) empties the holding buffer before it.
#include "console/output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/escape.h"
#include "console/input.h"
#include "console/messages.h"
#include "console/settings.h"
#include "console/stored.h"
#include "console/sysconsole.h"
#include "system/sysfile.h"

constexpr const char* kSourceName = "output.cpp";  // the file named in assertion reports

namespace {

constexpr unsigned kLineLen = 80;
constexpr int kMaxStored = 1536;

char LineBuf[kLineLen];
char* const BufEnd = LineBuf + kLineLen;
char* volatile FlushMark = LineBuf;
char* volatile Cursor = LineBuf;
int32_t LineCounter = -1;
int32_t ScreenHeight = 24;
uint32_t MoreFlag = 0;
PrtSink OutSink = nullptr;
PrtSink ErrSink = nullptr;

// The holding buffer (see the top of the file). HeldLen grows only after the
// bytes are in place and HeldDone follows each write, so that the signal
// handler writes exactly what a line-at-a-time writer would not have written
// yet.
constexpr unsigned kHeldSize = 16384;
char Held[kHeldSize];
volatile unsigned HeldLen = 0;
volatile unsigned HeldDone = 0;
bool HoldBack = false;

const char kMorePrompt[] = "More - Space for next screen, Enter for next line, Esc to abort";
static_assert(sizeof kMorePrompt - 1 == 63);

void ResetBuf() {
  FlushMark = LineBuf;
  Cursor = LineBuf;
}

void WriteFd(int fd, const char* p, unsigned n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // write failures are not reported; output simply continues
    }
    p += w;
    n -= static_cast<unsigned>(w);
  }
}

// Writes what is held. A failed write drops the rest, as a line that fails
// to go out is dropped.
void DrainHeld() {
  const unsigned n = HeldLen;
  while (HeldDone < n) {
    ssize_t w = write(1, Held + HeldDone, n - HeldDone);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    HeldDone = HeldDone + static_cast<unsigned>(w);
  }
  HeldLen = 0;
  HeldDone = 0;
}

// A status line shown at the bottom of the terminal (PrtStatus), cleared
// before anything else is written to either stream.
bool StatusShown = false;

void ClearStatus() {
  if (!StatusShown) return;
  StatusShown = false;
  WriteFd(1, "\r\x1b[K", 4);
}

// Standard output, unless silenced.
void WriteLine(const char* p, unsigned n) {
  if (ConsoleSilent() || n == 0) return;
  ClearStatus();
  if (OutSink != nullptr) {
    OutSink(p, n);
    return;
  }
  if (!HoldBack) {
    WriteFd(1, p, n);
    return;
  }
  if (n > kHeldSize - HeldLen) DrainHeld();
  if (n > kHeldSize) {
    WriteFd(1, p, n);
    return;
  }
  std::memcpy(Held + HeldLen, p, n);
  std::atomic_signal_fence(std::memory_order_release);  // the bytes before the count
  HeldLen = HeldLen + n;
}

void WriteErr(const char* p, unsigned n) {
  PrtDrain();
  if (n == 0) return;
  ClearStatus();
  if (ErrSink != nullptr)
    ErrSink(p, n);
  else
    WriteFd(2, p, n);
}

// Reads single keys until one of `accepted` (a zero byte is never accepted).
// The end of input ends the run as Esc would: nothing more can be answered.
int WaitForKey(const char* accepted) {
  for (;;) {
    int k = InputClass != nullptr ? InputClass->GetKey() : KEY_EOF;
    if (k == KEY_EOF) Error(ERR_QUIET_ABORT, "");
    if (k > 0 && k < 256 && std::strchr(accepted, k) != nullptr) return k;
  }
}

bool PersonToAsk() { return InputClass != nullptr && InputClass->Interactive(); }

void MorePrompt() {
  sysFlushInputBuffer();  // keys typed before the prompt shows are not its answer
  WriteLine(kMorePrompt, sizeof kMorePrompt - 1);
  int k = WaitForKey(" \n\x1b");
  char wipe[67];
  wipe[0] = '\n';
  std::memset(wipe + 1, ' ', 65);
  wipe[66] = '\n';
  WriteLine(wipe, sizeof wipe);
  if (k == KEY_ESC) Error(ERR_QUIET_ABORT, "");
  LineCounter = (k == '\n') ? ScreenHeight - 1 : 0;
}

void EndLine(bool lineFeed);

// Copies text without line feeds into the line buffer, ending the line each
// time it fills. A message's line that fills gets a line feed when part of
// it was flushed before (see NewLine); shown contents never get a byte that
// is not theirs, so their full line ends without one.
void CopyIn(const char* p, const char* end, bool contents = false) {
  while (p < end) {
    unsigned room = static_cast<unsigned>(BufEnd - Cursor);
    unsigned k = static_cast<unsigned>(end - p);
    if (k > room) k = room;
    std::memcpy(Cursor, p, k);
    Cursor = Cursor + k;
    p += k;
    if (Cursor == BufEnd) {
      if (contents)
        EndLine(false);
      else
        NewLine();
    }
  }
}

// Writes the rest of the line, with a line feed when asked, empties the
// buffer and counts the line for the pager.
void EndLine(bool lineFeed) {
  char line[kLineLen + 1];
  unsigned n = static_cast<unsigned>(Cursor - FlushMark);
  std::memcpy(line, FlushMark, n);
  if (lineFeed) line[n++] = '\n';
  WriteLine(line, n);
  ResetBuf();
  if (MoreFlag) {
    ++LineCounter;
    if (LineCounter >= ScreenHeight) {
      if (PersonToAsk())
        MorePrompt();
      else
        LineCounter = 0;
    }
  }
}

}  // namespace

void PrtInit() {
  int x = 80, y = 24;
  sysGetScreenDimensions(&x, &y);
  ScreenHeight = y;
  LineCounter = -1;
  ResetBuf();
  PrtDrain();
  HoldBack = isatty(1) == 0;
}

void PrtDrain() {
  if (HeldLen != 0) DrainHeld();
}

void PrtReset() { LineCounter = -1; }

int SetMore(int on) {
  MoreFlag = static_cast<uint32_t>(on);
  if (on && ConsolePageLines() != 0) ScreenHeight = static_cast<int32_t>(ConsolePageLines());
  return on;
}

void PrtBuffer(const char* text, unsigned n) {
  const char* p = text;
  const char* end = text + n;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr) {
      CopyIn(p, end);
      return;
    }
    CopyIn(p, lf);
    NewLine();
    p = lf + 1;
    if (p < end && *p == '\n') ++p;  // a pair of line feeds ends one line
  }
}

void PrtContent(const char* bytes, unsigned n) {
  const char* p = bytes;
  const char* end = bytes + n;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr) {
      CopyIn(p, end, true);
      return;
    }
    CopyIn(p, lf, true);
    EndLine(true);  // the contents' own line feed, one for one
    p = lf + 1;
  }
}

void PrtName(const char* name) { EscapeControls(name, std::strlen(name), ShownAs::Name, PrtBuffer); }

void PrintErrName(const char* name) {
  Flush();
  EscapeControls(name, std::strlen(name), ShownAs::Name, WriteErr);
}

void PrtText(const char* text, unsigned n) { EscapeControls(text, n, ShownAs::Multiline, PrtBuffer); }

void Print(const char* text) { PrtBuffer(text, static_cast<unsigned>(std::strlen(text))); }

void PrtLine(const char* text) {
  Print(text);
  NewLine();
}

void PrtLen(const char* text, unsigned n) { PrtBuffer(text, n); }

void PrtCh(char c) { PrtBuffer(&c, 1); }

void PrtChLine(char c) {
  PrtCh(c);
  NewLine();
}

void Prtf(const char* format, ...) {
  char area[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(area, sizeof area, format, ap);
  va_end(ap);
  Print(area);
}

void Space(unsigned n) {
  static const char blanks[256] = {
#define B8 ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '
#define B64 B8, B8, B8, B8, B8, B8, B8, B8
      B64, B64, B64, B64
#undef B64
#undef B8
  };
  while (n > 0) {
    unsigned k = n > sizeof blanks ? static_cast<unsigned>(sizeof blanks) : n;
    PrtBuffer(blanks, k);
    n -= k;
  }
}

void BackSpace(unsigned n) {
  if (n > kLineLen) return;
  Flush();
  char bs[kLineLen];
  std::memset(bs, 8, n);
  WriteLine(bs, n);
  char* c = Cursor;
  char* to = (c - LineBuf > static_cast<long>(n)) ? c - n : LineBuf;
  Cursor = to;
  FlushMark = to;
}

void FlushProgress() {
  char* c = Cursor;
  char* f = FlushMark;
  if (c > f) WriteLine(f, static_cast<unsigned>(c - f));
  FlushMark = c;
}

void Flush() {
  FlushProgress();
  PrtDrain();
}

void NewLine() {
  // A full 80-column line needs no line feed: the terminal wraps it itself.
  EndLine(Cursor - FlushMark < static_cast<long>(kLineLen));
}

void PrintErr(const char* text) {
  Flush();
  WriteErr(text, static_cast<unsigned>(std::strlen(text)));
}

void PrtLineErr(const char* text) {
  Flush();
  WriteErr(text, static_cast<unsigned>(std::strlen(text)));
  WriteErr("\n", 1);
}

void PrtfErr(const char* format, ...) {
  Flush();
  char area[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(area, sizeof area, format, ap);
  va_end(ap);
  WriteErr(area, static_cast<unsigned>(std::strlen(area)));
}

char* Unscramble(const void* data, int n, char* out) {
  SYS_ASSERT(data != nullptr && out != nullptr && n >= 3 && n <= kMaxStored);
  // Each pass reads one byte past its source; the stored array is followed by
  // a zero here, and the text never depends on that byte.
  uint8_t src[kMaxStored + 1];
  uint8_t b[kMaxStored];
  uint8_t a[kMaxStored];
  std::memcpy(src, data, static_cast<size_t>(n));
  src[n] = 0;
  uint8_t key = src[0];
  for (int i = 0; i < n; ++i) {
    b[i] = static_cast<uint8_t>(src[i + 1] ^ key);
    key = static_cast<uint8_t>(key - 125);
  }
  key = b[0];
  for (int i = 0; i <= n - 2; ++i) {
    a[i] = static_cast<uint8_t>(b[i + 1] - key);
    key = static_cast<uint8_t>(key - 125);
  }
  key = a[0];
  for (int i = 0; i <= n - 3; ++i) {
    unsigned r = key & 7u;
    uint8_t v = a[i + 1];
    out[i] = static_cast<char>(r == 0 ? v : static_cast<uint8_t>((v << r) | (v >> (8 - r))));
    key = static_cast<uint8_t>(key + 13);
  }
  // The last byte comes from past the stored array: it is no part of the text.
  out[n - 3] = '\0';
  return out;
}

void EncPrint(const void* data, int n) {
  char text[kMaxStored];
  Print(Unscramble(data, n, text));
}

void EncPrtLine(const void* data, int n) {
  EncPrint(data, n);
  NewLine();
}

void EncPrtf(const void* data, int n, ...) {
  char format[kMaxStored];
  Unscramble(data, n, format);
  char area[512];
  va_list ap;
  va_start(ap, n);
  std::vsnprintf(area, sizeof area, format, ap);
  va_end(ap);
  Print(area);
}

void PrtComment(const char* text, unsigned n) {
  const char* p = text;
  const char* end = text + n;
  for (;;) {
    const char* mark = static_cast<const char*>(std::memchr(p, 0x13, static_cast<size_t>(end - p)));
    if (mark == nullptr) {
      PrtText(p, static_cast<unsigned>(end - p));
      return;
    }
    PrtText(p, static_cast<unsigned>(mark - p));
    p = mark + 1;
    if (!PersonToAsk()) continue;  // nobody to pause for: the text runs on
    Flush();
    sysFlushInputBuffer();
    NewLine();
    EncPrint(STORED(CommentPause));
    int k = WaitForKey(" \n\x1b");
    ResetBuf();
    char wipe[52];
    wipe[0] = '\n';
    std::memset(wipe + 1, ' ', 50);
    wipe[51] = '\n';
    PrtBuffer(wipe, sizeof wipe);
    Flush();
    ResetBuf();
    if (k == KEY_ESC) Error(ERR_QUIET_ABORT, "");
  }
}

int PrtLineCounter() { return LineCounter; }
int PrtScreenHeight() { return ScreenHeight; }
void PrtSetSink(PrtSink sink) { OutSink = sink; }
void PrtSetErrSink(PrtSink sink) { ErrSink = sink; }

void PrtStatus(const char* text) {
  PrtDrain();
  char line[200];
  const int n = std::snprintf(line, sizeof line, "\r%s\x1b[K", text);
  if (n <= 0) return;
  WriteFd(1, line, static_cast<unsigned>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
  StatusShown = true;
}

void PrtClearStatus() { ClearStatus(); }

void PrtEndStatus() {
  if (!StatusShown) return;
  StatusShown = false;
  WriteFd(1, "\n", 1);
}

void PrtSignalFlush() {
  // Called from the signal handler: plain reads and write(2) only.
  const unsigned held = HeldLen;
  const unsigned done = HeldDone;
  std::atomic_signal_fence(std::memory_order_acquire);
  if (held <= kHeldSize && done < held) WriteFd(1, Held + done, held - done);
  HeldDone = held;
  char* c = Cursor;
  char* f = FlushMark;
  if (ConsoleSilent() || f < LineBuf || c > BufEnd || c <= f) return;
  WriteFd(1, f, static_cast<unsigned>(c - f));
  FlushMark = c;
}
