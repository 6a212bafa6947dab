// Running the programs under test as a user would: a chosen argv[0], a
// working directory, captured stdout/stderr, and a timeout that kills.
#pragma once

#include <string>
#include <vector>

namespace zt {

struct RunResult {
  int status = -1;          // exit status, or 128+signal
  bool timedOut = false;    // killed after the timeout (status is then 128+SIGKILL)
  bool overMemory = false;  // killed for using more than kRunMemoryLimit (status 128+SIGKILL)
  std::string out, err;
};

// The whole of a run, for a failed expectation's message: status (and
// whether it timed out), then standard output and standard error.
std::string Describe(const RunResult& r);

// A run whose resident memory passes this is killed, so a runaway fails its
// test at once instead of taking the machine's memory (the sanitizers' own
// use is included: a sanitized run sits at a few hundred MiB).
constexpr long kRunMemoryLimitKb = 3L * 1024 * 1024;

// Executes `path` (a relative path is taken from the caller's cwd) with the
// given argument vector, argv[0] included and chosen freely. The child runs in
// `cwd` (when not empty), in a new session without a controlling terminal,
// with `stdinData` on standard input (or /dev/null when empty). `extraEnv`
// entries "NAME=value" are added or replace; a bare "NAME" removes it.
RunResult Run(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd = "",
              int timeoutMs = 20000, const std::string& stdinData = "", const std::vector<std::string>& extraEnv = {});

// The same with standard error going into standard output's pipe, as a shell's
// 2>&1 leaves them: `out` holds both in the order they were written, `err`
// stays empty.
RunResult RunMerged(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd = "",
                    int timeoutMs = 20000, const std::string& stdinData = "");

inline RunResult RunProgram(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd = "",
                            int timeoutMs = 20000, const std::string& stdinData = "",
                            const std::vector<std::string>& extraEnv = {}) {
  return Run(path, argv, cwd, timeoutMs, stdinData, extraEnv);
}

// /bin/sh -c `cmd`, for making fixtures with zip, 7zz, bsdtar or python3.
RunResult Sh(const std::string& cmd, const std::string& cwd = "", int timeoutMs = 60000);

// The tool is found through PATH. Where tools are required (ci.h), a
// missing one also records a failure of the running test.
bool HaveTool(const std::string& name);

// Quotes one word for /bin/sh.
std::string ShQuote(const std::string& word);

}  // namespace zt
