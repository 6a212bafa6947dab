// Running part of a test as an ordinary user. Tests run as root in CI, where
// permissions never stop anything; the checks that rest on permissions run in
// a child process that has given up root (user and group nobody), and run the
// same way when the test is started by an ordinary user already.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/runner.h"
#include "support/tempdir.h"

namespace zt {

// The one result that means the child could not give up root (and a test
// may skip): a crash in the body is 128 + signal and must fail the test.
inline constexpr int kCouldNotDropRoot = 100;

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Runs `body` in a forked child. When the caller is root the child first
// becomes nobody:nogroup with `groups` as its supplementary groups. Returns
// body's result (0 to 99), kCouldNotDropRoot when the child could not give up
// root, or how it ended another way (128 + signal, 200 otherwise).
int AsOrdinaryUser(const std::function<int()>& body, const std::vector<gid_t>& groups = {});

// Runs a program as AsOrdinaryUser does; its result as zt::Run reports it.
// The status is 100 when the child could not give up root.
RunResult RunAsOrdinaryUser(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd,
                            int timeoutMs = 20000, const std::vector<gid_t>& groups = {});

// A copy of `program` inside `dir` that an ordinary user can execute: the
// build tree may sit in a folder only root can enter. Opens `dir` to others.
std::string ReachableCopy(const TempDir& dir, const std::string& program, const std::string& rel = "bin/prog");

}  // namespace zt
