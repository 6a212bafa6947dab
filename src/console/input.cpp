// The prompt object: single keys read in raw no-echo mode, the overwrite
// questions, the line editor and the password reader. The prompts echo what
// they accept themselves.
//
// Keys typed ahead belong to no prompt: each prompt discards pending terminal
// input before its text appears and each question once more after its answer,
// so a key pressed once too often never answers the next question unseen.
// Nothing is discarded between the keys of one answer (a pasted line or
// password arrives whole), and nothing typed after a prompt shows is lost.
//
// The end of standard input can never bring an answer. A question then ends
// as Esc ends it; a password or a line that the run needs and nobody can give
// stops the run with error 19, never with the quiet abort's success.
#include "console/input.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/messages.h"
#include "console/output.h"
#include "console/settings.h"
#include "console/stored.h"
#include "console/sysconsole.h"
#include "system/sysfile.h"

constexpr const char* kSourceName = "input.cpp";  // the file named in assertion reports

Input* InputClass = nullptr;

namespace {

constexpr int KEY_BACKSPACE = 8;

[[noreturn]] void QuietAbort() { Error(ERR_QUIET_ABORT, ""); }

// The run needed an answer that nobody is left to type.
[[noreturn]] void NoAnswer() { Error(ERR_EXTRACT_ABORTED, ""); }

// Reads keys until one of `accepted`, Esc, a zero byte or the end of input.
int KeyFrom(Input* in, const char* accepted) {
  for (;;) {
    int k = in->GetKey();
    if (k == KEY_EOF || k == 0 || k == KEY_ESC || (k < 256 && std::strchr(accepted, k) != nullptr)) return k;
  }
}

// The overwrite questions: `name` and the text in `question`, shown as the
// given warning, answered by one of `accepted` or Esc. The terminal is switched
// before the question shows, so that the switch cannot swallow a key typed in
// answer.
bool noAnswer = false;

int AskQuestion(Input* in, unsigned warning, const char* name, const char* question, const char* accepted) {
  sysFlushInputBuffer();
  sysSetTerminal(1);
  Warning(warning, name, 0, question);
  int k = KeyFrom(in, accepted);
  if (k == KEY_EOF) {
    noAnswer = true;
    k = KEY_ESC;
  }
  sysFlushInputBuffer();
  if (ConsoleSilent()) PrintErr("\n");
  return k;
}

}  // namespace

bool QuestionFoundNoAnswer() { return noAnswer; }

// Takes the last echoed character off the screen: back, blank, back.
static void EraseLastChar() {
  BackSpace(1);
  PrtCh(' ');
  BackSpace(1);
}

int CharModeInput::GetKey() {
  Flush();
  unsigned char c = 0;
  ssize_t r;
  do {
    r = read(0, &c, 1);
  } while (r < 0 && errno == EINTR);
  if (r != 1) return KEY_EOF;
  if (c == 3) Error(ERR_INTERRUPTED, "");  // Ctrl-C arriving as data
  return c;
}

int CharModeInput::Interactive() { return isatty(0) && isatty(1); }

int CharModeInput::AskOverwriteQuestion(const char* name) {
  // The name is the archive's and is shown escaped; the question after it
  // keeps its own line end.
  return AskQuestion(this, WARN_FILE_EXISTS, name,
                     " already exists.\n\rOverwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? ", "YyNnAaVvRr");
}

int CharModeInput::AskOverwriteDirectory(const char* name) {
  return AskQuestion(this, WARN_DIRECTORY_EXISTS, name,
                     " already exists. \n\rOverwrite (<Y>es/<N>o/<A>ll/ne<V>er/<Esc>)? ", "YyNnAaVv");
}

int CharModeInput::GetLine(const char* prompt, char* buf, unsigned size) {
  sysFlushInputBuffer();
  Print(prompt);
  Flush();
  if (size == 0) return 0;
  uint32_t got = 0;
  if (sysReadFile(SYS_STD_IN, buf, size - 1, &got) != 0 || got == 0) NoAnswer();
  buf[got] = '\0';
  while (got > 0 && (buf[got - 1] == '\r' || buf[got - 1] == '\n')) buf[--got] = '\0';
  return static_cast<int>(got);
}

int UnxCharModeInput::GetLine(const char* prompt, char* buf, unsigned size) {
  sysFlushInputBuffer();
  Print(prompt);
  Flush();
  if (size == 0) return 0;
  buf[0] = '\0';
  unsigned len = 0;
  for (;;) {
    int k = GetKey();
    if (k == KEY_ESC || k == KEY_EOF) {
      NewLine();
      if (k == KEY_EOF) NoAnswer();
      QuietAbort();
    }
    if (k == '\n' || k == 0) break;
    if (k == KEY_BACKSPACE) {
      if (len > 0) {
        EraseLastChar();
        --len;
      }
      continue;
    }
    if (len + 2 >= size) break;  // the key that would not fit ends the line
    PrtCh(static_cast<char>(k));
    buf[len++] = static_cast<char>(k);
  }
  NewLine();
  buf[len] = '\0';
  return static_cast<int>(len);
}

int CharModeInput::InsertLastDiskPrompt() {
  sysFlushInputBuffer();
  NewLine();
  EncPrint(STORED(LastDisk));
  int k = GetKey();
  if (k == KEY_EOF) k = KEY_ESC;  // the caller decides what a refusal means
  NewLine();
  sysFlushInputBuffer();
  return k;
}

int CharModeInput::InsertSpecificDisk(unsigned n) {
  sysFlushInputBuffer();
  NewLine();
  EncPrtf(STORED(SpecificDisk), n);
  int k = GetKey();
  if (k == KEY_EOF) k = KEY_ESC;  // the caller decides what a refusal means
  NewLine();
  sysFlushInputBuffer();
  return k;
}

void CharModeInput::GetPassword(char* buf, unsigned MaxLen) {
  SYS_ASSERT(MaxLen <= sizeof(szTemp));
  sysFlushInputBuffer();
  EncPrint(STORED(PasswordPrompt));
  GetPass(buf, MaxLen);
  NewLine();
  NewLine();
}

void CharModeInput::GetPass(char* buf, unsigned MaxLen) {
  if (MaxLen == 0) return;
  unsigned len = 0;
  unsigned used = 0;  // places used up: typed keys, less what Backspace gives back
  for (;;) {
    int k = GetKey();
    if (k == KEY_EOF) NoAnswer();
    if (k == KEY_ESC) QuietAbort();
    ++used;
    if (used >= MaxLen || k == '\n' || k == 0) break;
    if (k == KEY_BACKSPACE) {
      if (len > 0) {
        EraseLastChar();
        --len;
        used -= 2;
      } else {
        used -= 1;
      }
      continue;
    }
    buf[len++] = static_cast<char>(k);
    PrtCh('*');
  }
  buf[len] = '\0';
  sysFlushInputBuffer();
}

int CharModeInput::GetStr(char* buf, unsigned MaxLen) {
  if (MaxLen == 0) return 0;
  unsigned len = 0;
  for (;;) {
    int k = GetKey();
    if (k == KEY_EOF) NoAnswer();
    if (k == KEY_ESC) QuietAbort();
    if (k == '\n' || k == 0) break;
    if (k == KEY_BACKSPACE) {
      if (len > 0) {
        EraseLastChar();
        --len;
      }
      continue;
    }
    if (len + 1 >= MaxLen) continue;
    buf[len++] = static_cast<char>(k);
    PrtCh(static_cast<char>(k));
  }
  buf[len] = '\0';
  NewLine();
  return static_cast<int>(len);
}

int CharModeInput::GetYesNo(char* question) {
  sysFlushInputBuffer();
  Print(question);
  int k = KeyFrom(this, "YyNn");
  if (k == KEY_EOF) NoAnswer();
  if (k == KEY_ESC) QuietAbort();
  PrtChLine(static_cast<char>(k == 'Y' || k == 'y' ? 'y' : 'n'));
  return k == 'Y' || k == 'y';
}
