// The terminal object: character-at-a-time, no-echo input and restoring the
// user's settings.
#pragma once
#include <termios.h>

class VuTerm {
 public:
  explicit VuTerm(unsigned short mode);
  ~VuTerm();
  int termSetInputMode();
  int termSetNoEchoMode();
  int termSetEchoMode();

  int descriptor = 0;
  unsigned short mode = 0;
  unsigned short rows = 24;
  unsigned short columns = 80;
  unsigned short xpixel = 0, ypixel = 0;
  struct termios saved {};
};
