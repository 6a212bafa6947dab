// Shared pieces of the tests of decoding in threads: every run is repeated
// with VUSFX_THREADS=1, the program's one thread, as the reference, and with
// more threads, and the runs must not differ.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ci.h"

namespace threads {

// The thread counts each run is repeated with after the reference run on one
// thread; "" leaves the variable unset: the default count.
inline const char* const kMoreThreads[] = {"2", "4", ""};

// The environment of a run with `count` threads ("" removes the variable).
inline std::vector<std::string> ThreadsEnv(const std::string& count) {
  return {count.empty() ? std::string("VUSFX_THREADS") : "VUSFX_THREADS=" + count};
}

inline std::string CountName(const std::string& count) {
  return count.empty() ? "default count" : "VUSFX_THREADS=" + count;
}

// A text of `size` bytes that deflate shrinks a lot but not to nothing.
inline std::string Lines(const std::string& tag, size_t size) {
  std::string s;
  s.reserve(size + 64);
  for (size_t i = 0; s.size() < size; ++i) s += tag + " line " + std::to_string(i % 4099) + "\n";
  s.resize(size);
  return s;
}

}  // namespace threads

// Skips on a developer's machine, fails where every tool is promised.
#define THREADS_REQUIRE_OR_SKIP(cond, what)      \
  do {                                           \
    if (!(cond)) {                               \
      if (zt::ToolsRequired()) FAIL() << (what); \
      GTEST_SKIP() << (what);                    \
    }                                            \
  } while (0)
