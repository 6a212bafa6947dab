// Damaged archives, made by seeded mutations of small valid ones, run through
// the real program (testing, then extracting everything): whatever the damage,
// the run ends by itself, with a status the program defines, without a
// sanitizer report, and creates nothing outside the output directory (and
// nothing at all when only testing).
//
// The same mutations come out on every run. MUTATION_SEED shifts them and
// MUTATION_ROUNDS multiplies their number, for longer hunts by hand; a failing
// input is kept under the test's temporary folder and its path reported.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.h"
#include "fuzz/sample_archives.h"

namespace {

using e2e::Contains;
using e2e::Describe;

unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* e = std::getenv(name);
  return e != nullptr ? static_cast<unsigned>(std::strtoul(e, nullptr, 10)) : fallback;
}

// Exit statuses the program defines: success or a quiet abort, a warning,
// its numbered errors, archive errors (150-155 seen as 43-48) and running
// out of memory.
bool KnownStatus(int s) {
  return s == 0 || s == 1 || (s >= 2 && s <= 24) || (s >= 43 && s <= 48) || (s >= 100 && s <= 109);
}

struct Field {
  uint32_t offset;
  unsigned width;
};

// Length, count, offset and selector fields of the records, by signature.
const Field kLocalFields[] = {{4, 2}, {6, 2}, {8, 2}, {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}};
const Field kCentralFields[] = {{4, 2},  {6, 2},  {8, 2},  {10, 2}, {16, 4}, {20, 4}, {24, 4},
                                {28, 2}, {30, 2}, {32, 2}, {34, 2}, {36, 2}, {38, 4}, {42, 4}};
const Field kEndFields[] = {{4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2}};
const Field kDescriptorFields[] = {{4, 4}, {8, 4}, {12, 4}};

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  // One to three damages; `what` says which, for the failure message.
  std::string Damage(std::string s, std::string& what) {
    unsigned count = 1 + Below(3);
    for (unsigned i = 0; i < count; ++i) s = DamageOnce(std::move(s), what);
    return s;
  }

 private:
  uint32_t Below(size_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }

  uint32_t Extreme(unsigned width, uint32_t old, size_t fileSize) {
    const uint32_t top = width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    switch (Below(8)) {
      case 0:
        return 0;
      case 1:
        return top;
      case 2:
        return top - 1;
      case 3:
        return width == 2 ? 0x8000u : 0x80000000u;
      case 4:
        return width == 2 ? 0x7FFFu : 0x7FFFFFFFu;
      case 5:
        return (old + 1) & top;
      case 6:
        return (old - 1) & top;
      default:
        return static_cast<uint32_t>(fileSize + Below(64)) & top;
    }
  }

  static void Put(std::string& s, size_t at, unsigned width, uint32_t v) {
    for (unsigned i = 0; i < width && at + i < s.size(); ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  }
  static uint32_t Get(const std::string& s, size_t at, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width && at + i < s.size(); ++i)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
  }

  // Where the records of one kind begin.
  static std::vector<size_t> Find(const std::string& s, const char* sig) {
    std::vector<size_t> at;
    for (size_t p = s.find(sig, 0, 4); p != std::string::npos; p = s.find(sig, p + 1, 4)) at.push_back(p);
    return at;
  }

  std::string DamageOnce(std::string s, std::string& what) {
    if (s.empty()) return s;
    switch (Below(6)) {
      case 0: {  // bit flips
        unsigned n = 1 + Below(4);
        for (unsigned i = 0; i < n; ++i) {
          size_t at = Below(s.size());
          s[at] = static_cast<char>(s[at] ^ (1u << Below(8)));
          what += " flip@" + std::to_string(at);
        }
        return s;
      }
      case 1: {  // cut short
        size_t at = Below(s.size());
        what += " cut@" + std::to_string(at);
        return s.substr(0, at);
      }
      case 2: {  // bytes let in
        size_t at = Below(s.size() + 1);
        std::string bytes;
        for (unsigned n = 1 + Below(8); n > 0; --n) bytes.push_back(static_cast<char>(rng_()));
        what += " insert" + std::to_string(bytes.size()) + "@" + std::to_string(at);
        return s.insert(at, bytes);
      }
      case 3: {  // bytes taken out
        size_t at = Below(s.size());
        size_t n = 1 + Below(16);
        what += " erase" + std::to_string(n) + "@" + std::to_string(at);
        return s.erase(at, n);
      }
      case 4: {  // any 16- or 32-bit word to an extreme
        unsigned width = Below(2) ? 2 : 4;
        size_t at = Below(s.size());
        Put(s, at, width, Extreme(width, Get(s, at, width), s.size()));
        what += " word" + std::to_string(width) + "@" + std::to_string(at);
        return s;
      }
      default: {  // a record's length, count or offset field to an extreme
        struct Kind {
          const char* sig;
          const Field* fields;
          size_t count;
        };
        const Kind kinds[] = {{"PK\x03\x04", kLocalFields, std::size(kLocalFields)},
                              {"PK\x01\x02", kCentralFields, std::size(kCentralFields)},
                              {"PK\x05\x06", kEndFields, std::size(kEndFields)},
                              {"PK\x07\x08", kDescriptorFields, std::size(kDescriptorFields)}};
        const Kind& k = kinds[Below(4)];
        std::vector<size_t> records = Find(s, k.sig);
        if (records.empty()) return DamageOnce(std::move(s), what);
        size_t rec = records[Below(records.size())];
        const Field& f = k.fields[Below(k.count)];
        uint32_t v = Extreme(f.width, Get(s, rec + f.offset, f.width), s.size());
        Put(s, rec + f.offset, f.width, v);
        what += " field@" + std::to_string(rec + f.offset) + "=" + std::to_string(v);
        return s;
      }
    }
  }

  std::mt19937 rng_;
};

// The names in a folder, read one by one (an extracted name may hold a line end).
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What is there besides the archive (in/m.zip) and the output directory
// (a/b/out), which must be empty after a test run; "" when nothing.
std::string Stray(const zt::TempDir& t, bool testing) {
  const std::pair<std::string, std::vector<std::string>> expected[] = {
      {"", {"a", "in"}}, {"a", {"b"}}, {"a/b", {"out"}}, {"in", {"m.zip"}}};
  std::string stray;
  for (const auto& [dir, names] : expected) {
    std::vector<std::string> found = Names(t / dir);
    if (found != names)
      for (const auto& n : found) stray += (dir.empty() ? n : dir + "/" + n) + "\n";
  }
  if (!t.IsDir("a/b/out") || !t.IsFile("in/m.zip")) stray += "(the archive or the output directory was replaced)\n";
  if (testing)
    for (const auto& n : Names(t / "a/b/out")) stray += "a/b/out/" + n + " (while testing)\n";
  return stray;
}

TEST(Mutation, DamagedArchivesEndCleanlyAndStayInTheOutputDirectory) {
  std::vector<fuzzseed::Sample> samples = fuzzseed::SampleArchives();
  for (auto& s : fuzzseed::InfoZipArchives())
    if (!Contains(s.name, "crypt")) samples.push_back(s);  // its encryption header is random
  // An entry whose name a single damaged byte turns into a climb out.
  {
    zt::Archive a;
    a.entries.push_back(zt::FileEntry("..a/.-/x.txt", "climbing\n"));
    a.entries.push_back(zt::SymlinkEntry("up", "..a"));
    a.entries.push_back(zt::FileEntry("up/y.txt", "through a link\n"));
    samples.push_back({"climb.zip", zt::BuildZip(a)});
  }

  // The output directory sits two levels down, so a name climbing out of it
  // lands where the listing sees it.
  zt::TempDir t;
  const std::string zip = t.Write("in/m.zip", "");
  const std::string out = t.Mkdir("a/b/out");

  const unsigned seed = EnvNumber("MUTATION_SEED", 0);
  const unsigned perSample = 24 * EnvNumber("MUTATION_ROUNDS", 1);
  std::set<int> statuses;
  unsigned failures = 0;
  for (size_t si = 0; si < samples.size() && failures < 5; ++si) {
    Mutator m(static_cast<uint32_t>(si * 7919 + seed * 1000003u + 1));
    for (unsigned i = 0; i < perSample && failures < 5; ++i) {
      std::string what = samples[si].name + " #" + std::to_string(i) + ":";
      std::string bytes = m.Damage(samples[si].bytes, what);
      zt::WriteFile(zip, bytes);

      const std::vector<std::string> modes[] = {{"-test", "-password=pw"},
                                                {"-overwrite=all", "-directories", "-password=pw"}};
      for (const auto& args : modes) {
        const bool testing = args[0] == "-test";
        zt::RunResult r = e2e::RunOn(zip, args, out, 10000);
        statuses.insert(r.status);
        std::string escaped = Stray(t, testing);
        const bool ok = !r.timedOut && KnownStatus(r.status) && !Contains(r.err, "Sanitizer") &&
                        !Contains(r.err, "runtime error") && !Contains(r.out, "runtime error") && escaped.empty() &&
                        zt::ReadFile(zip) == bytes;
        if (!ok) {
          ++failures;
          std::string kept =
              ::testing::TempDir() + "vusfx-mutation-" + std::to_string(si) + "-" + std::to_string(i) + ".zip";
          zt::WriteFile(kept, bytes);
          ADD_FAILURE() << what << " (" << (testing ? "testing" : "extracting") << "), input kept as " << kept
                        << "\ncreated where it should not be:\n"
                        << escaped << Describe(r);
        }
        zt::RemoveTree(out);
        zt::MakeDirs(out);
      }
    }
  }
  // The damage reached past the happy path: more than one kind of ending.
  EXPECT_GT(statuses.size(), 3u);
}

}  // namespace
