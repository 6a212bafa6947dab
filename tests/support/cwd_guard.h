// Runs a test body inside a directory and puts the old working directory
// back when the guard goes out of scope.
#pragma once
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace zt {

class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir) {
    EXPECT_NE(getcwd(old_, sizeof old_), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~CwdGuard() { EXPECT_EQ(chdir(old_), 0); }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  char old_[PATH_MAX];
};

}  // namespace zt
