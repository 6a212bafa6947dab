// Compressing the files of a build in solid blocks (docs/solid.md): the
// regular files of the walk, in its order, are cut into blocks of about
// `blockSize` input bytes; each block is one zstd frame, flushed at the end of
// every file so that each file's entry holds the bytes between two flushes.
// A block is one job on one thread with a context of its own, so the bytes
// do not depend on the number of threads; results are handed back in order,
// and only a few blocks wait in memory at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "extract/soliddecode.h"
#include "pool.h"
#include "system/zipformat.h"
#include "tree.h"

namespace mkvusfx {

// 32 MiB of input a block, the default: measured on a software tree, larger
// blocks gain less than half a percent and give fewer blocks to decode at once.
constexpr uint64_t kDefaultSolidBlock = 32u << 20;
// A block's window: the most the extractor takes.
constexpr int kSolidWindowLog = kMaxSolidWindowLog;

class SolidPool {
 public:
  SolidPool(const std::vector<Node>& nodes, uint64_t blockSize, int level, unsigned threads);
  ~SolidPool();
  SolidPool(const SolidPool&) = delete;
  SolidPool& operator=(const SolidPool&) = delete;

  // Node `index`'s place: `block` numbers the blocks from 0 (the writer puts
  // the offset there), and a count of 0 says the node is in none: a folder, a
  // link, an empty file or one too large to hold (its result says streamed).
  const zipformat::SolidRecord& Place(size_t index) const { return places_[index]; }
  // The result of node `index`; nodes must be taken in order 0, 1, 2, ...
  Packed Take(size_t index);

 private:
  struct Block {
    std::vector<size_t> members;  // node numbers, in order
    std::vector<Packed> results;  // by index in the block
    bool done = false;
  };
  void Work();
  void Compress(Block& block, struct ZSTD_CCtx_s* zstd);

  const std::vector<Node>& nodes_;
  std::vector<zipformat::SolidRecord> places_;
  std::vector<Block> blocks_;
  int level_;
  size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;   // the next block to start
  size_t taken_ = 0;  // blocks handed back whole
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace mkvusfx
