/*
 * Drives a program on a pseudo-terminal so that tests can read its screen output and type into it.
 * Start forks it with forkpty and must come first. Pump appends whatever the master side has to
 * out_, and the other readers build on it. WaitFor searches out_ from mark_ onward, so successive
 * waits find successive texts. Wait reaps the child, keeps draining output, and converts its end
 * into an exit code. The destructor kills a child that is still running.
 */
#include "support/pty.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace zt {
namespace {
using Clock = std::chrono::steady_clock;

// Remaining time to the deadline in milliseconds, never negative, so it can be passed straight to
// poll.
int MsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}
}  // namespace

// Killing and then reaping with a blocking wait leaves no zombie behind.
PtySession::~PtySession() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
}

bool PtySession::Start(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd,
                       unsigned short rows, unsigned short cols, const std::vector<std::string>& env) {
  // Each session runs at most one program; a second Start is refused.
  if (pid_ > 0) return false;
  // Everything the child needs is prepared before fork: only async-signal-safe
  // calls may follow it.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The entries given replace inherited ones of the same name (getenv takes
  // the first it finds, so appending would leave an inherited TMPDIR in force).
  std::vector<std::string> given = env;
  // Appended to the given entries, so it replaces any inherited TERM as well.
  given.emplace_back("TERM=dumb");
  // Compares the name part including '=', so "TMPDIR=/a" matches the given "TMPDIR=/b" but not
  // "TMPDIRX=/b".
  auto named = [](const std::string& entry, const std::string& other) {
    const size_t eq = other.find('=');
    return entry.compare(0, eq + 1, other, 0, eq + 1) == 0;
  };
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& g : given) replaced = replaced || named(entry, g);
    if (!replaced) envStore.push_back(entry);
  }
  for (const auto& e : given) envStore.push_back(e);
  std::vector<char*> envp;
  // The pointers point into envStore, which must stay alive until execve.
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return false;
  if (pid == 0) {
    // 126 means the directory could not be entered and 127 means the program could not be
    // executed.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(path.c_str(), args.data(), envp.data());
    _exit(127);
  }
  // The old output and search mark are cleared, so WaitFor only sees this program's output.
  master_ = master;
  pid_ = pid;
  exited_ = false;
  eof_ = false;
  out_.clear();
  mark_ = 0;
  return true;
}

// Returns true when data arrived, when the wait timed out, or when it was interrupted. It returns
// false only at end of terminal or on a poll failure, which tells callers that nothing more will
// come.
bool PtySession::Pump(int timeoutMs) {
  if (master_ < 0 || eof_) return false;
  struct pollfd p {};
  p.fd = master_;
  p.events = POLLIN;
  int r = poll(&p, 1, timeoutMs);
  if (r < 0) return errno == EINTR;
  if (r == 0) return true;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) {
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // EIO: every holder of the terminal side is gone.
  eof_ = true;
  return false;
}

// Records the wait status only when this child is actually collected; with WNOHANG a still-running
// child leaves exited_ false.
void PtySession::Reap(bool block) {
  if (pid_ <= 0 || exited_) return;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exited_ = true;
    status_ = st;
  }
}

// Reads in slices of at most 50 ms so that each new chunk of output is searched as soon as it
// arrives. When the terminal closes, one final search covers the last output read.
bool PtySession::WaitFor(const std::string& text, int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t at = out_.find(text, mark_);
    if (at != std::string::npos) {
      mark_ = at + text.size();
      return true;
    }
    int left = MsLeft(end);
    if (left == 0) return false;
    if (!Pump(left < 50 ? left : 50)) {
      // The program closed the terminal: nothing more will come.
      at = out_.find(text, mark_);
      if (at == std::string::npos) return false;
      mark_ = at + text.size();
      return true;
    }
  }
}

// Resets the mark so that text already matched earlier can be found again.
bool PtySession::WaitForAnywhere(const std::string& text, int timeoutMs) {
  mark_ = 0;
  return WaitFor(text, timeoutMs);
}

// Loops over partial writes until every byte has been written.
void PtySession::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && master_ >= 0) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ADD_FAILURE() << "write to pty failed: " << strerror(errno);
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void PtySession::Signal(int sig) {
  if (pid_ > 0 && !exited_) kill(pid_, sig);
}

void PtySession::SetWindowSize(unsigned short rows, unsigned short cols) {
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
}

// Reads only what is already available, without waiting, and stops at the first empty poll.
const std::string& PtySession::Output() {
  while (Pump(0) && !eof_) {
    struct pollfd p {};
    p.fd = master_;
    p.events = POLLIN;
    if (poll(&p, 1, 0) <= 0) break;
  }
  return out_;
}

// Turns each CRLF the terminal produces into LF; a lone CR is kept.
std::string PtySession::Text() {
  std::string s = Output();
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    r += s[i];
  }
  return r;
}

// A program still running at the deadline fails the test, is killed, and gives -1.
int PtySession::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!exited_) {
    Reap(false);
    if (exited_) break;
    int left = MsLeft(end);
    if (left == 0) {
      ADD_FAILURE() << "program did not end within " << timeoutMs << " ms; output so far:\n" << out_;
      kill(pid_, SIGKILL);
      Reap(true);
      return -1;
    }
    // Keep reading so that a program blocked on a full terminal can go on.
    if (!Pump(left < 20 ? left : 20)) usleep(5000);
  }
  // Collect what is still queued on the master side.
  while (Pump(20) && !eof_) {
    struct pollfd p {};
    p.fd = master_;
    p.events = POLLIN;
    if (poll(&p, 1, 20) <= 0) break;
  }
  // Same coding as AsOrdinaryUser: the exit code, or 128 plus the signal.
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

// Reads the terminal modes the program has set on its side of the pty.
bool PtySession::GetAttr(struct termios* t) const { return master_ >= 0 && tcgetattr(master_, t) == 0; }

}  // namespace zt
