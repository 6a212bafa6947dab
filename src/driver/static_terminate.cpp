// Linked into the static stub only. The library's default handler for an
// uncaught exception prints the exception's demangled type name, which brings
// the whole C++ demangler (about 47 KB) into a program that never throws past
// main. This one ends the process the same way, without the name.
#include <cstdio>
#include <cstdlib>

#include "console/output.h"

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  PrtDrain();
  std::fputs("vusfx: terminate called after an unexpected failure\n", stderr);
  std::abort();
}

}  // namespace __gnu_cxx
