// The solid blocks of an archive, gathered from its central directory: which
// entries make up each block, in what order, and whether the block is whole
// enough to decode (extract/solidblock.h).
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "extract/solidblock.h"

class SolidIndex {
 public:
  // Reads the solid record of every solid entry among `entries`; `prefix` is
  // added to the recorded offsets (the bytes in front of the archive).
  // Everything it holds is in proportion to the entries really read.
  void Build(const central_fib* const* entries, uint32_t count, uint64_t prefix);
  // The entry's place; no block for an entry that is not solid or whose
  // record is missing or broken.
  SolidPlace PlaceOf(const central_fib* p) const;
  bool Empty() const { return places_.empty(); }

 private:
  // Blocks do not move once made: decoders hold pointers to them.
  std::vector<std::unique_ptr<SolidBlock>> blocks_;
  std::unordered_map<const central_fib*, SolidPlace> places_;
};
