// The terminal object: one byte per read, no echo, and the user's own
// settings put back when it goes.
#include "console/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "console/output.h"

VuTerm::VuTerm(unsigned short m) {
  struct winsize ws {};
  // A pseudo-terminal nobody sized reports 0 x 0: as good as no answer.
  if (ioctl(descriptor, TIOCGWINSZ, &ws) == 0 && ws.ws_row != 0 && ws.ws_col != 0) {
    rows = ws.ws_row;
    columns = ws.ws_col;
    xpixel = ws.ws_xpixel;
    ypixel = ws.ws_ypixel;
  } else {
    rows = 24;
    columns = 80;
  }
  switch (m) {
    case 1:
      termSetInputMode();
      break;
    case 2:
      termSetNoEchoMode();
      break;
    case 3:
      termSetEchoMode();
      break;
    default:
      break;
  }
}

VuTerm::~VuTerm() {
  if (mode == 0) return;
  if (tcsetattr(descriptor, TCSAFLUSH, &saved) == 0) {
    mode = 0;
  } else {
    Print("Failed to reset terminal settings\n");
    Flush();
  }
}

namespace {
// Applies a changed copy of the current settings; reads return after every byte.
int Apply(VuTerm& t, unsigned short newMode, tcflag_t clear, tcflag_t set) {
  if (tcgetattr(t.descriptor, &t.saved) != 0) return 1;
  struct termios changed = t.saved;
  changed.c_lflag &= ~clear;
  changed.c_lflag |= set;
  changed.c_cc[VMIN] = 1;
  changed.c_cc[VTIME] = 0;
  if (tcsetattr(t.descriptor, TCSAFLUSH, &changed) != 0) return 1;
  t.mode = newMode;
  return 0;
}
}  // namespace

int VuTerm::termSetInputMode() { return Apply(*this, 1, ICANON, 0); }
int VuTerm::termSetNoEchoMode() { return Apply(*this, 2, ICANON | ECHO, 0); }
int VuTerm::termSetEchoMode() { return Apply(*this, 3, 0, ECHO); }
