/*
 * Returns the thread count a run may use: a whole-number VUSFX_THREADS value of at least 1 if set,
 * else the affinity mask's processor count, capped at kMaxCores.
 */
#include "system/cores.h"

#include <sched.h>

#include <cstdlib>

unsigned sysUsableCores() {
  if (const char* v = std::getenv(kThreadsVariable); v != nullptr && *v != 0) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    // Trailing text such as "4x", or a value of 0, makes the variable be ignored and the affinity
    // mask used; "100" is cut to 64.
    if (*end == 0 && n >= 1) return n < kMaxCores ? static_cast<unsigned>(n) : kMaxCores;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  // When the mask cannot be read, the run stays on one thread.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  if (n < 1) return 1;
  return static_cast<unsigned>(n) < kMaxCores ? static_cast<unsigned>(n) : kMaxCores;
}
