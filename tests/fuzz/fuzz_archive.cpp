// The whole program, in-process, on arbitrary bytes as its archive: the
// input is written to a file and the program runs as if started by that
// file's path, testing every entry (fuzz_archive) or extracting them all into
// a fresh directory (fuzz_extract, built from this file with FUZZ_EXTRACT).
// Encrypted entries get the password the seeds use ("pw").
//
// What must hold for every input: the run ends with a status the program
// defines, nothing is created beside the output directory, and (under the
// sanitizers) no memory error, undefined behaviour or leak.
//
// The output directory sits kLevels folders deep, and each folder on the way
// may hold only the next one, so a name that climbs out ("../x", "a/../../b",
// "./../x", up to kLevels steps) is caught in whichever folder it lands.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/program_run.h"
#include "support/tempdir.h"

namespace {

constexpr int kLevels = 8;

zt::TempDir* Work = nullptr;
std::string ArchivePath;
std::string OutDir;
std::vector<std::string> Levels;  // the work folder, then each folder down to the output directory

void RemoveWork() {
  delete Work;
  Work = nullptr;
}

[[noreturn]] void Fail(const char* what, const std::string& detail) { fuzzrun::Fail("fuzz_archive", what, detail); }

void WriteInput(const uint8_t* data, size_t size) {
  int fd = open(ArchivePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot write ", ArchivePath);
  size_t done = 0;
  while (done < size) {
    ssize_t w = write(fd, data + done, size - done);
    if (w <= 0) Fail("cannot write ", ArchivePath);
    done += static_cast<size_t>(w);
  }
  close(fd);
}

// Each folder above the output directory holds exactly what was put there.
// (The names are read one by one: an extracted name may hold a line end.)
void CheckNothingBeside() {
  for (size_t i = 0; i < Levels.size(); ++i) {
    const std::string expected = i + 1 < Levels.size() ? "l" : "out";
    DIR* d = opendir(Levels[i].c_str());
    if (d == nullptr) Fail("cannot list ", Levels[i]);
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || name == expected || (i == 0 && name == "a.zip")) continue;
      closedir(d);
      Fail("created outside the output directory: ", Levels[i] + "/" + name);
    }
    closedir(d);
  }
  struct stat st {};
  if (lstat(ArchivePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Fail("the archive was replaced", "");
  for (const std::string& dir : Levels)
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail("a folder above the output was replaced: ", dir);
  if (lstat(OutDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail("the output directory was replaced", "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Work = new zt::TempDir;
  std::atexit(RemoveWork);
  ArchivePath = Work->Path("a.zip");
  std::string dir = Work->path();
  for (int i = 0; i < kLevels; ++i) {
    Levels.push_back(dir);
    dir += "/l";
  }
  OutDir = Levels.back() + "/out";
  zt::MakeDirs(OutDir);
  fuzzrun::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteInput(data, size);
#ifdef FUZZ_EXTRACT
  zt::RemoveTree(OutDir);
  zt::MakeDirs(OutDir);
  std::vector<std::string> words{ArchivePath, "-overwrite=all", "-directories", "-password=pw", OutDir + "/"};
#else
  std::vector<std::string> words{ArchivePath, "-test", "-overwrite=all", "-password=pw"};
#endif
  // Names the program resolves against its current directory land in a
  // checked folder too.
  int status = fuzzrun::Run(words, Levels.back());
  if (!fuzzrun::KnownStatus(status)) Fail("unknown exit status ", std::to_string(status));
  CheckNothingBeside();
#ifndef FUZZ_EXTRACT
  DIR* d = opendir(OutDir.c_str());
  while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name != "." && name != "..") {
      closedir(d);
      Fail("testing wrote into the output directory: ", name);
    }
  }
  if (d != nullptr) closedir(d);
#else
  zt::RemoveTree(OutDir);
#endif
  return 0;
}
