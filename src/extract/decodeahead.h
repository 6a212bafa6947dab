// Decoders that run ahead of the extractor on helper threads.
//
// The extractor stays the only one to ask, print, create or write: it goes
// through the entries in order as it always has. What moves to the helpers
// is the decoding alone. Each helper takes the next planned entry, decodes
// it through its own descriptor of the archive, and either hands the decoded
// blocks over (extraction: the extractor writes them while the helper decodes
// what follows) or keeps the sums itself and hands over only the verdict
// (testing: several entries are decoded at once and reported in order).
//
// A helper holds at most a fixed number of blocks it has decoded and the
// extractor has not taken; then it waits. The extractor always takes the
// blocks of the entry it is at, and the helper decoding that entry never
// waits for anything else, so the helpers cannot stop one another for good.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "extract/entrydecoder.h"
#include "system/systhread.h"

struct central_fib;

class DecodeAhead {
 public:
  // Blocks are never larger than the decoder's window.
  static constexpr uint32_t kBlockSize = 65536;

  // `workers` helpers, each holding up to `blocksPerWorker` blocks, reading the
  // archive by position through a duplicate of `archiveFd`.
  DecodeAhead(int archiveFd, unsigned workers, unsigned blocksPerWorker);
  // Tells the helpers to stop and waits for them.
  ~DecodeAhead();
  void Stop();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // Before Start: an entry helpers may decode, `order` being its place in the
  // extractor's walk; called in that order.
  void Plan(uint32_t order, const central_fib* entry, const EntryPlan& plan);
  size_t Planned() const { return Plans.size(); }
  // Starts the helpers. False when they could not be had: the extractor then
  // decodes every entry itself, as if nothing had been planned.
  bool Start();

  // The extractor's side, on its one thread.
  // It has reached place `order` of its walk: planned entries before it will
  // not be asked for and are dropped.
  void Reach(uint32_t order);
  // The plan for `entry` when it is the planned entry at the place reached;
  // null otherwise.
  const EntryPlan* Find(const central_fib* entry) const;
  // The next decoded block of the entry found; false once all are taken. The
  // block stays valid until the next call on this object.
  bool Next(const uint8_t** data, uint32_t* len);
  // The entry's end, once every block is taken: waits for its helper.
  EntryOutcome Finish();

 private:
  struct Block {
    size_t job = 0;
    uint32_t len = 0;
    uint8_t* data = nullptr;
  };
  struct Worker {
    DecodeAhead* pool = nullptr;
    unsigned index = 0;
    SysThread thread;
    std::unique_ptr<EntryDecoder> decoder;
    std::unique_ptr<uint8_t[]> memory;
    std::vector<Block> ring;
    size_t head = 0;   // oldest block not taken
    size_t count = 0;  // blocks decoded and not taken
    // The helper found its ring full and sleeps until half of it is free
    // again: waking it for every block taken would cost two system calls a
    // block, more than many small entries cost to decode.
    bool waiting = false;
  };
  struct JobState {
    int worker = -1;  // the helper that took it
    bool done = false;
    bool finished = false;  // the extractor has had its end
    // Read by its helper between reads without the lock.
    std::atomic<bool> dropped{false};
    EntryOutcome outcome;
  };
  class Sink;

  static void WorkerMain(void* worker);
  void Work(unsigned w);
  bool Put(unsigned w, size_t job, const uint8_t* data, uint32_t len);
  bool Wanted(size_t job);
  // Gives back the block the extractor holds (the lock held).
  void ReleaseHeld();
  // Takes out the blocks at the front of `w`'s ring that belong to entries
  // before the current one (the lock held).
  void DropStale(Worker& w);
  // Takes the front block out of `w`'s ring, waking its helper when it waits
  // and enough room is free (the lock held).
  void Pop(Worker& w);
  // Wakes the extractor when it waits (the lock held).
  void WakeExtractor();

  int Fd = -1;
  unsigned WorkerCount;
  unsigned BlocksPerWorker;
  std::vector<uint32_t> Orders;
  std::vector<const central_fib*> Entries;
  std::vector<EntryPlan> Plans;

  SysMutex Lock;
  SysCond ExtractorWakes;
  SysCond HelpersWake;
  std::unique_ptr<Worker[]> Workers;
  std::unique_ptr<JobState[]> Jobs;
  size_t NextToTake = 0;  // the next job a helper takes
  size_t Current = 0;     // the job the extractor is at, or the next one
  bool Holding = false;
  bool ExtractorWaiting = false;   // the extractor holds the front block of the current job's helper
  bool Stopping = false;
  std::atomic<bool> StopAll{false};  // Stopping, for helpers between reads
  bool Started = false;
};
