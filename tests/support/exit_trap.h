// The program ends through its exit routine; a test that runs its code in
// the test process installs ThrowExit as the exit handler instead, so that an
// end becomes an exception carrying the status and the test goes on.
#pragma once

namespace zt {

struct Exited {
  int status;
};

[[noreturn]] inline void ThrowExit(int status) { throw Exited{status}; }

}  // namespace zt
