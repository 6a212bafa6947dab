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
// Memory stays bounded whatever the archive holds: entries are planned a
// window at a time as the extractor moves on, and a helper holds at most a
// fixed number of bytes it has decoded and the extractor has not taken;
// then it waits. The extractor always takes the blocks of the entry it is
// at, and the helper decoding that entry never waits for anything else, so
// the helpers cannot stop one another for good.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "extract/entrydecoder.h"
#include "system/systhread.h"

struct central_fib;

class DecodeAhead {
 public:
  // Blocks are never larger than the decoder's window.
  static constexpr uint32_t kBlockSize = 65536;
  // Entries planned and not yet passed by the extractor, at most.
  static constexpr size_t kWindow = 1024;
  // The same for an archive with solid blocks: a block's entries go to one
  // helper, so the window must reach past a block (32 MiB of small files is
  // thousands of entries) for the next helper to start on the next block.
  // A planned entry costs about a hundred bytes.
  static constexpr size_t kSolidWindow = 16384;
  // Helpers that hold a solid block's decoder at a time: each may have a
  // window of 16 MiB (extract/soliddecode.h), and two keep the run within
  // its memory target. Solid entries of further blocks wait for them.
  static constexpr unsigned kSolidDecoders = 2;
  // Planned entries no helper has taken that wake an idle helper.
  static constexpr size_t kWakeBatch = 64;
  // Instead of waiting for a helper, the extractor decodes entries no
  // helper has taken yet (up to kOwnEntry bytes either way) into a ring of
  // kOwnBytes of its own.
  static constexpr uint64_t kOwnEntry = 1 << 20;
  static constexpr size_t kOwnBytes = 1536 << 10;

  // `workers` helpers, each holding up to `bytesPerWorker` bytes of decoded
  // blocks (at least one block's worth), reading the archive by position
  // through a duplicate of `archiveFd`; up to `window` entries planned.
  DecodeAhead(int archiveFd, unsigned workers, size_t bytesPerWorker, size_t window = kWindow);
  // Tells the helpers to stop and waits for them.
  ~DecodeAhead();
  void Stop();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // Starts the helpers, who wait for plans. False when they could not be
  // had: the extractor then decodes every entry itself.
  bool Start();
  // An entry helpers may decode, `order` being its place in the extractor's
  // walk; called in that order, at any time. False when the window is full
  // (the entry is not planned: plan it again later).
  bool Plan(uint32_t order, const central_fib* entry, const EntryPlan& plan);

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
  // A helper's decoded blocks wait in a ring of bytes, one after the other
  // whatever their size (a small file's block takes its own length, not a
  // window's), with a ring of block records beside it.
  struct Worker {
    DecodeAhead* pool = nullptr;
    unsigned index = 0;
    SysThread thread;
    std::unique_ptr<EntryDecoder> decoder;
    std::unique_ptr<uint8_t[]> memory;
    size_t size = 0;      // bytes of memory
    size_t writePos = 0;  // where the next block's bytes go
    std::vector<Block> ring;
    size_t head = 0;   // oldest block not taken
    size_t count = 0;  // blocks decoded and not taken
    // The helper found no room and sleeps until half of the ring is free
    // again: waking it for every block taken would cost two system calls a
    // block, more than many small entries cost to decode.
    bool waiting = false;
    // Solid entries given to this helper because they continue the block it
    // is on, in planning order (before any entry it takes itself), and the
    // block and index the next such entry would have.
    std::deque<size_t> pending;
    const SolidBlock* onBlock = nullptr;
    uint32_t onNext = 0;
    bool decodesSolid = false;  // one of the kSolidDecoders
  };
  // Job n (numbered from 0 in planning order) lives in slot n % Window; a
  // slot is planned again only once its helper is done with the job before.
  struct JobState {
    const central_fib* entry = nullptr;
    uint32_t order = 0;
    EntryPlan plan;
    int worker = -1;        // the helper that took it
    bool done = true;       // its helper is done with it (a free slot counts as done)
    bool finished = false;  // the extractor has had its end
    // Read by its helper between reads without the lock.
    std::atomic<bool> dropped{false};
    EntryOutcome outcome;
  };
  class Sink;

  JobState& Job(size_t n) { return Jobs[n % Window]; }
  const JobState& Job(size_t n) const { return Jobs[n % Window]; }
  static void WorkerMain(void* worker);
  // The next job for helper `w` (the lock held): one given to it, else the
  // next one planned, which goes to another helper instead when it continues
  // the solid block that helper is on. False when there is none.
  bool NextJob(unsigned w, size_t& job);
  void Work(unsigned w);
  bool Put(unsigned w, size_t job, const uint8_t* data, uint32_t len);
  bool Wanted(size_t job) const;
  // Gives back the block the extractor holds (the lock held).
  void ReleaseHeld();
  // Takes out the blocks at the front of `w`'s ring that belong to entries
  // before the current one (the lock held).
  void DropStale(Worker& w);
  // Bytes of `w`'s ring in use, the unused end before a wrap included, and
  // where a block of `len` bytes would go (null when it does not fit).
  static size_t Used(const Worker& w);
  static uint8_t* Room(Worker& w, uint32_t len);
  // Takes the front block out of `w`'s ring, waking its helper when it waits
  // and enough room is free (the lock held).
  void Pop(Worker& w);
  // The extractor waits for a helper, and is woken when it waits (the lock
  // held); before it sleeps it may decode an entry itself (true: it did,
  // and looks again).
  bool DecodeWhileWaiting(SysLock& g);
  void SleepExtractor(SysLock& g);
  void WakeExtractor();

  int Fd = -1;
  size_t Window;
  unsigned WorkerCount;
  size_t BytesPerWorker;

  SysMutex Lock;
  SysCond ExtractorWakes;
  SysCond HelpersWake;
  std::unique_ptr<Worker[]> Workers;
  std::unique_ptr<JobState[]> Jobs;
  size_t NextToPlan = 0;  // the number the next planned job gets
  size_t NextToTake = 0;  // the next job a helper takes
  size_t Current = 0;     // the job the extractor is at, or the next one
  unsigned IdleHelpers = 0;
  unsigned SolidHelpers = 0;  // helpers that decode solid entries
  bool Holding = false;       // the extractor holds the front block of the current job's helper
  bool ExtractorWaiting = false;
  bool Stopping = false;
  std::atomic<bool> StopAll{false};  // Stopping, for helpers between reads
  bool Started = false;
};
