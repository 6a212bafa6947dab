// Running the whole program in-process, many times in one fuzzing process.
//
// Every way out of the program goes through ExitZip; here it throws, so a run
// ends back in the fuzzer. The globals are put back to their start-up state
// before each run, standard input is /dev/null (prompts meet the end of input)
// and the program's output is discarded unless FUZZ_VERBOSE is set.
#pragma once

#include <string>
#include <vector>

namespace fuzzrun {

// Once per process, before the first run.
void Start();

// The program walks `words` as its command line (the first names the program,
// that is the archive) and, when `proceed` is null or says yes after the walk,
// runs the command, all in the current directory `dir`. The fuzzer's own
// current directory is back in place afterwards: it reads corpora and writes
// findings by relative names. The result is the status the program ended with.
int Run(std::vector<std::string>& words, const std::string& dir, bool (*proceed)() = nullptr);

// The statuses the program defines.
bool KnownStatus(int status);

// Reports a broken property and aborts, so the fuzzer keeps the input.
[[noreturn]] void Fail(const char* target, const char* what, const std::string& detail);

}  // namespace fuzzrun
