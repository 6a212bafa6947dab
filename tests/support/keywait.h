// Waiting until a program under test sits in a read of its standard input.
// A prompt discards pending input just before it reads a key, so a key sent
// while the program is still printing or switching the terminal can be lost;
// a test that types sends each key once the program is waiting for it.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zt {

// True once /proc/<pid>/syscall shows the process blocked in read(0, ...).
// Where that file cannot be read, waits a moment and returns true.
inline bool WaitForKeyRead(pid_t pid, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return true;
    }
    std::istringstream fields(line);
    long number = -1;
    std::string fd;
    fields >> number >> fd;
    if (number == SYS_read && fd == "0x0") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace zt
