/*
 * Reads and compresses file nodes on worker threads, ahead of a consumer that takes the results by
 * index. Workers claim the next index under one mutex, pack it and publish it in results_ and
 * done_. Take blocks until its index is done, hands the result over and moves taken_ past it.
 * MayStart keeps work within a window of jobs past taken_ and within kMaxInFlight bytes of
 * in-memory files. The destructor sets stop_ and joins every worker.
 */
#include "pool.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>

namespace mkvusfx {

bool ReadAll(const Node& node, std::string& out, std::string& why) {
  int fd = OpenRecorded(node, why);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    why = std::string("cannot read it (") + std::strerror(errno) + ")";
    close(fd);
    return false;
  }
  // Read to the end whatever the size said: a file that grows or shrinks
  // meanwhile is stored as read, with a CRC of what was stored.
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t done = 0;
  for (;;) {
    // Doubling lets a file that grew past its stat size still be read to the end.
    if (done == out.size()) out.resize(out.size() * 2);
    ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot read it (") + std::strerror(errno) + ")";
      close(fd);
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(done);
  return true;
}

Pool::Pool(const std::vector<Node>& nodes, int level, int zstdLevel, unsigned threads)
    : nodes_(nodes),
      sizes_(nodes.size()),
      level_(level),
      zstdLevel_(zstdLevel),
      results_(nodes.size()),
      done_(nodes.size(), 0) {
  for (size_t i = 0; i < nodes.size(); ++i) sizes_[i] = nodes[i].kind == NodeKind::File ? nodes[i].size : 0;
  if (threads == 0) threads = 1;
  // For example, 2 threads allow jobs up to 12 indexes past taken_.
  window_ = 4 * static_cast<size_t>(threads) + 4;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Pool::Pack(const Node& node, libdeflate_compressor* compressor, ZSTD_CCtx* zstd, Packed& out) {
  std::string plain;
  if (!ReadAll(node, plain, out.error)) return;
  out.size = plain.size();
  out.crc = libdeflate_crc32(0, plain.data(), plain.size());
  // Zstd is used whenever a context exists. An empty file falls through and is stored.
  if (zstd != nullptr && !plain.empty()) {
    // One frame with the content size in it; the entry's CRC-32 is the check.
    std::string packed(ZSTD_compressBound(plain.size()), '\0');
    const size_t n = ZSTD_compress2(zstd, packed.data(), packed.size(), plain.data(), plain.size());
    // A zstd result no smaller than the input is dropped, so the file is stored as read.
    if (!ZSTD_isError(n) && n < plain.size()) {
      packed.resize(n);
      out.method = 93;
      out.data = std::move(packed);
      return;
    }
  } else if (compressor != nullptr && !plain.empty()) {
    std::string packed(libdeflate_deflate_compress_bound(compressor, plain.size()), '\0');
    size_t n = libdeflate_deflate_compress(compressor, plain.data(), plain.size(), packed.data(), packed.size());
    // Deflated only when that saves something; otherwise stored as it is.
    if (n > 0 && n < plain.size()) {
      packed.resize(n);
      out.method = 8;
      out.data = std::move(packed);
      return;
    }
  }
  out.method = 0;
  out.data = std::move(plain);
}

void Pool::Work() {
  // Deflate is set up only when zstd is off, so Pack gets at most one compressor.
  libdeflate_compressor* compressor = level_ > 0 && zstdLevel_ == 0 ? libdeflate_alloc_compressor(level_) : nullptr;
  ZSTD_CCtx* zstd = zstdLevel_ > 0 ? ZSTD_createCCtx() : nullptr;
  if (zstd != nullptr) {
    ZSTD_CCtx_setParameter(zstd, ZSTD_c_compressionLevel, zstdLevel_);
    ZSTD_CCtx_setParameter(zstd, ZSTD_c_windowLog, kZstdWindowLog);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || MayStart(); });
    if (stop_) break;
    const size_t job = next_++;
    // The job's bytes are counted before unlocking, so other workers' MayStart already sees them.
    inFlight_ += InMemory(job);
    lock.unlock();
    Packed result;
    // Files above kLargestInMemory are never read here and are only marked streamed. Non-file
    // nodes get an empty result.
    if (sizes_[job] > kLargestInMemory)
      result.streamed = true;
    else if (nodes_[job].kind == NodeKind::File)
      Pack(nodes_[job], compressor, zstd, result);
    lock.lock();
    results_[job] = std::move(result);
    done_[job] = 1;
    changed_.notify_all();
  }
  lock.unlock();
  if (compressor != nullptr) libdeflate_free_compressor(compressor);
  ZSTD_freeCCtx(zstd);
}

uint64_t Pool::InMemory(size_t job) const { return sizes_[job] > kLargestInMemory ? 0 : sizes_[job]; }

// A job starts when it is within the window of jobs and of bytes not yet
// taken; the next job to be taken always may, so a large file never waits.
bool Pool::MayStart() const {
  if (next_ >= nodes_.size() || next_ >= taken_ + window_) return false;
  // The job at taken_ may start even when its bytes alone exceed kMaxInFlight.
  return next_ == taken_ || inFlight_ + InMemory(next_) <= kMaxInFlight;
}

Packed Pool::Take(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done_[index] != 0; });
  Packed result = std::move(results_[index]);
  results_[index] = Packed();
  taken_ = index + 1;
  // Freeing these bytes and notifying wakes workers that MayStart was holding back.
  inFlight_ -= InMemory(index);
  changed_.notify_all();
  return result;
}

}  // namespace mkvusfx
