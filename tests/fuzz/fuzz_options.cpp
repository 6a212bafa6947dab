// The option parser and its handlers, fed a command line and list files.
//
// The input is a command line, then up to two list-file bodies, each part
// after a byte 0x01:
//
//   WORD \n WORD \n ... [ 0x01 BODY-OF-a.lst [ 0x01 BODY-OF-b.lst ] ]
//
// The words follow the program's name, which is a small sample archive; the
// list files are written to the program's current directory, so a word "@a.lst" or an
// option "-include=@b.lst" (in either place) reaches them, and a missing one
// is as missing as a user's. After the walk, commands that write nothing
// (test, console, help, version) run to the end, so the list files named by
// INCLUDE and EXCLUDE are read a second time as the archive loop does.
//
// What must hold: a status the program defines, nothing written, and no
// memory error, undefined behaviour or leak, whichever way the run ends.
//
// Inputs in which a list file is named by a path with a slash are skipped:
// the fuzzer must not read devices or /proc entries that never end.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/program_run.h"
#include "options/options.h"
#include "support/tempdir.h"

namespace {

zt::TempDir* Work = nullptr;
const char* const kListNames[] = {"a.lst", "b.lst"};

void RemoveWork() {
  delete Work;
  Work = nullptr;
}

[[noreturn]] void Fail(const char* what, const std::string& detail) { fuzzrun::Fail("fuzz_options", what, detail); }

// An '@' with a '/' after it in the same word or line.
bool NamesListByPath(const std::string& input) {
  bool at = false;
  for (char c : input) {
    if (c == '\n' || c == '\x01') at = false;
    if (c == '@') at = true;
    if (c == '/' && at) return true;
  }
  return false;
}

void WriteList(const char* name, const std::string& body) {
  const std::string path = Work->Path(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(body.data(), 1, body.size(), f) != body.size()) Fail("cannot write ", path);
  std::fclose(f);
}

bool WritesNothing() {
  return Option.Command == CMD_TEST || Option.Command == CMD_CONSOLE || Option.Command == CMD_HELP ||
         Option.Command == CMD_VERSION;
}

// Only the list files this input gave may be in the work folder.
void CheckNothingWritten(size_t lists) {
  DIR* d = opendir(Work->path().c_str());
  if (d == nullptr) Fail("cannot list the work folder", "");
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if ((lists > 0 && name == kListNames[0]) || (lists > 1 && name == kListNames[1])) continue;
    closedir(d);
    Fail("written: ", name);
  }
  closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Work = new zt::TempDir;
  std::atexit(RemoveWork);
  fuzzrun::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (NamesListByPath(input)) return 0;

  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    size_t end = input.find('\x01', at);
    if (end == std::string::npos || parts.size() == 2) {
      parts.push_back(input.substr(at));
      break;
    }
    parts.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  const size_t lists = parts.size() - 1;
  for (size_t i = 0; i < 2; ++i) {
    if (i < lists)
      WriteList(kListNames[i], parts[i + 1]);
    else
      unlink(Work->Path(kListNames[i]).c_str());
  }

  std::vector<std::string> words{FUZZ_SAMPLE_ARCHIVE};
  const std::string& line = parts[0];
  for (size_t at = 0; !line.empty() && at <= line.size();) {
    size_t end = line.find('\n', at);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }

  int status = fuzzrun::Run(words, Work->path(), &WritesNothing);
  if (!fuzzrun::KnownStatus(status)) Fail("unknown exit status ", std::to_string(status));
  CheckNothingWritten(lists);
  return 0;
}
