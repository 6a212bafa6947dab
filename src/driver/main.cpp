// The program's entry: the stub of a self-extracting archive, or an extractor
// given an archive as its first word.
#include "console/messages.h"
#include "console/output.h"
#include "console/sysconsole.h"
#include "driver/driver.h"
#include "driver/installer.h"
#include "options/options.h"

int main(int, char** argv) {
  InitProgram();
  LoadInstaller(argv[0]);
  ApplyInstallerOptions();
  ParseCommandLine(argv);
  Flush();
  sysSetTerminal(0);
  SetMore(static_cast<int>(Option.More));
  DoCommand();
  Flush();
  ExitZip(ExitCode);
}
