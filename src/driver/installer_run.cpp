// Running an installer's command: a child process started from the
// extraction directory, with its words passed as they are (no shell unless
// the builder asked for one). While it runs, the terminal's interrupt and quit
// keys reach it (it shares the terminal's process group) and the installer
// only waits; a hang-up or termination sent to the installer is passed on.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/installerblock.h"
#include "console/escape.h"
#include "console/output.h"
#include "driver/installer.h"

namespace installer {
namespace {

volatile sig_atomic_t childPid = 0;

extern "C" void PassOn(int sig) {
  if (childPid > 0) kill(static_cast<pid_t>(childPid), sig);
}

constexpr int kWaitSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP};

// The installer's dispositions while the child runs, and the saved ones.
struct Dispositions {
  struct sigaction saved[sizeof kWaitSignals / sizeof kWaitSignals[0]];

  void WhileWaiting() {
    for (size_t i = 0; i < sizeof kWaitSignals / sizeof kWaitSignals[0]; ++i) {
      struct sigaction sa {};
      sigemptyset(&sa.sa_mask);
      const int sig = kWaitSignals[i];
      // The keys reach the child from the terminal itself; a stop stops both.
      sa.sa_handler = sig == SIGINT || sig == SIGQUIT ? SIG_IGN : sig == SIGTSTP ? SIG_DFL : PassOn;
      sigaction(sig, &sa, &saved[i]);
    }
  }
  void Restore() {
    for (size_t i = 0; i < sizeof kWaitSignals / sizeof kWaitSignals[0]; ++i)
      sigaction(kWaitSignals[i], &saved[i], nullptr);
  }
};

// In the child, before exec: every signal as a new program expects it.
void DefaultSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : kWaitSignals) sigaction(sig, &dfl, nullptr);
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void ChildFails(int reportFd, int code) {
  ssize_t ignored = write(reportFd, &code, sizeof code);
  (void)ignored;
  _exit(127);
}

}  // namespace

int RunCommand(const Config& config, const std::vector<std::string>& extra, const std::string& dir,
               const std::string& archive) {
  std::vector<std::string> words;
  if (config.shell) {
    // sh -c TEXT NAME ARGS...: the arguments are "$@", NAME is "$0".
    words = {"/bin/sh", "-c", config.command.front(), archive};
  } else {
    words = config.command;
  }
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  setenv("VUSFX_DIR", dir.c_str(), 1);
  setenv("VUSFX_ARCHIVE", archive.c_str(), 1);
  // The command writes to the same standard output and error: whatever
  // this run wrote comes first.
  PrtDrain();
  std::fflush(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "VUSFX: cannot run %s: %s\n", ShownName(words.front()).c_str(), std::strerror(errno));
    return INSTALLER_CANNOT_RUN;
  }
  Dispositions d;
  d.WhileWaiting();
  // A hang-up or termination that comes before the child's id is recorded
  // would reach no one: they wait, blocked, until it is, and are passed on
  // then. The child starts with every signal unblocked (DefaultSignals).
  sigset_t passed, before;
  sigemptyset(&passed);
  sigaddset(&passed, SIGHUP);
  sigaddset(&passed, SIGTERM);
  sigprocmask(SIG_BLOCK, &passed, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    DefaultSignals();
    if (chdir(dir.c_str()) != 0) ChildFails(report[1], errno);
    execvp(argv[0], argv.data());
    ChildFails(report[1], errno);
  }
  close(report[1]);
  int startError = 0;
  if (pid < 0) {
    startError = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
  } else {
    childPid = pid;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int code = 0;
    ssize_t got;
    do got = read(report[0], &code, sizeof code);
    while (got < 0 && errno == EINTR);
    if (got == sizeof code) startError = code;
  }
  close(report[0]);
  int status = 0;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  childPid = 0;
  d.Restore();
  if (startError != 0) {
    std::fprintf(stderr, "VUSFX: cannot run %s in %s: %s\n", ShownName(words.front()).c_str(), ShownName(dir).c_str(),
                 std::strerror(startError));
    return INSTALLER_CANNOT_RUN;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return INSTALLER_CANNOT_RUN;
}

}  // namespace installer
