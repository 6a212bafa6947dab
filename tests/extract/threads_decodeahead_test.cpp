// Helpers decoding ahead hand over exactly what the extract loop's own step
// would have made, entry by entry in the loop's order, whatever the number of
// helpers and the room they have (from less than one window, which wraps with
// every block, to many), and whichever entries the loop skips or
// leaves half taken. A helper that waits for room the loop never gives would
// hang a test here (ctest's time limit ends it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "extract/decodeahead.h"
#include "support/tempdir.h"
#include "support/zipwriter.h"
#include "system/records.h"

namespace {

struct Made {
  std::string data;
  uint16_t method;
};

// Text with some repetition (deflates to a few percent of itself) or noise.
std::string Text(size_t n, unsigned seed, bool noise) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    if (noise)
      s.push_back(static_cast<char>(rng()));
    else
      s += "line " + std::to_string(rng() % 1000) + " of the text\n";
  }
  s.resize(n);
  return s;
}

class DecodeAheadTest : public ::testing::Test {
 protected:
  // Writes the archive and plans every entry, `carry` for all.
  void Make(const std::vector<Made>& entries, bool carry = true) {
    zt::Archive a;
    uint64_t at = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      zt::Entry e = zt::FileEntry("e" + std::to_string(i), entries[i].data);
      e.method = entries[i].method;
      std::string stored = entries[i].data;
      if (e.method == 8) {
        stored = zt::Deflate(entries[i].data);
        e.rawCompressed = stored;
      }
      EntryPlan p;
      p.localHeader = at;
      p.compressed = stored.size();
      p.expected = entries[i].data.size();
      p.method = e.method;
      p.carry = carry;
      plans.push_back(p);
      at += LOCAL_FIXED + e.name.size() + stored.size();
      a.entries.push_back(e);
    }
    data = entries;
    const std::string path = dir.path() + "/a.zip";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes = zt::BuildZip(a);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ids.resize(entries.size());
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
  }
  void PlanAll(DecodeAhead& ahead) {
    for (size_t i = 0; i < plans.size(); ++i) ASSERT_TRUE(ahead.Plan(static_cast<uint32_t>(i), Id(i), plans[i]));
  }
  const central_fib* Id(size_t i) const { return reinterpret_cast<const central_fib*>(&ids[i]); }

  // Takes entry i whole, as the extract loop does.
  std::string TakeAll(DecodeAhead& ahead, size_t i, std::vector<uint32_t>* sizes = nullptr) {
    ahead.Reach(static_cast<uint32_t>(i));
    EXPECT_NE(ahead.Find(Id(i)), nullptr);
    std::string got;
    const uint8_t* b = nullptr;
    uint32_t n = 0;
    while (ahead.Next(&b, &n)) {
      got.append(reinterpret_cast<const char*>(b), n);
      if (sizes) sizes->push_back(n);
    }
    const EntryOutcome out = ahead.Finish();
    EXPECT_EQ(out.warning, 0u);
    EXPECT_FALSE(out.readFailed);
    EXPECT_FALSE(out.unusable);
    return got;
  }

  zt::TempDir dir;
  int fd = -1;
  std::vector<Made> data;
  std::vector<EntryPlan> plans;
  std::vector<char> ids;
};

TEST_F(DecodeAheadTest, EveryEntryComesOutWholeAndInOrderWhateverTheHelpersAndRoom) {
  Make({{Text(200000, 1, false), 0},
        {Text(1000000, 2, false), 8},
        {"", 8},
        {"", 0},
        {Text(300000, 3, true), 8},
        {Text(70000, 4, true), 0},
        {Text(12, 5, false), 8}});
  for (unsigned workers : {1u, 2u, 3u}) {
    for (size_t bytes : {size_t{1000}, size_t{65536}, size_t{100000}, size_t{512} << 10}) {
      SCOPED_TRACE(std::to_string(workers) + " helpers, " + std::to_string(bytes) + " bytes each");
      DecodeAhead ahead(fd, workers, bytes);
      ASSERT_TRUE(ahead.Start());
      PlanAll(ahead);
      for (size_t i = 0; i < plans.size(); ++i) {
        std::vector<uint32_t> sizes;
        EXPECT_EQ(TakeAll(ahead, i, &sizes), data[i].data) << "entry " << i;
        if (i == 0) {
          // A stored entry moves in whole windows, as the loop's own step.
          EXPECT_EQ(sizes, (std::vector<uint32_t>{65536, 65536, 65536, 3392}));
        }
      }
    }
  }
}

TEST_F(DecodeAheadTest, SkippedAndHalfTakenEntriesAreDroppedWithoutStoppingTheRest) {
  std::vector<Made> m;
  for (unsigned i = 0; i < 12; ++i)
    m.push_back({Text(150000 + i * 1000, 10 + i, i % 3 == 0), i % 2 ? uint16_t{8} : uint16_t{0}});
  Make(m);
  for (unsigned workers : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(workers) + " helpers");
    DecodeAhead ahead(fd, workers, 70000);
    ASSERT_TRUE(ahead.Start());
    PlanAll(ahead);
    for (size_t i = 0; i < plans.size(); ++i) {
      if (i % 4 == 1) continue;  // the loop never asks (an answered "no")
      if (i % 4 == 2) {
        // One block taken, then the loop moves on (a write that failed).
        ahead.Reach(static_cast<uint32_t>(i));
        const uint8_t* b = nullptr;
        uint32_t n = 0;
        ASSERT_TRUE(ahead.Next(&b, &n));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), n), data[i].data.substr(0, n));
        continue;
      }
      EXPECT_EQ(TakeAll(ahead, i), data[i].data) << "entry " << i;
    }
  }
}

TEST_F(DecodeAheadTest, WithoutCarryingOnlyTheSumsComeBack) {
  Make({{Text(500000, 7, false), 8}, {Text(90000, 8, true), 0}, {"", 8}}, false);
  DecodeAhead ahead(fd, 2, 65536);
  ASSERT_TRUE(ahead.Start());
  PlanAll(ahead);
  for (size_t i = 0; i < plans.size(); ++i) {
    ahead.Reach(static_cast<uint32_t>(i));
    const uint8_t* b = nullptr;
    uint32_t n = 0;
    EXPECT_FALSE(ahead.Next(&b, &n));
    const EntryOutcome out = ahead.Finish();
    EXPECT_EQ(~out.crc, zt::Crc32(data[i].data)) << "entry " << i;
    EXPECT_EQ(out.count, data[i].data.size());
  }
}

TEST_F(DecodeAheadTest, AnEntryWhoseLocalHeaderIsNotThereIsLeftToTheLoop) {
  Make({{"first", 0}, {Text(100, 9, false), 8}});
  plans[1].localHeader += 3;  // inside the header: no signature there
  DecodeAhead ahead(fd, 2, 131072);
  ASSERT_TRUE(ahead.Start());
  PlanAll(ahead);
  EXPECT_EQ(TakeAll(ahead, 0), "first");
  ahead.Reach(1);
  const uint8_t* b = nullptr;
  uint32_t n = 0;
  EXPECT_FALSE(ahead.Next(&b, &n));
  EXPECT_TRUE(ahead.Finish().unusable);
}

TEST_F(DecodeAheadTest, OnlyThePlannedEntryAtThePlaceReachedIsFound) {
  Make({{"a", 0}, {"b", 0}, {"c", 0}});
  DecodeAhead ahead(fd, 1, 131072);
  // Entry 1 is not planned (the loop decodes it itself).
  ASSERT_TRUE(ahead.Start());
  ASSERT_TRUE(ahead.Plan(0, Id(0), plans[0]));
  ASSERT_TRUE(ahead.Plan(2, Id(2), plans[2]));
  ahead.Reach(0);
  EXPECT_EQ(ahead.Find(Id(1)), nullptr);
  EXPECT_NE(ahead.Find(Id(0)), nullptr);
  ahead.Reach(1);
  EXPECT_EQ(ahead.Find(Id(1)), nullptr);
  EXPECT_EQ(ahead.Find(Id(0)), nullptr);
  EXPECT_EQ(TakeAll(ahead, 2), "c");
}

TEST_F(DecodeAheadTest, AnEntryLongerThanRecordedIsNeverHandedOverCut) {
  // While the helper decodes the large first entry, the loop waiting for it
  // decodes the second itself; that one decodes to far more than recorded,
  // more than the loop's own ring holds. It must come back either whole
  // (had a helper taken it) or given up with nothing handed over, for the
  // loop to decode it itself: never cut.
  const std::string longer = Text(3 << 20, 12, false);
  Make({{Text(20 << 20, 11, false), 8}, {longer, 8}, {"after", 0}});
  plans[1].expected = 10;
  DecodeAhead ahead(fd, 1, 1 << 20);
  ASSERT_TRUE(ahead.Start());
  PlanAll(ahead);
  EXPECT_EQ(TakeAll(ahead, 0), data[0].data);
  ahead.Reach(1);
  std::string got;
  const uint8_t* b = nullptr;
  uint32_t n = 0;
  while (ahead.Next(&b, &n)) got.append(reinterpret_cast<const char*>(b), n);
  const EntryOutcome out = ahead.Finish();
  if (out.unusable)
    EXPECT_EQ(got, "");
  else
    EXPECT_EQ(got, longer);
  EXPECT_EQ(TakeAll(ahead, 2), "after");
}

TEST_F(DecodeAheadTest, PlansWaitForRoomInTheWindowAsTheLoopMovesOn) {
  std::vector<Made> m;
  const size_t n = DecodeAhead::kWindow + 100;
  for (size_t i = 0; i < n; ++i) m.push_back({"entry " + std::to_string(i), i % 2 ? uint16_t{8} : uint16_t{0}});
  Make(m);
  DecodeAhead ahead(fd, 2, 65536);
  ASSERT_TRUE(ahead.Start());
  // As the extract loop does it: reach an entry, then plan what fits.
  size_t cursor = 0;
  auto topUp = [&](size_t reached) {
    cursor = std::max(cursor, reached);
    while (cursor < n && ahead.Plan(static_cast<uint32_t>(cursor), Id(cursor), plans[cursor])) ++cursor;
  };
  topUp(0);
  EXPECT_EQ(cursor, DecodeAhead::kWindow);
  for (size_t i = 0; i < n; ++i) {
    ahead.Reach(static_cast<uint32_t>(i));
    topUp(i);
    EXPECT_EQ(TakeAll(ahead, i), m[i].data) << "entry " << i;
  }
  EXPECT_EQ(cursor, n);
}

}  // namespace
