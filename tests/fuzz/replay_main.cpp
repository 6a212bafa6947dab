// Runs a fuzz target over files when it is built without libFuzzer: every
// file named on the command line (a directory stands for the files in it) is
// handed to LLVMFuzzerTestOneInput once, so crashes found by a fuzzing build
// can be replayed, and the seeds checked, with any compiler.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

int RunFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "Running: %s (%zu bytes)\n", path.c_str(), bytes.size());
  // A copy of exactly the input's size, so reads past its end are caught as
  // they would be under libFuzzer.
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  return 0;
}

int RunPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "cannot find %s\n", path.c_str());
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) return RunFile(path);
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return 1;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  int failed = 0;
  for (const std::string& n : names) failed |= RunPath(path + "/" + n);
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  int failed = 0;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;  // libFuzzer flags are accepted and ignored
    failed |= RunPath(argv[i]);
    ++files;
  }
  if (files == 0) std::fprintf(stderr, "usage: %s FILE|DIR...\n", argv[0]);
  std::fprintf(stderr, failed ? "Some inputs could not be read\n" : "Done\n");
  return failed;
}
