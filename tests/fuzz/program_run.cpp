#include "fuzz/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "archive/zipfile.h"
#include "console/input.h"
#include "console/messages.h"
#include "console/output.h"
#include "console/sysconsole.h"
#include "driver/driver.h"
#include "options/options.h"

namespace fuzzrun {
namespace {

struct Ended {
  int status;
};

[[noreturn]] void ThrowEnded(int status) { throw Ended{status}; }

void Discard(const char*, unsigned) {}

// The state a fresh process starts the command-line walk with.
void ResetGlobals() {
  Option.SetDefaultConfig();
  Option.IncludeGiven = 0;
  Option.ExcludeGiven = 0;
  Option.OptionTally = 0;
  Option.OptionChar2 = '-';
  delete ZipFile;
  ZipFile = new UxVuZipFile;
  delete InputClass;
  InputClass = new UnxCharModeInput;
  ExitCode = 0;
  PrtReset();
}

}  // namespace

void Start() {
  // Nobody answers prompts: they meet the end of input.
  int null = open("/dev/null", O_RDONLY);
  if (null < 0 || dup2(null, 0) < 0) Fail("fuzz", "cannot open /dev/null", "");
  close(null);

  // The program's interrupt handlers would turn the fuzzer's own signals (an
  // abort on a finding, say) into a quiet exit; keep the ones in place.
  const int kSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGABRT, SIGTSTP, SIGPIPE};
  struct sigaction saved[sizeof kSignals / sizeof kSignals[0]];
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], nullptr, &saved[i]);
  InitProgram();
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &saved[i], nullptr);

  SetExitHandler(&ThrowEnded);
  if (std::getenv("FUZZ_VERBOSE") == nullptr) {
    PrtSetSink(&Discard);
    PrtSetErrSink(&Discard);
  }
}

namespace {

int RunHere(std::vector<std::string>& words, bool (*proceed)()) {
  ResetGlobals();
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  try {
    ParseCommandLine(argv.data());
    Flush();
    if (proceed != nullptr && !proceed()) return 0;
    sysSetTerminal(0);
    SetMore(static_cast<int>(Option.More));
    DoCommand();
    Flush();
    ExitZip(ExitCode);
  } catch (const Ended& e) {
    return e.status;
  }
}

// The lowest free descriptor: one the run left open takes it.
int LowestFree() {
  int fd = dup(0);
  if (fd >= 0) close(fd);
  return fd;
}

}  // namespace

int Run(std::vector<std::string>& words, const std::string& dir, bool (*proceed)()) {
  static const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0 || chdir(dir.c_str()) != 0) Fail("fuzz", "cannot enter ", dir);
  const int lowest = LowestFree();
  int status = RunHere(words, proceed);
  // The archive object keeps its file until it goes; let it go first.
  ResetGlobals();
  if (LowestFree() != lowest) Fail("fuzz", "the run left a file open, status ", std::to_string(status));
  if (fchdir(home) != 0) Fail("fuzz", "cannot return to the starting directory", "");
  return status;
}

// Its errors (2-24, memory 100-109), archive errors (150-155, passed on as
// 299-304: the shell sees 43-48), a warning (1), success or a quiet abort (0),
// the version query (25) and an interrupt (255).
bool KnownStatus(int s) {
  return s == 0 || s == 1 || (s >= 2 && s <= 25) || (s >= 100 && s <= 109) || (s >= 299 && s <= 304) || s == 255;
}

void Fail(const char* target, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s%s\n", target, what, detail.c_str());
  std::abort();
}

}  // namespace fuzzrun
