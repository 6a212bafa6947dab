// Solid blocks as the decoders see them. A block is one zstd stream cut into
// its entries' data at the points where the writer flushed it: each entry's
// bytes decode to that entry's content, but only after every earlier entry
// of the block has gone through the same decoder. docs/solid.md is the
// layout; the archive (archive/solidindex.h) gathers the blocks from the
// central directory.
#pragma once
#include <cstdint>
#include <vector>

struct central_fib;

// What a decoder needs to read one entry of a block, copied out of the
// central directory so that helper threads never touch the archive object.
struct SolidMember {
  const central_fib* entry = nullptr;
  uint64_t localHeader = 0;  // file position of its local header
  uint64_t compressed = 0;
  uint64_t expected = 0;  // the recorded size
  bool encrypted = false;
};

struct SolidBlock {
  std::vector<SolidMember> members;  // in index order
  // Every index from 0 up is there once, the entries agree on the count, and
  // the first one sits where the others say the block starts. A block that is
  // not sound cannot be decoded: each of its entries is refused.
  bool sound = false;
};

// An entry's place: its block (null: the entry is not solid, or names no
// block this archive has) and its index there.
struct SolidPlace {
  const SolidBlock* block = nullptr;
  uint32_t index = 0;
};
