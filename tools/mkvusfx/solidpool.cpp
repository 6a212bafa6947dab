#include "solidpool.h"

#include <libdeflate.h>
#include <zstd.h>

namespace mkvusfx {

SolidPool::SolidPool(const std::vector<Node>& nodes, uint64_t blockSize, int level, unsigned threads)
    : nodes_(nodes), places_(nodes.size()), level_(level) {
  // Blocks follow the walk: a block closes once it holds blockSize bytes, so
  // what goes where depends on the files alone.
  uint64_t filled = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (n.kind != NodeKind::File || n.size == 0 || n.size > kLargestInMemory) continue;
    if (blocks_.empty() || filled >= blockSize) {
      blocks_.emplace_back();
      filled = 0;
    }
    places_[i].block = blocks_.size() - 1;
    places_[i].index = static_cast<uint32_t>(blocks_.back().members.size());
    blocks_.back().members.push_back(i);
    filled += n.size;
  }
  for (Block& b : blocks_) {
    for (size_t i : b.members) places_[i].count = static_cast<uint32_t>(b.members.size());
    b.results.resize(b.members.size());
  }
  if (threads == 0) threads = 1;
  // Blocks done and not yet written wait in memory: one a thread, and one more.
  window_ = static_cast<size_t>(threads) + 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

SolidPool::~SolidPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void SolidPool::Compress(Block& block, ZSTD_CCtx* zstd) {
  ZSTD_CCtx_reset(zstd, ZSTD_reset_session_only);
  std::string plain, chunk(ZSTD_CStreamOutSize(), '\0');
  for (size_t m = 0; m < block.members.size(); ++m) {
    Packed& out = block.results[m];
    out.method = zipformat::kMethodSolid;
    if (!ReadAll(nodes_[block.members[m]], plain, out.error)) return;  // the build stops at this file
    out.size = plain.size();
    out.crc = libdeflate_crc32(0, plain.data(), plain.size());
    // The stream is flushed at the end of each file, and ended at the last:
    // what comes out up to there is this file's entry.
    const ZSTD_EndDirective mode = m + 1 == block.members.size() ? ZSTD_e_end : ZSTD_e_flush;
    ZSTD_inBuffer in{plain.data(), plain.size(), 0};
    for (;;) {
      ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
      const size_t left = ZSTD_compressStream2(zstd, &o, &in, mode);
      if (ZSTD_isError(left)) {
        out.error = std::string("cannot compress it (") + ZSTD_getErrorName(left) + ")";
        return;
      }
      out.data.append(chunk.data(), o.pos);
      if (left == 0) break;
    }
  }
}

void SolidPool::Work() {
  ZSTD_CCtx* zstd = ZSTD_createCCtx();
  if (zstd != nullptr) {
    ZSTD_CCtx_setParameter(zstd, ZSTD_c_compressionLevel, level_);
    ZSTD_CCtx_setParameter(zstd, ZSTD_c_windowLog, kSolidWindowLog);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || (next_ < blocks_.size() && next_ < taken_ + window_); });
    if (stop_) break;
    Block& block = blocks_[next_++];
    lock.unlock();
    if (zstd != nullptr)
      Compress(block, zstd);
    else
      block.results.front().error = "cannot compress it (no memory for zstd)";
    lock.lock();
    block.done = true;
    changed_.notify_all();
  }
  lock.unlock();
  ZSTD_freeCCtx(zstd);
}

Packed SolidPool::Take(size_t index) {
  const zipformat::SolidRecord& place = places_[index];
  if (place.count == 0) {
    // Not in a block: a folder, a link or another node with nothing to
    // read, a file too large to hold (the writer streams it), or an empty one.
    Packed result;
    const Node& n = nodes_[index];
    if (n.kind == NodeKind::File && n.size > kLargestInMemory) {
      result.streamed = true;
    } else if (n.kind == NodeKind::File && ReadAll(n, result.data, result.error)) {
      result.size = result.data.size();
      result.crc = libdeflate_crc32(0, result.data.data(), result.data.size());
    }
    return result;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  Block& block = blocks_[place.block];
  changed_.wait(lock, [&] { return block.done; });
  Packed result = std::move(block.results[place.index]);
  block.results[place.index] = Packed();
  if (place.index + 1 == place.count) {
    taken_ = place.block + 1;
    changed_.notify_all();
  }
  return result;
}

}  // namespace mkvusfx
