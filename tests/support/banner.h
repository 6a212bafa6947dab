// The banner line the program prints first, for the machine the tests run on.
// The machine kind is taken from the running kernel (uname), not from the
// compiler macros the program uses, so that a wrong choice there shows up.
// Under qemu-user, uname reports the emulated machine.
#pragma once

#include <sys/utsname.h>

#include <string>

namespace zt {

inline std::string MachineKind() {
  struct utsname u {};
  uname(&u);
  return std::string(u.machine) + " Linux";
}

inline std::string Banner() { return "VUSFX Self-Extractor Version 2.51 for " + MachineKind() + "\n"; }

}  // namespace zt
