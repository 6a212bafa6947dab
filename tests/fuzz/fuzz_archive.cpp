// The whole program, in-process, on arbitrary bytes as its archive: the
// input is written to a file and the program runs as if started by that
// file's path, testing every entry (fuzz_archive) or extracting them all into
// a fresh directory (fuzz_extract, built from this file with FUZZ_EXTRACT).
//
// Every way out of the program goes through ExitZip; here it throws, so one
// process can run the program many times. The globals are put back to their
// start-up state before each run. Encrypted entries get the password the
// seeds use ("pw"), and standard input is /dev/null, so no prompt can wait.
//
// What must hold for every input: the run ends with a status the program
// defines, nothing is created beside the output directory, and (under the
// sanitizers) no memory error, undefined behaviour or leak.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/zipfile.h"
#include "console/input.h"
#include "console/messages.h"
#include "console/output.h"
#include "driver/driver.h"
#include "options/options.h"
#include "support/tempdir.h"
#include "system/sysconsole.h"

namespace {

struct Ended {
  int status;
};

[[noreturn]] void ThrowEnded(int status) { throw Ended{status}; }

void Discard(const char*, unsigned) {}

zt::TempDir* Work = nullptr;
std::string ArchivePath;
std::string OutDir;

void RemoveWork() {
  delete Work;
  Work = nullptr;
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_archive: %s%s\n", what, detail.c_str());
  std::abort();
}

// The statuses the program ends with: its errors (2-24, memory 100-109),
// archive errors (150-155, passed on as 299-304: the shell sees 43-48), a
// warning (1), success or a quiet abort (0), and an interrupt (255).
bool KnownStatus(int s) {
  return s == 0 || s == 1 || (s >= 2 && s <= 24) || (s >= 100 && s <= 109) || (s >= 299 && s <= 304) ||
         s == 255;
}

void WriteInput(const uint8_t* data, size_t size) {
  int fd = open(ArchivePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot write ", ArchivePath);
  size_t done = 0;
  while (done < size) {
    ssize_t w = write(fd, data + done, size - done);
    if (w <= 0) Fail("cannot write ", ArchivePath);
    done += static_cast<size_t>(w);
  }
  close(fd);
}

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

int RunProgram(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  try {
    ParseCommandLine(argv.data());
    Flush();
    sysSetTerminal(0);
    SetMore(static_cast<int>(Option.More));
    DoCommand();
    Flush();
    ExitZip(ExitCode);
  } catch (const Ended& e) {
    return e.status;
  }
}

#ifdef FUZZ_EXTRACT
// Only the archive and the output directory may be there after a run. (The
// names are read one by one: an extracted name may hold a line end.)
void CheckNothingBeside() {
  DIR* d = opendir(Work->path().c_str());
  if (d == nullptr) Fail("cannot list ", Work->path());
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && name != "a.zip" && name != "out")
      Fail("created outside the output directory: ", name);
  }
  closedir(d);
  struct stat st {};
  if (lstat(ArchivePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Fail("the archive was replaced", "");
  if (lstat(OutDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail("the output directory was replaced", "");
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Work = new zt::TempDir;
  std::atexit(RemoveWork);
  ArchivePath = Work->Path("a.zip");
  OutDir = Work->Path("out");

  // Nobody answers prompts: they meet the end of input.
  int null = open("/dev/null", O_RDONLY);
  if (null < 0 || dup2(null, 0) < 0) Fail("cannot open /dev/null", "");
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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteInput(data, size);
  ResetGlobals();
#ifdef FUZZ_EXTRACT
  zt::RemoveTree(OutDir);
  zt::MakeDirs(OutDir);
  std::vector<std::string> words{ArchivePath, "-overwrite=all", "-directories", "-password=pw", OutDir + "/"};
#else
  std::vector<std::string> words{ArchivePath, "-test", "-overwrite=all", "-password=pw"};
#endif
  int status = RunProgram(words);
  if (!KnownStatus(status)) Fail("unknown exit status ", std::to_string(status));
#ifdef FUZZ_EXTRACT
  CheckNothingBeside();
  zt::RemoveTree(OutDir);
#endif
  return 0;
}
