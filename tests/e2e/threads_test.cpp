// Decoding in threads must change nothing anyone can see. Every run here is
// repeated with VUSFX_THREADS=1 (the program's one thread, the reference) and
// with more threads, and the runs are compared whole: standard output and
// error byte for byte, the exit status and the extracted tree. The cases are
// the ones where a decoder running ahead of the writer could show: a mixed
// archive with broken entries, and overwrite questions at a terminal while
// later entries are pending. (Runs that stop half-way are in
// threads_stops_test.cpp, peak memory in threads_memory_test.cpp.)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "support/keywait.h"
#include "support/pty.h"
#include "support/tempdir.h"
#include "threads_util.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::kVusfx;

using threads::CountName;
using threads::kMoreThreads;
using threads::Lines;
using threads::ThreadsEnv;

// Where two long outputs part, for a failure message that does not print
// megabytes.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "equal";
  const size_t from = at > 80 ? at - 80 : 0;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
         std::to_string(at) + "\n--- one thread ---\n" + a.substr(from, 240) + "\n--- more threads ---\n" +
         b.substr(from, 240);
}

// The seconds a run lasted: a time in them is the time of extraction (of an
// entry whose time is not restored), which two runs cannot share. The
// program may stamp that time in DOS form, rounded down to even seconds.
struct RunTime {
  time_t from = 0, to = 0;
  std::string Show(time_t t) const {
    return t >= from - 2 && t <= to ? " mtime of the run" : " mtime " + std::to_string(t);
  }
};

// One line per path below `root`, sorted by path: the type and permission
// bits; for a file its size, CRC-32 and modification time; for a link its
// target and time. Directory times are left out: a directory made for the
// first file in it has the time of that moment.
void SnapshotInto(const std::string& root, const std::string& rel, const RunTime& run,
                  std::map<std::string, std::string>& out) {
  const std::string dirPath = rel.empty() ? root : root + "/" + rel;
  DIR* dir = opendir(dirPath.c_str());
  if (dir == nullptr) {
    out[rel + "/"] = std::string("unreadable: ") + std::strerror(errno);
    return;
  }
  std::vector<std::string> names;
  while (dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    const std::string path = rel.empty() ? name : rel + "/" + name;
    const std::string full = root + "/" + path;
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0) {
      out[path] = "vanished";
      continue;
    }
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string mtime = run.Show(st.st_mtime);
    if (S_ISDIR(st.st_mode)) {
      out[path + "/"] = std::string("dir ") + mode;
      SnapshotInto(root, path, run, out);
    } else if (S_ISLNK(st.st_mode)) {
      char target[1024];
      const ssize_t n = readlink(full.c_str(), target, sizeof target);
      out[path] = "link -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + mtime;
    } else if (S_ISREG(st.st_mode)) {
      const std::string bytes = zt::ReadFile(full);
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08x", zt::Crc32(bytes));
      out[path] = std::string("file ") + mode + " size " + std::to_string(bytes.size()) + " crc " + crc + mtime;
    } else {
      out[path] = std::string("other ") + mode;
    }
  }
}

std::string Snapshot(const std::string& root, const RunTime& run) {
  std::map<std::string, std::string> lines;
  SnapshotInto(root, "", run, lines);
  std::string s;
  for (const auto& [path, what] : lines) s += path + "  " + what + "\n";
  return s;
}

// A run and the tree it left.
struct Outcome {
  zt::RunResult run;
  std::string tree;
};

void ExpectSameAsOneThread(const Outcome& one, const Outcome& more) {
  EXPECT_FALSE(more.run.timedOut);
  EXPECT_EQ(more.run.status, one.run.status) << Describe(more.run);
  EXPECT_TRUE(more.run.out == one.run.out) << "standard output: " << FirstDifference(one.run.out, more.run.out);
  EXPECT_TRUE(more.run.err == one.run.err) << "standard error: " << FirstDifference(one.run.err, more.run.err);
  EXPECT_EQ(more.tree, one.tree);
}

// ---------------------------------------------------------------------------
// A mixed archive from the real tools: Info-ZIP zip packs a tree of a few
// hundred entries (stored and deflated, empty files, entries in directories,
// a 3 MB and a 20 MB entry, a text file for line translation) and adds an
// encrypted entry; Python's zipfile appends a symbolic link with a PKWARE Unix
// block, then breaks four entries in place: a CRC that does not match, a
// deflate stream of a reserved block type, a version needed of 6.3 and a
// method nobody defines.

const char kMakeTree[] = R"PY(
import os, random
random.seed(14)
os.makedirs('src', exist_ok=True)
os.chdir('src')
when = 1614834368  # 2021-03-04, any fixed moment
letters = bytes.maketrans(bytes(range(256)), bytes(b'abcdefgh \n'[i % 10] for i in range(256)))
for d in range(10):
    os.makedirs('d%02d/sub' % d, exist_ok=True)
    for f in range(30):
        n = d * 30 + f
        path = ('d%02d/sub/' if f % 5 == 0 else 'd%02d/') % d + 'f%03d' % n
        if n % 17 == 0:
            path += '.txt'
            open(path, 'wb').close()
        elif n % 7 == 0:
            path += '.bin'
            open(path, 'wb').write(random.randbytes(n * 13))
        else:
            path += '.txt'
            open(path, 'w').write(('entry %d\n' % n) * (n + 1))
        if n % 11 == 0:
            os.chmod(path, 0o600)
        os.utime(path, (when + n * 2, when + n * 2))
os.makedirs('empty-dir', exist_ok=True)
open('big3.dat', 'wb').write(random.randbytes(3 << 20).translate(letters))
with open('big20.dat', 'w') as f:
    for i in range(20 << 20 >> 5):
        f.write('line %026d\n' % (i % 1000))
open('notes.txt', 'wb').write(b'one\r\ntwo\nthree\rfour\r\n' * 500)
with open('runs-long.dat', 'w') as f:
    for i in range(2 << 20 >> 5):
        f.write('long %026d\n' % (i % 777))
for name in ('badcrc.txt', 'broken.dat', 'newer.txt', 'unknown.txt'):
    open(name, 'w').write(('%s\n' % name) * 400)
open('secret.txt', 'w').write('the password opens this\n' * 50)
os.symlink('d00/f001.txt', 'zlink')
for name in ('big3.dat', 'big20.dat', 'runs-long.dat', 'notes.txt', 'badcrc.txt', 'broken.dat', 'newer.txt', 'unknown.txt',
             'secret.txt', 'zlink'):
    os.utime(name, (when, when), follow_symlinks=False)
)PY";

const char kFinish[] = R"PY(
import struct, sys, time, zipfile, zlib
path = sys.argv[1]
with zipfile.ZipFile(path, 'a') as z:
    target = b'd01/f031.txt'
    info = zipfile.ZipInfo('link', date_time=(2021, 3, 4, 5, 6, 8))
    info.create_system = 3
    info.external_attr = 0o120777 << 16
    when = int(time.mktime((2021, 3, 4, 5, 6, 8, 0, 0, -1)))
    info.extra = struct.pack('<HHIIHH', 0x000D, 12 + len(target), when, when, 0, 0) + target
    z.writestr(info, target)
    info = zipfile.ZipInfo('tools/run.sh', date_time=(2021, 3, 4, 5, 6, 8))
    info.create_system = 3
    info.external_attr = 0o100750 << 16
    info.extra = struct.pack('<HHIIHH', 0x000D, 12, when, when, 0, 0)
    z.writestr(info, '#!/bin/sh\necho run\n', zipfile.ZIP_DEFLATED)
data = bytearray(open(path, 'rb').read())
with zipfile.ZipFile(path) as z:
    local = {i.filename: i.header_offset for i in z.infolist()}
    central = z.start_dir
    names = z.namelist()
def patch(name, local_field, central_field, fmt, change):
    at = local[name]
    struct.pack_into(fmt, data, at + local_field, change(struct.unpack_from(fmt, data, at + local_field)[0]))
    at = central
    while data[at:at + 4] == b'PK\x01\x02':
        n, m, k = struct.unpack_from('<HHH', data, at + 28)
        if data[at + 46:at + 46 + n].decode() == name:
            struct.pack_into(fmt, data, at + central_field, change(struct.unpack_from(fmt, data, at + central_field)[0]))
            return
        at += 46 + n + m + k
    raise SystemExit('no central record for ' + name)
patch('badcrc.txt', 14, 16, '<I', lambda crc: crc ^ 0x00100000)
# Data that run past the recorded size: 2 MiB deflated, recorded as its first
# 1 MiB with that part's CRC. Nothing past the size may reach the file or a sum.
first = open('src/runs-long.dat', 'rb').read()[:1 << 20]
patch('runs-long.dat', 14, 16, '<I', lambda crc: zlib.crc32(first))
patch('runs-long.dat', 22, 24, '<I', lambda size: len(first))
patch('newer.txt', 4, 6, '<H', lambda v: 63)
patch('unknown.txt', 8, 10, '<H', lambda m: 77)
at = local['broken.dat']
n, m = struct.unpack_from('<HH', data, at + 26)
data[at + 30 + n + m] = 0xFF  # a final block of the reserved type 3
open(path, 'wb').write(data)
open('names.txt', 'w').write('\n'.join(names) + '\n')
)PY";

// The runs compared on the mixed archive. Extraction restores times, links
// and paths, so that the trees of two runs can be equal to the second.
struct Mode {
  const char* name;
  std::vector<std::string> args;
  bool halfPopulated;  // half the files exist already (old contents, old time)
};

const std::vector<std::string> kExtract = {"-directories", "-times=all", "-links=all", "-password=secret"};

std::vector<std::string> With(std::vector<std::string> args, const std::string& more) {
  args.push_back(more);
  return args;
}

const Mode kModes[] = {
    {"Test", {"-test", "-password=secret"}, false},
    {"Extract", kExtract, false},
    {"ExtractTranslatingLineEnds", With(kExtract, "-translate=dos"), false},
    {"ExtractNeverOverwriting", With(kExtract, "-overwrite=never"), true},
    {"Console", {"-console", "-password=secret"}, false},
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

class MixedArchive : public ::testing::TestWithParam<Mode> {
 protected:
  static void SetUpTestSuite() {
    if (!zt::HaveTool("zip") || !zt::HaveTool("python3")) {
      missing_ = "zip and python3 are needed to make the mixed archive";
      return;
    }
    dir_ = std::make_unique<zt::TempDir>();
    dir_->Write("make_tree.py", kMakeTree);
    dir_->Write("finish.py", kFinish);
    const auto r = zt::Sh(
        "python3 make_tree.py && cd src && "
        "zip -q -r -y -n .bin ../mixed.zip d00 d01 d02 d03 d04 d05 d06 d07 d08 d09 empty-dir big3.dat "
        "big20.dat runs-long.dat notes.txt badcrc.txt broken.dat newer.txt unknown.txt zlink && "
        "zip -q -P secret ../mixed.zip secret.txt && cd .. && python3 finish.py mixed.zip",
        dir_->path(), 120000);
    if (r.status != 0) problem_ = "making the mixed archive failed: " + Describe(r);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    THREADS_REQUIRE_OR_SKIP(missing_.empty(), missing_);
    ASSERT_TRUE(problem_.empty()) << problem_;
  }

  // Every other plain file of the folders, and big3.dat, written beforehand
  // with other contents and an old time.
  static void HalfPopulate(const std::string& root) {
    std::istringstream names(dir_->Read("names.txt"));
    std::string name;
    for (int i = 0; std::getline(names, name); ++i) {
      const bool chosen = (!name.empty() && name[0] == 'd' && i % 2 == 0) || name == "big3.dat";
      if (!chosen || name.back() == '/') continue;
      const std::string path = root + "/" + name;
      zt::MakeDirs(path.substr(0, path.rfind('/')));
      zt::WriteFile(path, "old " + name + "\n", 0640);
      e2e::SetMtime(path, 1000000000);
    }
  }

  Outcome RunMode(const Mode& mode, const std::string& count) {
    const std::string root = dir_->Mkdir("run-" + std::string(mode.name) + "-" + (count.empty() ? "d" : count));
    if (mode.halfPopulated) HalfPopulate(root);
    Outcome o;
    RunTime when{time(nullptr), 0};
    o.run = e2e::RunOn(dir_->Path("mixed.zip"), mode.args, root, 120000, ThreadsEnv(count));
    when.to = time(nullptr);
    o.tree = Snapshot(root, when);
    zt::RemoveTree(root);
    return o;
  }

  static inline std::unique_ptr<zt::TempDir> dir_;
  static inline std::string missing_, problem_;
};

// The one-thread run itself shows every kind of entry at work, so that the
// comparison covers them.
void ExpectTheMixedArchiveAtWork(const Mode& mode, const Outcome& one) {
  EXPECT_EQ(one.run.status, 1) << Describe(one.run);
  EXPECT_TRUE(Contains(one.run.err, "VUZIP: (W3) Warning! requires VUZIP version 6.3 to extract: newer.txt\n"))
      << one.run.err;
  EXPECT_TRUE(Contains(one.run.err, "VUZIP: (W18) Warning! Unknown compression method for file: unknown.txt\n"))
      << one.run.err;
  EXPECT_TRUE(Contains(one.run.err, "VUZIP: (W4) Warning! file fails CRC check ")) << one.run.err;
  EXPECT_TRUE(Contains(one.run.err, "VUZIP: (W11) Warning! Deflated file has bad compression block type"))
      << one.run.err;
  const std::string name = mode.name;
  if (name == "Test") {
    EXPECT_TRUE(Contains(one.run.out, "      Testing: big20.dat      OK\n")) << one.run.out;
    EXPECT_TRUE(Contains(one.run.out, "      Testing: secret.txt     OK\n")) << one.run.out;
    EXPECT_TRUE(Contains(one.run.out, "      Testing: runs-long.dat   OK\n")) << one.run.out;
  }
  if (name == "Extract") {
    EXPECT_TRUE(Contains(one.tree, "\nlink  link -> d01/f031.txt mtime ")) << one.tree;
    EXPECT_TRUE(Contains(one.tree, "\nbig20.dat  file 0644 size 20971520 crc ")) << one.tree;
    EXPECT_TRUE(Contains(one.tree, "\ntools/run.sh  file 0750 size 19 crc ")) << one.tree;
    EXPECT_TRUE(Contains(one.tree, "\nsecret.txt  file 0644 size 1200 crc ")) << one.tree;
    EXPECT_TRUE(Contains(one.tree, "\nruns-long.dat  file 0644 size 1048576 crc ")) << one.tree;
  }
  if (name == "ExtractTranslatingLineEnds") {
    EXPECT_TRUE(Contains(one.tree, "\nnotes.txt  file 0644 size 11500 crc ")) << one.tree;
  }
  if (name == "ExtractNeverOverwriting") {
    EXPECT_TRUE(Contains(one.tree, "\nbig3.dat  file 0640 size 13 crc fd179e1a mtime 1000000000\n")) << one.tree;
  }
  if (name == "Console") {
    EXPECT_TRUE(Contains(one.run.out, std::string(20, '0') + "999\nline ")) << "big20.dat is not shown";
  }
}

TEST_P(MixedArchive, MoreThreadsGiveTheTranscriptAndTreeOfOne) {
  const Mode& mode = GetParam();
  const Outcome one = RunMode(mode, "1");
  ExpectTheMixedArchiveAtWork(mode, one);
  for (const char* count : kMoreThreads) {
    SCOPED_TRACE(CountName(count));
    ExpectSameAsOneThread(one, RunMode(mode, count));
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, MixedArchive, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Overwrite questions at a terminal. The first entries are large, so that a
// decoder running ahead has work in hand when the questions about the later
// ones come; while a question waits, no later entry may have reached the disk.

const char kQuestion[] = "Overwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? ";

class OverwriteQuestions : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::Archive a;
    for (const char* name : {"big1.dat", "big2.dat"}) a.entries.push_back(zt::FileEntry(name, Lines(name, 3 << 20), 8));
    for (const char* name : kExisting) a.entries.push_back(zt::FileEntry(name, Lines(name, 300000), 8));
    a.entries.push_back(zt::FileEntry("fresh.txt", Lines("fresh", 1 << 20), 8));
    zip = t.Write("q.zip", zt::BuildZip(a));
  }

  // A fresh output folder holding the old versions of the existing entries.
  std::string Prepare(const std::string& name) {
    const std::string root = t.Mkdir(name);
    for (const char* existing : kExisting) {
      t.Write(name + "/" + existing, "old\n");
      e2e::SetMtime(root + "/" + existing, 1000000000);
    }
    return root;
  }

  // What a later entry may have left on disk so far: nothing new.
  void ExpectUntouched(const std::string& root, size_t firstLater) {
    for (size_t i = firstLater; i < std::size(kExisting); ++i)
      EXPECT_EQ(zt::ReadFile(root + "/" + kExisting[i]), "old\n") << kExisting[i] << " changed before its turn";
    EXPECT_EQ(access((root + "/fresh.txt").c_str(), F_OK), -1) << "fresh.txt written before its turn";
    if (firstLater <= 2) {  // e3's new name
      EXPECT_EQ(access((root + "/renamed.txt").c_str(), F_OK), -1) << "renamed.txt written before its turn";
    }
  }

  struct Session {
    std::string transcript;
    int status = -1;
    std::string tree;
  };

  // Answers the questions about e1..e4 with `keys` (r asks for a new name),
  // checking the disk while each question waits.
  Session Answer(const std::string& count, const std::string& keys) {
    const std::string root = Prepare("out-" + keys + "-" + (count.empty() ? "d" : count));
    zt::PtySession p;
    Session s;
    RunTime when{time(nullptr), 0};
    if (!p.Start(kVusfx, {zip, "-times=all"}, root, 24, 80, ThreadsEnv(count))) {
      ADD_FAILURE() << "no pty";
      return s;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE("question " + std::to_string(i + 1));
      if (!p.WaitFor(kQuestion, 60000)) {
        ADD_FAILURE() << p.Text();
        break;
      }
      ExpectUntouched(root, i);
      EXPECT_TRUE(zt::WaitForKeyRead(p.Pid())) << p.Text();
      p.Send(keys.substr(i, 1));
      if (keys[i] == 'r') {
        EXPECT_TRUE(p.WaitFor("New filename? ")) << p.Text();
        EXPECT_TRUE(zt::WaitForKeyRead(p.Pid())) << p.Text();
        p.Send("renamed.txt\r");
      }
    }
    s.status = p.Wait(60000);
    when.to = time(nullptr);
    // After Esc nothing more was written: not the entry asked about, nor any after it.
    if (!keys.empty() && keys.back() == '\x1b') ExpectUntouched(root, keys.size() - 1);
    s.transcript = p.Text();
    s.tree = Snapshot(root, when);
    return s;
  }

  static constexpr const char* kExisting[] = {"e1.txt", "e2.txt", "e3.txt", "e4.txt", "e5.txt"};
  zt::TempDir t;
  std::string zip;
};

TEST_F(OverwriteQuestions, AnswersGiveTheTranscriptAndTreeOfOneThread) {
  struct Case {
    const char* name;
    std::string keys;
    int status;
    std::vector<std::string> lines;  // in the one-thread transcript
  } cases[] = {
      // e1 yes, e2 no, e3 under a new name, e4 and the rest: all.
      {"y n r a",
       "ynra",
       1,
       {"file: e1.txt already exists.\n\rOverwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? y\n",
        "New filename? renamed.txt\n"}},
      // Esc at e1: the run stops there, quietly.
      {"Esc", "\x1b", 1, {"file: e1.txt already exists.\n\rOverwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session one;
    {
      SCOPED_TRACE("VUSFX_THREADS=1");
      one = Answer("1", c.keys);
    }
    EXPECT_EQ(one.status, c.status) << one.transcript;
    for (const std::string& line : c.lines) EXPECT_TRUE(Contains(one.transcript, line)) << one.transcript;
    for (const char* count : kMoreThreads) {
      SCOPED_TRACE(CountName(count));
      const Session more = Answer(count, c.keys);
      EXPECT_EQ(more.status, one.status);
      EXPECT_EQ(more.transcript, one.transcript);
      EXPECT_EQ(more.tree, one.tree);
    }
  }
}

}  // namespace
