/*
 * Runs a program as a child with piped standard input, output and error, and collects both outputs
 * until they close, while a deadline and a resident-memory limit can kill the child's whole
 * session. Run, RunMerged and Sh all go through RunWith. RunWith resolves the path, builds the
 * spawn file actions and attributes, spawns, polls the pipes in a single loop, then reaps the
 * child and turns its wait status into an exit code. HaveTool and Describe build on Sh and
 * RunResult for tests' checks and failure messages.
 */
#include "runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "ci.h"

// The caller's environment, which MergedEnv copies as the base of the child's environment.
extern char** environ;

namespace zt {
namespace {

using Clock = std::chrono::steady_clock;

// The entries of `extra` are applied in order, so a later entry for the same name wins. "LANG=C"
// replaces any inherited LANG entry, and a bare "LANG" only removes it.
std::vector<std::string> MergedEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& kv : extra) {
    std::string key = kv.substr(0, kv.find('='));
    // The match includes the '=' so that removing "PATH" leaves an entry such as "PATHEXT=..."
    // alone.
    std::erase_if(env, [&](const std::string& s) { return s.compare(0, key.size() + 1, key + "=") == 0; });
    if (kv.find('=') != std::string::npos) env.push_back(kv);
  }
  return env;
}

// The pointers point into `v`'s strings, so `v` must outlive the result and stay unchanged. The
// trailing nullptr ends the list, as posix_spawn expects.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The resident set of `pid` in KiB (0 when it cannot be read).
long ResidentKb(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  // The second field of statm is the resident page count. With 4096-byte pages, 1000 resident
  // pages give 1000 * 4 = 4000 KiB.
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The posix_spawn family returns an error number instead of setting errno, so `rc` itself is
// passed to strerror.
void Check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

}  // namespace

// Each single quote closes the quoted string, adds an escaped quote and reopens it, so it's
// becomes 'it'\''s'.
std::string ShQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

namespace {

RunResult RunWith(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd, int timeoutMs,
                  const std::string& stdinData, const std::vector<std::string>& extraEnv, bool merged) {
  // The child's chdir happens before the exec, so a relative path would otherwise be looked up
  // inside `cwd`. It is made absolute against the caller's directory first.
  std::string exe = path;
  if (!exe.empty() && exe[0] != '/') {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) exe = std::string(buf) + "/" + exe;
  }

  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2'd copies on descriptors 0 to
  // 2 don't carry the flag. A stdin pipe exists only when there is data to feed.
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (!stdinData.empty() && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");

  posix_spawn_file_actions_t fa;
  Check(posix_spawn_file_actions_init(&fa), "file_actions_init");
  if (inPipe[0] >= 0)
    Check(posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0), "adddup2");
  else
    Check(posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0), "addopen");
  Check(posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1), "adddup2");
  Check(posix_spawn_file_actions_adddup2(&fa, merged ? outPipe[1] : errPipe[1], 2), "adddup2");
  if (!cwd.empty()) Check(posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str()), "addchdir");

  // A new session leaves the child without a controlling terminal, so nothing
  // it does can reach the tester's terminal, and the whole group can be killed.
  // SIGPIPE is ignored in this process (see below) and must not stay ignored
  // in the child.
  posix_spawnattr_t attr;
  Check(posix_spawnattr_init(&attr), "spawnattr_init");
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  Check(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
        "spawnattr_setflags");

  // With an empty argv the resolved executable path becomes argv[0].
  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back(exe);
  std::vector<std::string> env = MergedEnv(extraEnv);
  std::vector<char*> cargs = CStrings(args), cenv = CStrings(env);

  // Writing to the stdin pipe after the child has exited then fails with EPIPE instead of killing
  // the test process.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent's write ends must be closed, or the reads would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (inPipe[0] >= 0) close(inPipe[0]);

  RunResult result;
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    if (inPipe[1] >= 0) close(inPipe[1]);
    // 127 mirrors a shell's status for a command that could not be run. The reason goes into
    // `err`.
    result.status = 127;
    result.err = "spawn " + exe + ": " + std::strerror(rc);
    return result;
  }

  // Non-blocking, so a large stdin write cannot stall the loop while the child waits for its full
  // output pipes to be drained.
  if (inPipe[1] >= 0) fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  size_t inDone = 0;
  // Slots 0 and 1 read stdout and stderr, slot 2 writes stdin, and -1 marks a closed slot. Only
  // the two output slots keep the loop running.
  int fds[3] = {outPipe[0], errPipe[0], inPipe[1]};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto drainUntil = deadline;  // moved on when the child is killed
  bool killed = false;
  auto killAll = [&] {
    if (!killed) {
      // POSIX_SPAWN_SETSID made the child a group leader, so -pid reaches every process it started
      // in that group.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      killed = true;
      result.timedOut = true;
      // Let the pipes drain for a moment; a stray process may hold them open.
      drainUntil = Clock::now() + std::chrono::seconds(2);
    }
  };

  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[3];
    int n = 0;
    int which[3];
    for (int i = 0; i < 3; ++i) {
      if (fds[i] < 0) continue;
      p[n].fd = fds[i];
      p[n].events = i < 2 ? POLLIN : POLLOUT;
      p[n].revents = 0;
      which[n++] = i;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drainUntil - Clock::now()).count();
    // At the deadline the child is killed first. The loop ends only once the extra two-second
    // drain window has also passed.
    if (left <= 0) {
      if (killed) break;
      killAll();
      continue;
    }
    // An over-memory kill reports overMemory instead of timedOut, although killAll set timedOut.
    if (!killed && ResidentKb(pid) > kRunMemoryLimitKb) {
      killAll();
      result.timedOut = false;
      result.overMemory = true;
      continue;
    }
    // Waits at most 100 ms so the deadline and the memory limit are checked again regularly.
    int pr = poll(p, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left, 100)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    for (int k = 0; k < n; ++k) {
      int i = which[k];
      if (!p[k].revents) continue;
      if (i < 2) {
        ssize_t got = read(fds[i], buf, sizeof buf);
        if (got > 0) {
          sinks[i]->append(buf, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          close(fds[i]);
          fds[i] = -1;
        }
      } else {
        ssize_t put =
            (p[k].revents & POLLOUT) ? write(fds[2], stdinData.data() + inDone, stdinData.size() - inDone) : -1;
        if (put > 0) inDone += static_cast<size_t>(put);
        // The stdin pipe is closed once all data has gone or when a write fails for good, so the
        // child sees end of input.
        if (inDone == stdinData.size() || (put < 0 && errno != EAGAIN && errno != EINTR)) {
          close(fds[2]);
          fds[2] = -1;
        }
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);

  int wstatus = 0;
  for (;;) {
    // Once the child has been killed, the wait blocks. Otherwise it polls, because the outputs can
    // close while the child still runs.
    pid_t w = waitpid(pid, &wstatus, killed ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (w == 0) {
      // Output closed but the child lingers: wait until the deadline, then kill.
      if (Clock::now() >= deadline) {
        killAll();
      } else {
        usleep(2000);
      }
    }
  }
  // A signal death becomes 128 plus the signal number, so SIGKILL gives 137.
  if (WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result.status = 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace

RunResult Run(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd, int timeoutMs,
              const std::string& stdinData, const std::vector<std::string>& extraEnv) {
  return RunWith(path, argv, cwd, timeoutMs, stdinData, extraEnv, false);
}

RunResult RunMerged(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd,
                    int timeoutMs, const std::string& stdinData) {
  return RunWith(path, argv, cwd, timeoutMs, stdinData, {}, true);
}

RunResult Sh(const std::string& cmd, const std::string& cwd, int timeoutMs) {
  return Run("/bin/sh", {"sh", "-c", cmd}, cwd, timeoutMs);
}

bool HaveTool(const std::string& name) {
  // `command -v` is the shell's own lookup through PATH. The quoting keeps an odd name a single
  // word.
  const bool have = Sh("command -v " + ShQuote(name) + " >/dev/null 2>&1").status == 0;
  // Where every tool is promised (.ci/run installs them), a missing one fails
  // the test that asked, whatever it does next (skip, or leave a part out).
  if (!have && ToolsRequired()) ADD_FAILURE() << name << " is required here (VUSFX_REQUIRE_TOOLS or CI) but missing";
  return have;
}

std::string Describe(const RunResult& r) {
  return "status " + std::to_string(r.status) + (r.timedOut ? " (timed out)" : "") +
         (r.overMemory ? " (killed: over the memory limit)" : "") + "\n--- stdout ---\n" + r.out +
         "\n--- stderr ---\n" + r.err;
}

}  // namespace zt
