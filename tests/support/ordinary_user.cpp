/*
 * Runs test code or a program in a forked child that first gives up root, and reports the child's
 * result back to the parent. AsOrdinaryUser returns the body's own exit code, while
 * RunAsOrdinaryUser sends the child's whole RunResult through a pipe and parses it in the parent.
 * Both use GiveUpRoot in the child and WaitFor in the parent.
 */
#include "support/ordinary_user.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zt {

namespace {

// Groups, then group ID, then user ID: once the user ID is nobody, the process may no longer
// change its groups. A caller that is not root is left as it is. The final check confirms that the
// switch took effect.
bool GiveUpRoot(const std::vector<gid_t>& groups) {
  if (geteuid() != 0) return true;
  if (setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) != 0) return false;
  if (setresgid(kNogroup, kNogroup, kNogroup) != 0) return false;
  if (setresuid(kNobody, kNobody, kNobody) != 0) return false;
  return geteuid() == kNobody;
}

// Maps the child's end to one number: its exit code, 128 plus the signal, or 200 for anything
// else.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 200;
}

}  // namespace

int AsOrdinaryUser(const std::function<int()>& body, const std::vector<gid_t>& groups) {
  // Flushing before fork keeps output buffered in the parent from being written a second time by
  // the child.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return 200;
  if (pid == 0) {
    if (!GiveUpRoot(groups)) _exit(kCouldNotDropRoot);
    int result = body();
    std::fflush(nullptr);
    // Clamping to 0..99 keeps a body's result from being mistaken for kCouldNotDropRoot or a
    // signal code.
    _exit(result < 0 || result > 99 ? 99 : result);
  }
  return WaitFor(pid);
}

RunResult RunAsOrdinaryUser(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd,
                            int timeoutMs, const std::vector<gid_t>& groups) {
  // The child's result travels back through a pipe: status line, then the
  // two outputs with their lengths.
  int fds[2];
  RunResult failed;
  if (pipe(fds) != 0) return failed;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return failed;
  if (pid == 0) {
    close(fds[0]);
    RunResult r;
    if (!GiveUpRoot(groups)) {
      r.status = kCouldNotDropRoot;
      r.err = "could not give up root\n";
    } else {
      r = Run(path, argv, cwd, timeoutMs);
    }
    // For example, status 0, not timed out, "hi" on stdout and nothing on stderr gives "0 0 2
    // 0\nhi".
    std::string msg = std::to_string(r.status) + " " + std::to_string(r.timedOut ? 1 : 0) + " " +
                      std::to_string(r.out.size()) + " " + std::to_string(r.err.size()) + "\n" + r.out + r.err;
    size_t done = 0;
    while (done < msg.size()) {
      ssize_t n = write(fds[1], msg.data() + done, msg.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string all;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      all.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  WaitFor(pid);
  RunResult r;
  int timedOut = 0;
  size_t outLen = 0, errLen = 0;
  size_t eol = all.find('\n');
  // A missing header, a header that does not parse, or a length that disagrees with the bytes
  // received all yield the default RunResult.
  if (eol == std::string::npos ||
      std::sscanf(all.c_str(), "%d %d %zu %zu", &r.status, &timedOut, &outLen, &errLen) != 4 ||
      all.size() != eol + 1 + outLen + errLen)
    return failed;
  r.timedOut = timedOut != 0;
  r.out = all.substr(eol + 1, outLen);
  r.err = all.substr(eol + 1 + outLen);
  return r;
}

std::string ReachableCopy(const TempDir& dir, const std::string& program, const std::string& rel) {
  chmod(dir.path().c_str(), 0755);
  std::string copy = dir.Write(rel, ReadFile(program), 0755);
  // Opens each directory on the way to the copy, for example dir/bin when rel is "bin/prog".
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
    chmod(dir.Path(rel.substr(0, slash)).c_str(), 0755);
  return copy;
}

}  // namespace zt
