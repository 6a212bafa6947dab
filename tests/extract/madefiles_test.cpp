// The registry of files a run made, which alone may receive a hard link: an
// id added is always found again, one never added never is, whatever the
// pattern of devices and inodes and however often the table grew.
#include "extract/madefiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace {

using Id = std::pair<uint64_t, uint64_t>;  // device, inode

TEST(MadeFiles, FindsExactlyWhatWasAdded) {
  struct Case {
    const char* name;
    std::vector<Id> added;
  };
  std::vector<Id> sequential, strided, twoDevices, withZeros;
  for (uint64_t i = 1; i <= 50000; ++i) sequential.push_back({2049, 1000000 + i});  // a run on one disk
  for (uint64_t i = 1; i <= 5000; ++i) strided.push_back({2049, i * 4096});         // same low bits
  for (uint64_t i = 1; i <= 3000; ++i) {
    twoDevices.push_back({2049, i});
    twoDevices.push_back({66, i});  // the same inodes on another file system
  }
  withZeros = {{0, 0}, {0, 7}, {7, 0}, {0, 1}};
  const Case cases[] = {
      {"none", {}},
      {"sequential inodes", sequential},
      {"inodes sharing their low bits", strided},
      {"the same inodes on two devices", twoDevices},
      {"zero device or inode", withZeros},
  };
  for (const Case& c : cases) {
    MadeFiles made;
    std::set<Id> want;
    for (const Id& id : c.added) {
      made.Add(id.first, id.second);
      made.Add(id.first, id.second);  // a second time changes nothing
      want.insert(id);
    }
    EXPECT_EQ(made.Size(), want.size()) << c.name;
    for (const Id& id : want)
      ASSERT_TRUE(made.Has(id.first, id.second)) << c.name << " " << id.first << ":" << id.second;
    // Neighbours of every id that were never added.
    for (const Id& id : want) {
      for (Id other : {Id{id.first, id.second + 1}, Id{id.first + 1, id.second}, Id{id.first ^ 1, id.second ^ 1}}) {
        if (want.count(other) == 0) {
          ASSERT_FALSE(made.Has(other.first, other.second)) << c.name << " " << other.first << ":" << other.second;
        }
      }
    }
    EXPECT_FALSE(made.Has(0, 0) && want.count({0, 0}) == 0) << c.name;
  }
}

// A file kept with a proof is only the file that shows it: the same device
// and inode with another proof is a later file that took the number. A number
// added again belongs to the newer file; a file kept without a proof (a file
// system without handles) goes by device and inode.
TEST(MadeFiles, AProofTellsAReusedInodeNumberFromTheFileMade) {
  MadeFiles made;
  made.Add(8, 12, 0xAAAA);
  made.Add(0, 0, 0xBBBB);
  made.Add(8, 13);
  EXPECT_TRUE(made.Has(8, 12, 0xAAAA));
  EXPECT_FALSE(made.Has(8, 12, 0xAAAB));
  EXPECT_FALSE(made.Has(8, 12, 0));  // the target shows none: not the file made
  EXPECT_TRUE(made.Has(0, 0, 0xBBBB));
  EXPECT_FALSE(made.Has(0, 0, 0xAAAA));
  EXPECT_TRUE(made.Has(8, 13, 0x1234));
  made.Add(8, 12, 0xCCCC);  // this run made a new file under the number
  EXPECT_TRUE(made.Has(8, 12, 0xCCCC));
  EXPECT_FALSE(made.Has(8, 12, 0xAAAA));
  EXPECT_EQ(made.Size(), 3u);
}

}  // namespace
