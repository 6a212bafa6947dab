// The regular files and named pipes a run has created, by device and inode:
// the only things a hard-link entry may give a second name. A file that was
// in the output tree before the run (somebody's key, say) is never linked
// to, since the link would hand it the entry's mode, times and owner without
// any overwrite question. Kept for the whole run, so that an archive may link
// to a file an earlier archive of the same run extracted.
//
// A hash set: an archive may alternate thousands of files and links, and each
// look-up and each insertion must stay cheap whatever the order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_set>

class MadeFiles {
 public:
  void Add(uint64_t device, uint64_t inode) { ids_.insert(Id{device, inode}); }
  bool Has(uint64_t device, uint64_t inode) const { return ids_.count(Id{device, inode}) != 0; }

 private:
  struct Id {
    uint64_t device;
    uint64_t inode;
    bool operator==(const Id& o) const { return device == o.device && inode == o.inode; }
  };
  struct IdHash {
    size_t operator()(const Id& id) const {
      // Inodes of one file system differ in their low bits; the device only
      // tells file systems apart.
      return static_cast<size_t>(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
  };
  std::unordered_set<Id, IdHash> ids_;
};
