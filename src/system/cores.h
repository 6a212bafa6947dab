// How many processors a run may keep busy.
#pragma once

// The processors this process may run on (its affinity mask, so `taskset`
// counts), or the number set in the environment variable VUSFX_THREADS when
// that is a whole number from 1 up: 1 keeps the run to its one thread.
// At least 1, at most kMaxCores.
unsigned sysUsableCores();

constexpr unsigned kMaxCores = 64;
constexpr const char* kThreadsVariable = "VUSFX_THREADS";
