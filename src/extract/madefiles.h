// The regular files and named pipes a run has created, by device and inode:
// the only things a hard-link entry may give a second name. A file that was
// in the output tree before the run (somebody's key, say) is never linked
// to, since the link would hand it the entry's mode, times and owner without
// any overwrite question. Kept for the whole run, so that an archive may link
// to a file an earlier archive of the same run extracted.
//
// Device and inode alone do not prove a file is the one made: someone who may
// write in the output tree can remove it and write a file of their own, which
// may get the same inode number at once. Where a later entry may link, the
// file's proof (system/fileproof.h) is kept with it, and a link target must
// show the same proof; a file kept without one (a file system that gives
// none) is known by device and inode alone.
//
// Every file an extraction creates is added, so an addition must cost next
// to nothing, and a look-up stays cheap whatever the order of files and
// links: an open-addressing hash table in one array, probed linearly, never
// more than three quarters full. An addition allocates only when the table
// doubles; a node per file (as a node-based set takes) cost a run of 20,000
// small files more than all its look-ups.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class MadeFiles {
 public:
  // A file made with that device and inode, and `proof` (0: none taken). A
  // number seen again belongs to a new file: its proof replaces the old one.
  void Add(uint64_t device, uint64_t inode, uint64_t proof = 0) {
    if (device == 0 && inode == 0) {
      zero_ = true;
      zeroProof_ = proof;
      return;
    }
    if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
    Id& slot = slots_[Slot(slots_, device, inode)];
    if (slot.device == 0 && slot.inode == 0) ++used_;
    slot = Id{device, inode, proof};
  }

  // True when this run made the file with that device and inode and, where a
  // proof was kept for it, `proof` is that proof.
  bool Has(uint64_t device, uint64_t inode, uint64_t proof = 0) const {
    if (device == 0 && inode == 0) return zero_ && (zeroProof_ == 0 || zeroProof_ == proof);
    if (slots_.empty()) return false;
    const Id& slot = slots_[Slot(slots_, device, inode)];
    return slot.device == device && slot.inode == inode && (slot.proof == 0 || slot.proof == proof);
  }

  size_t Size() const { return used_ + (zero_ ? 1 : 0); }

 private:
  // {0, 0} marks a free slot; that id itself (no file system gives it) is
  // kept aside in zero_.
  struct Id {
    uint64_t device;
    uint64_t inode;
    uint64_t proof;
  };

  static size_t Hash(uint64_t device, uint64_t inode) {
    // Inodes of one file system differ in their low bits, devices tell file
    // systems apart: mixed by a multiplication, whose high bits are folded
    // down into the low ones the mask keeps.
    uint64_t h = (inode ^ (device * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }

  // The slot holding the id, or the free slot where it would go. The table
  // is a power of two in size and never full.
  static size_t Slot(const std::vector<Id>& slots, uint64_t device, uint64_t inode) {
    const size_t mask = slots.size() - 1;
    for (size_t i = Hash(device, inode) & mask;; i = (i + 1) & mask) {
      const Id& s = slots[i];
      if ((s.device == device && s.inode == inode) || (s.device == 0 && s.inode == 0)) return i;
    }
  }

  void Grow() {
    std::vector<Id> bigger(slots_.empty() ? 1024 : 2 * slots_.size(), Id{0, 0, 0});
    for (const Id& s : slots_)
      if (s.device != 0 || s.inode != 0) bigger[Slot(bigger, s.device, s.inode)] = s;
    slots_.swap(bigger);
  }

  std::vector<Id> slots_;
  size_t used_ = 0;
  bool zero_ = false;
  uint64_t zeroProof_ = 0;
};
