// Runs that stop in the middle of an entry, while a decoder thread may be
// working on the next one: a disk that fills up, a file size limit and an
// interrupt. Each ends as the one-thread run ends (message, status, what is
// left on disk), and nothing of a later entry reaches the disk.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "support/pty.h"
#include "support/tempdir.h"
#include "threads_util.h"

namespace {

using e2e::Describe;
using e2e::kVusfx;
using threads::CountName;
using threads::kMoreThreads;
using threads::Lines;
using threads::ThreadsEnv;

// A small first entry, a 3 MB one that does not fit, and more after it.
zt::Archive BigInTheMiddle() {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("first.txt", "first\n"));
  a.entries.push_back(zt::FileEntry("big.dat", Lines("big", 3 << 20), 8));
  for (const char* name : {"later1.txt", "later2.txt", "later3.txt"})
    a.entries.push_back(zt::FileEntry(name, Lines(name, 100000), 8));
  a.entries.push_back(zt::FileEntry("later4.txt", Lines("stored", 50000)));
  return a;
}

// The end of a run that ran out of room while writing big.dat: the partial
// file is gone and nothing after it was written.
const char kDiskFull[] = "\n\nVUZIP: (E11) Disk full, file: big.dat\n";
const char kLastProgress[] = "    Inflating: big.dat  ";

struct Stopped {
  zt::RunResult run;
  std::string listing;  // what the run left in its folder
};

void ExpectDiskFull(const Stopped& one) {
  EXPECT_EQ(one.run.status, 11) << Describe(one.run);
  EXPECT_EQ(one.run.err, kDiskFull) << Describe(one.run);
  const std::string tail = kLastProgress;
  EXPECT_TRUE(one.run.out.size() >= tail.size() && one.run.out.substr(one.run.out.size() - tail.size()) == tail)
      << Describe(one.run);
  EXPECT_EQ(one.listing, "first.txt\n");
}

void ExpectSameEnd(const Stopped& one, const Stopped& more) {
  EXPECT_FALSE(more.run.timedOut);
  EXPECT_EQ(more.run.status, one.run.status) << Describe(more.run);
  EXPECT_EQ(more.run.out, one.run.out);
  EXPECT_EQ(more.run.err, one.run.err);
  EXPECT_EQ(more.listing, one.listing);
}

class DiskFull : public ::testing::Test {
 protected:
  void TearDown() override {
    if (mounted_) umount2(mnt_.c_str(), MNT_DETACH);
  }

  // Mounts a tmpfs of 2 MiB; false (with the test skipped or failed) when
  // that cannot be done here.
  bool MountSmallDisk() {
    mnt_ = t.Mkdir("small");
    if (geteuid() != 0) {
      skipWhy_ = "mounting a tmpfs needs root";
      return false;
    }
    if (mount("vusfx-threads", mnt_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0) {
      skipWhy_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }

  zt::TempDir t;
  std::string mnt_, skipWhy_;
  bool mounted_ = false;
};

// Where a full disk leaves the one-thread run, every thread count leaves it.
TEST_F(DiskFull, SmallTmpfsFillsUpInTheMiddleOfAnEntry) {
  if (!MountSmallDisk()) {
    // As root (as in CI) the mount must work; an ordinary user cannot mount.
    if (geteuid() == 0 && zt::ToolsRequired()) FAIL() << skipWhy_;
    GTEST_SKIP() << skipWhy_;
  }
  const std::string zip = t.Write("a.zip", zt::BuildZip(BigInTheMiddle()));
  auto run = [&](const std::string& count) {
    const std::string rel = "run-" + (count.empty() ? std::string("d") : count);
    zt::MakeDirs(mnt_ + "/" + rel);
    Stopped s;
    s.run = e2e::RunOn(zip, {}, mnt_ + "/" + rel, 60000, ThreadsEnv(count));
    s.listing = zt::RunProgram("/bin/ls", {"ls", "-A1"}, mnt_ + "/" + rel).out;
    zt::RemoveTree(mnt_ + "/" + rel);
    return s;
  };
  const Stopped one = run("1");
  ExpectDiskFull(one);
  for (const char* count : kMoreThreads) {
    SCOPED_TRACE(CountName(count));
    ExpectSameEnd(one, run(count));
  }
}

// The same short write from a file size limit (ulimit -f, its signal
// ignored), which needs no mount.
TEST_F(DiskFull, FileSizeLimitIsReachedInTheMiddleOfAnEntry) {
  THREADS_REQUIRE_OR_SKIP(zt::HaveTool("bash"), "bash is needed to limit the file size");
  const std::string zip = t.Write("a.zip", zt::BuildZip(BigInTheMiddle()));
  auto run = [&](const std::string& count) {
    const std::string dir = t.Mkdir("run-" + (count.empty() ? std::string("d") : count));
    const std::string env = count.empty() ? "unset VUSFX_THREADS" : "export VUSFX_THREADS=" + count;
    // bash, for exec -a: argv[0] names the archive. 1024 blocks of 1 KiB.
    Stopped s;
    s.run = zt::Sh("bash -c " + zt::ShQuote(env + "; trap '' XFSZ; ulimit -f 1024; exec -a " + zt::ShQuote(zip) + " " +
                                            zt::ShQuote(kVusfx) + " </dev/null"),
                   dir, 60000);
    s.listing = zt::RunProgram("/bin/ls", {"ls", "-A1"}, dir).out;
    zt::RemoveTree(dir);
    return s;
  };
  const Stopped one = run("1");
  ExpectDiskFull(one);
  for (const char* count : kMoreThreads) {
    SCOPED_TRACE(CountName(count));
    ExpectSameEnd(one, run(count));
  }
}

// ---------------------------------------------------------------------------
// An interrupt while a large entry is being written.

// Processes of the session `sid`: the program under a pty leads a session of
// its own, so anything it started, and it itself while alive, belongs to it.
std::vector<pid_t> SessionMembers(pid_t sid) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* d = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(d->d_name, &end, 10);
    if (end == d->d_name || *end != 0) continue;
    std::ifstream in(std::string("/proc/") + d->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    if (fields >> state >> ppid >> pgrp >> session && session == sid) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

struct Interrupted {
  int status = -1;
  std::string end;  // the transcript from the progress line of the large entry on
  tcflag_t lflag = 0;
  std::string listing;
};

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    // Large enough to take a good part of a second to write, even when the
    // decoding and the writing overlap: 100 MiB of one repeated MiB.
    const std::string unit = Lines("big", 1 << 20);
    std::string data;
    data.reserve(100u << 20);
    for (int i = 0; i < 100; ++i) data += unit;
    zt::Entry big = zt::FileEntry("big.dat", data, 8);
    big.rawCompressed = zt::Deflate(data, 1);
    zt::Archive a;
    a.entries.push_back(zt::FileEntry("first.txt", "first\n"));
    a.entries.push_back(big);
    a.entries.push_back(zt::FileEntry("later.txt", Lines("later", 1 << 20), 8));
    zip = t.Write("big.zip", zt::BuildZip(a));
  }

  // Extracts into a fresh folder and interrupts the run as soon as the large
  // entry is under way: with `key` typed at the terminal, or SIGINT sent.
  Interrupted Run(const std::string& count, const char* key) {
    const std::string dir = t.Mkdir("run-" + (count.empty() ? std::string("d") : count));
    Interrupted r;
    zt::PtySession p;
    if (!p.Start(kVusfx, {zip}, dir, 24, 80, ThreadsEnv(count))) {
      ADD_FAILURE() << "no pty";
      return r;
    }
    if (!p.WaitFor(kLastProgress, 60000)) {
      ADD_FAILURE() << p.Text();
      return r;
    }
    const pid_t pid = p.Pid();
    if (key != nullptr)
      p.Send(key);
    else
      p.Signal(SIGINT);
    r.status = p.Wait(60000);
    // Every thread ended with the process, and it left no process behind.
    EXPECT_NE(access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0) << "process " << pid << " still there";
    EXPECT_EQ(SessionMembers(pid), std::vector<pid_t>{}) << "processes left in the program's session";
    struct termios after {};
    EXPECT_TRUE(p.GetAttr(&after));
    r.lflag = after.c_lflag;
    const std::string text = p.Text();
    r.end = text.substr(std::min(text.size(), text.rfind(kLastProgress)));
    r.listing = zt::RunProgram("/bin/ls", {"ls", "-A1"}, dir).out;
    zt::RemoveTree(dir);
    return r;
  }

  zt::TempDir t;
  std::string zip;
};

TEST_F(Interrupt, EndsAsTheOneThreadRunAndRestoresTheTerminal) {
  struct Way {
    const char* name;
    const char* key;  // typed at the terminal; nullptr: SIGINT sent to the program
  } ways[] = {{"SIGINT sent", nullptr}, {"Ctrl-C typed", "\x03"}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const Interrupted one = Run("1", way.key);
    // The partly written file stays; the entry after it never started.
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.end, std::string(kLastProgress) + "\n\nVUZIP: (E255) User pressed control-c or control-break\n\n");
    EXPECT_EQ(one.listing, "big.dat\nfirst.txt\n");
    EXPECT_TRUE(one.lflag & ECHO);
    EXPECT_TRUE(one.lflag & ICANON);
    EXPECT_TRUE(one.lflag & ISIG);
    for (const char* count : kMoreThreads) {
      SCOPED_TRACE(CountName(count));
      const Interrupted more = Run(count, way.key);
      EXPECT_EQ(more.status, one.status);
      EXPECT_EQ(more.end, one.end);
      EXPECT_EQ(more.listing, one.listing);
      EXPECT_EQ(more.lflag, one.lflag);
    }
  }
}

}  // namespace
