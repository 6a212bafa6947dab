// In-process fixture for the archive object: fatal paths end through ExitZip,
// which is turned into an exception carrying the status.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/zipfile.h"
#include "console/output.h"
#include "driver/driver.h"
#include "options/options.h"
#include "support/exit_trap.h"
#include "support/zipwriter.h"
#include "system/records.h"

namespace archive_test {

using zt::Exited;
using zt::ThrowExit;

// Archive errors end with their number + 149, other errors with their number.
constexpr int ZipStatus(int number) { return number + 149; }

inline std::string& Captured() {
  static std::string text;
  return text;
}
inline void CaptureSink(const char* bytes, unsigned n) { Captured().append(bytes, n); }

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetExitHandler(&ThrowExit);
    Option.SetDefaultConfig();
    Option.Silent = 0;
    ZipFile = new UxVuZipFile;
    Captured().clear();
    PrtSetSink(&CaptureSink);
    PrtSetErrSink(&CaptureSink);
  }
  void TearDown() override {
    Flush();
    PrtSetSink(nullptr);
    PrtSetErrSink(nullptr);
    delete ZipFile;
    ZipFile = nullptr;
    Option.SetDefaultConfig();
    SetExitHandler(nullptr);
  }

  // Writes the bytes as a file and opens it as the archive.
  void Open(const std::string& bytes, const std::string& name = "a.zip") {
    std::string path = dir.Write(name, bytes);
    ZipFile->AbortZip();  // a new search, not the continuation of the last one
    ZipFile->SetName(path.c_str());
    ASSERT_EQ(ZipFile->OpenZip(), 1);
  }
  // Opens and loads the directory; the exit status when that ends the run, else -1.
  int Load(const std::string& bytes) {
    Open(bytes);
    return Status([&] { ZipFile->ReadZipDir(); });
  }
  template <class F>
  static int Status(F f) {
    try {
      f();
    } catch (const Exited& e) {
      Flush();
      return e.status;
    }
    return -1;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < ZipFile->uEntries; ++i)
      out.emplace_back(ZipFile->ppCentral[i]->Name(), ZipFile->ppCentral[i]->name_length);
    return out;
  }

  zt::TempDir dir;
};

// Position of the last end-of-central-directory signature.
inline size_t EndPos(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }
inline uint32_t Field32(const std::string& s, size_t at) { return GetLE32(s.data() + at); }
inline void Put16(std::string& s, size_t at, uint32_t v) { s.replace(at, 2, zt::Le16(v)); }
inline void Put32(std::string& s, size_t at, uint32_t v) { s.replace(at, 4, zt::Le32(v)); }

}  // namespace archive_test
