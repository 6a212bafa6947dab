// Compressing the files of a build on every core: one job per file, taken in
// archive order by whichever thread is free, handed back strictly in that
// order so the archive comes out the same whatever the timing. Only a window
// of finished results waits in memory at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tree.h"

struct libdeflate_compressor;
struct ZSTD_CCtx_s;

namespace mkvusfx {

struct Packed {
  uint16_t method = 0;  // 0 stored (data that does not shrink), 8 deflated, 93 zstd, or solid
  uint32_t crc = 0;
  uint64_t size = 0;      // uncompressed
  std::string data;       // what goes into the archive
  std::string error;      // non-empty when the file could not be read
  bool streamed = false;  // too large to hold: the writer copies it itself
};

// Files larger than this are not read into memory: the writer deflates them
// through zlib's stream in small blocks (libdeflate takes whole buffers only).
constexpr uint64_t kLargestInMemory = 64u << 20;
// The input bytes that may wait in memory at a time (their compressed forms
// come on top).
constexpr uint64_t kMaxInFlight = 256u << 20;
// zstd's window: 4 MiB whatever the level (the highest take 8 MiB), which
// costs a file larger than that a fraction of a percent and keeps what the
// extractor holds per thread to half its limit (extract/zstddecode.h).
constexpr int kZstdWindowLog = 22;

// The whole of the file the walk recorded, read to its end whatever its size
// said; false with `why` set when it cannot be.
bool ReadAll(const Node& node, std::string& out, std::string& why);

class Pool {
 public:
  // Every regular file of `nodes` (which must outlive the pool) is read,
  // checked to be the file the walk recorded, and compressed at `level` (0:
  // stored), or with zstd at `zstdLevel` when that is not 0. Each file is one
  // job on one thread with a compressor of its own, so the bytes do not depend
  // on the number of threads; any other node is a job with nothing to do, and so is a file
  // larger than kLargestInMemory (its result says streamed).
  Pool(const std::vector<Node>& nodes, int level, int zstdLevel, unsigned threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The result of job `index`; jobs must be taken in order 0, 1, 2, ...
  Packed Take(size_t index);

 private:
  void Work();
  bool MayStart() const;
  uint64_t InMemory(size_t job) const;
  static void Pack(const Node& node, struct libdeflate_compressor* compressor, struct ZSTD_CCtx_s* zstd, Packed& out);

  const std::vector<Node>& nodes_;
  std::vector<uint64_t> sizes_;
  int level_;
  int zstdLevel_;
  size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Packed> results_;
  std::vector<char> done_;
  size_t next_ = 0;        // the next job to start
  size_t taken_ = 0;       // jobs handed back
  uint64_t inFlight_ = 0;  // input bytes of jobs started and not handed back
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace mkvusfx
