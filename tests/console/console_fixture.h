// Shared pieces of the console tests: captured standard output and error,
// a scripted key source, and exits turned into exceptions.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/input.h"
#include "console/messages.h"
#include "console/output.h"
#include "console/sysconsole.h"
#include "driver/driver.h"
#include "options/options.h"
#include "support/exit_trap.h"

namespace ct {

inline std::string& Out() {
  static std::string s;
  return s;
}
inline std::string& Err() {
  static std::string s;
  return s;
}

using zt::Exited;

// Keys from a script; KEY_EOF once it runs out.
class ScriptedKeys : public Input {
 public:
  explicit ScriptedKeys(std::string keys, bool person = true) : keys_(std::move(keys)), person_(person) {}
  int Interactive() override { return person_; }
  int GetKey() override {
    Flush();
    ++asked_;
    if (pos_ >= keys_.size()) return KEY_EOF;
    return static_cast<unsigned char>(keys_[pos_++]);
  }
  size_t Used() const { return pos_; }
  int Asked() const { return asked_; }

 private:
  std::string keys_;
  bool person_;
  size_t pos_ = 0;
  int asked_ = 0;
};

// Every test starts with an empty line buffer, paging off, default options,
// and output captured.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Out().clear();
    Err().clear();
    PrtSetSink([](const char* p, unsigned n) { Out().append(p, n); });
    PrtSetErrSink([](const char* p, unsigned n) { Err().append(p, n); });
    SetExitHandler(&zt::ThrowExit);
    PrtInit();
    SetMore(0);
    savedInput_ = InputClass;
    Option.Silent = 0;
    Option.PageLines = 0;
    Option.PauseOnWarning = 0;
    ExitCode = 0;
  }
  void TearDown() override {
    Flush();
    SetMore(0);
    PrtInit();
    InputClass = savedInput_;
    Option.Silent = 0;
    Option.PageLines = 0;
    Option.PauseOnWarning = 0;
    ExitCode = 0;
    sysRestoreConsole();
    SetExitHandler(nullptr);
    PrtSetSink(nullptr);
    PrtSetErrSink(nullptr);
  }
  // Runs f, which must end the run; returns the exit status.
  template <typename F>
  int ExitStatusOf(F f) {
    try {
      f();
    } catch (const Exited& e) {
      return e.status;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
  }

  Input* savedInput_ = nullptr;
};

inline size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace ct
