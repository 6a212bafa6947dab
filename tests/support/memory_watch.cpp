// Every test binary is built with this file: a runaway in the code under test
// (a table sized by what an archive claims, a queue that never drains) ends
// the binary with a message at a few GiB, instead of growing until the
// kernel kills whatever it picks. Address space cannot be limited instead:
// the sanitizers reserve terabytes of it for their shadow memory.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr long kLimitKb = 4L * 1024 * 1024;

long ResidentKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

struct MemoryWatch {
  MemoryWatch() {
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long kb = ResidentKb();
        if (kb > kLimitKb) {
          std::fprintf(stderr, "test binary stopped: %ld KiB resident, over its limit of %ld KiB\n", kb, kLimitKb);
          std::abort();
        }
      }
    }).detach();
  }
};

const MemoryWatch watch;

}  // namespace
