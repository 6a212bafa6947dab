/*
 * Groups the solid entries of a central directory into blocks. Build keeps each entry whose solid
 * record it finds and sorts them by block, then by index. It makes one SolidBlock for each run of
 * equal block values and maps every entry to its block and index. PlaceOf then answers lookups
 * from that map.
 */
#include "archive/solidindex.h"

#include <algorithm>

#include "system/records.h"
#include "system/zipformat.h"

void SolidIndex::Build(const central_fib* const* entries, uint32_t count, uint64_t prefix) {
  struct Claim {
    zipformat::SolidRecord rec;
    const central_fib* entry;
  };
  std::vector<Claim> claims;
  for (uint32_t i = 0; i < count; ++i) {
    const central_fib* p = entries[i];
    zipformat::SolidRecord rec;
    if (p->method == zipformat::kMethodSolid && zipformat::FindSolidRecord(p->Extra(), p->extra_length, rec))
      claims.push_back({rec, p});
  }
  std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
    return a.rec.block != b.rec.block ? a.rec.block < b.rec.block : a.rec.index < b.rec.index;
  });
  for (size_t first = 0; first < claims.size();) {
    size_t end = first;
    while (end < claims.size() && claims[end].rec.block == claims[first].rec.block) ++end;
    auto block = std::make_unique<SolidBlock>();
    const uint64_t n = end - first;
    // The block value is compared with the stored offset of the lowest-indexed member before
    // prefix is added, so a block is sound only if it starts at that member's local header.
    block->sound = claims[first].entry->local_header_offset == claims[first].rec.block;
    for (size_t i = first; i < end; ++i) {
      const Claim& c = claims[i];
      // Index i - first must be there exactly once, and every entry must
      // count the same block.
      if (c.rec.index != i - first || c.rec.count != n) block->sound = false;
      SolidMember m;
      m.entry = c.entry;
      m.localHeader = c.entry->local_header_offset + prefix;
      m.compressed = c.entry->compressed_size;
      m.expected = c.entry->uncompressed_size;
      m.encrypted = (c.entry->flags & FLAG_ENCRYPTED) != 0;
      block->members.push_back(m);
      // For example, claims of one block with indices 0, 2, 2 give n = 3. The second claim fails i
      // - first = 1 and marks the block unsound, but every claim still gets a place.
      places_[c.entry] = SolidPlace{block.get(), c.rec.index};
    }
    blocks_.push_back(std::move(block));
    first = end;
  }
}

SolidPlace SolidIndex::PlaceOf(const central_fib* p) const {
  auto it = places_.find(p);
  return it == places_.end() ? SolidPlace{} : it->second;
}
