// Peak memory stays bounded whatever the entries: a decoder that runs ahead
// of the writer must hold a bounded amount, not an entry or an archive. The
// program measured is the product, the static stub (the sanitizers' shadow
// memory would swamp the figure), with the default thread count.
#include <sys/utsname.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.h"
#include "solid_writer.h"
#include "support/tempdir.h"
#include "threads_util.h"

namespace {

using threads::Lines;

constexpr long kLimitKiB = 16 * 1024;

std::string HostStub() {
  struct utsname u {};
  uname(&u);
  return std::string(VUSFX_STUB_DIR) + "/" + u.machine + "/vusfx";
}

struct Peak {
  zt::RunResult run;
  long maxRssKiB = -1;
};

// Runs the self-extracting file `sfx` with `args` in `cwd`, VUSFX_THREADS
// unset, under GNU time, which reports the peak resident size of that one
// program. (This process's own rusage would not do: a child's peak counts the
// image it was forked from, and this test process holds hundreds of MiB.)
Peak RunMeasured(const std::string& sfx, const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& report) {
  std::vector<std::string> argv{"time", "-f", "%M", "-o", report, sfx};
  argv.insert(argv.end(), args.begin(), args.end());
  Peak peak;
  peak.run = zt::Run("/usr/bin/time", argv, cwd, 60000, "", {"VUSFX_THREADS"});
  try {
    peak.maxRssKiB = std::stol(zt::ReadFile(report));
  } catch (const std::exception&) {
  }
  return peak;
}

class PeakMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(stub.c_str(), X_OK) != 0)
      GTEST_SKIP() << "the static stub is not built here (VUSFX_STATIC_STUB=OFF): nothing plain to measure";
    THREADS_REQUIRE_OR_SKIP(access("/usr/bin/time", X_OK) == 0, "GNU time (/usr/bin/time) is needed to measure");
  }

  // The archive behind the static stub, as mkvusfx would make it, then
  // -test and extraction into a fresh folder: each within the limit.
  void ExpectBounded(zt::Archive a, long limitKiB = kLimitKiB) {
    a.prefix = zt::ReadFile(stub);
    const std::string sfx = t.Write("archive.sfx", zt::BuildZip(a), 0755);
    a = zt::Archive();
    struct Run {
      const char* name;
      std::vector<std::string> args;
    } runs[] = {{"test", {"-test"}}, {"extract", {"-directories"}}};
    for (const Run& run : runs) {
      SCOPED_TRACE(run.name);
      const std::string out = t.Mkdir(std::string("out-") + run.name);
      const Peak p = RunMeasured(sfx, run.args, out, t / "peak");
      EXPECT_EQ(p.run.status, 0) << e2e::Describe(p.run);
      EXPECT_GT(p.maxRssKiB, 0) << e2e::Describe(p.run);
      EXPECT_LE(p.maxRssKiB, limitKiB) << "peak resident size in KiB";
      zt::RemoveTree(out);
    }
  }

  const std::string stub = HostStub();
  zt::TempDir t;
};

// One entry of 200 MiB that deflate shrinks to almost nothing.
TEST_F(PeakMemory, OneHugeCompressibleEntry) {
  std::string data;
  data.reserve(200u << 20);
  const std::string unit = std::string(1 << 20, '\0');
  for (int i = 0; i < 200; ++i) data += unit;
  zt::Entry big = zt::FileEntry("zeros.bin", data, 8);
  big.rawCompressed = zt::Deflate(data, 1);
  data = std::string();
  zt::Archive a;
  a.entries.push_back(std::move(big));
  a.entries.push_back(zt::FileEntry("after.txt", "after\n"));
  ExpectBounded(std::move(a));
}

// Thousands of small entries in a hundred folders, stored and deflated.
TEST_F(PeakMemory, ThousandsOfSmallEntries) {
  zt::Archive a;
  for (int i = 0; i < 6000; ++i) {
    const std::string name = "dir" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".txt";
    a.entries.push_back(zt::FileEntry(name, Lines(name, 100 + i % 900), i % 3 == 0 ? 0 : 8));
  }
  ExpectBounded(std::move(a));
}

// Solid blocks, each a frame whose 16 MiB window its content fills: however
// many cores, two are decoded at once, and a run stays within 48 MiB.
TEST_F(PeakMemory, SolidBlocksWithWideWindows) {
  solid::Builder w;
  w.arc.prefix = zt::ReadFile(stub);
  w.at = w.arc.prefix.size();  // offsets count the stub in front
  for (int b = 0; b < 3; ++b) {
    const std::string n = std::to_string(b);
    w.Block({"b" + n + "/big", "b" + n + "/small"},
            {solid::Mixed(18u << 20, static_cast<uint32_t>(b)), solid::Mixed(5000, 99)}, nullptr, 24);
  }
  ExpectBounded(std::move(w.arc), 48 * 1024);
}

}  // namespace
