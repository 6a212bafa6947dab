#include "extract/decodeahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "system/sysfile.h"

constexpr const char* kSourceName = "decodeahead.cpp";  // the file named in assertion reports

// A helper's way to its ring, for the entry it decodes.
class DecodeAhead::Sink : public BlockSink {
 public:
  Sink(DecodeAhead* pool, unsigned worker) : Pool(pool), Worker(worker) {}
  bool Put(const uint8_t* data, uint32_t len) override { return Pool->Put(Worker, Job, data, len); }
  bool Wanted() const override { return Pool->Wanted(Job); }
  size_t Job = 0;

 private:
  DecodeAhead* Pool;
  unsigned Worker;
};

namespace {

// The helpers running now, for a run that ends through exit() (every error
// does) without leaving the extract loop: they are stopped and joined before
// anything is torn down. One set at a time, made and dropped by the extract
// loop's thread.
DecodeAhead* Running = nullptr;

void StopRunningHelpers() {
  if (Running != nullptr) Running->Stop();
}

}  // namespace

DecodeAhead::DecodeAhead(int archiveFd, unsigned workers, unsigned blocksPerWorker)
    : WorkerCount(workers), BlocksPerWorker(blocksPerWorker < 1 ? 1 : blocksPerWorker) {
  // A descriptor of the helpers' own: whatever the extractor does with its
  // own (an error closes it), theirs names the same file until they are gone.
  Fd = archiveFd >= 0 ? fcntl(archiveFd, F_DUPFD_CLOEXEC, 3) : -1;
}

DecodeAhead::~DecodeAhead() {
  Stop();
  if (Running == this) Running = nullptr;
  if (Fd >= 0) close(Fd);
}

void DecodeAhead::Stop() {
  {
    SysLock g(Lock);
    Stopping = true;
    StopAll.store(true, std::memory_order_relaxed);
    HelpersWake.WakeAll();
  }
  if (Workers)
    for (unsigned w = 0; w < WorkerCount; ++w) Workers[w].thread.Join();
}

void DecodeAhead::Plan(uint32_t order, const central_fib* entry, const EntryPlan& plan) {
  SYS_ASSERT(!Started);
  Orders.push_back(order);
  Entries.push_back(entry);
  Plans.push_back(plan);
}

bool DecodeAhead::Start() {
  const size_t n = Plans.size();
  if (n == 0 || WorkerCount == 0 || Fd < 0) return false;
  Jobs.reset(new (std::nothrow) JobState[n]);
  if (!Jobs) return false;
  Workers.reset(new (std::nothrow) Worker[WorkerCount]);
  if (!Workers) return false;
  for (unsigned i = 0; i < WorkerCount; ++i) {
    Worker& w = Workers[i];
    w.pool = this;
    w.index = i;
    w.decoder.reset(new (std::nothrow) EntryDecoder(Fd));
    w.memory.reset(new (std::nothrow) uint8_t[size_t{BlocksPerWorker} * kBlockSize]);
    if (!w.decoder || !w.decoder->Ready() || !w.memory) return false;
    w.ring.resize(BlocksPerWorker);
    for (unsigned b = 0; b < BlocksPerWorker; ++b) w.ring[b].data = w.memory.get() + size_t{b} * kBlockSize;
  }
  // Fewer helpers than asked for will do: the ones running take every entry.
  unsigned started = 0;
  for (unsigned i = 0; i < WorkerCount; ++i)
    if (Workers[i].thread.Start(&DecodeAhead::WorkerMain, &Workers[i])) ++started;
  Started = started > 0;
  if (Started) {
    static const bool registered = std::atexit(StopRunningHelpers) == 0;
    (void)registered;
    Running = this;
  }
  return Started;
}

void DecodeAhead::WorkerMain(void* worker) {
  auto* w = static_cast<Worker*>(worker);
  w->pool->Work(w->index);
}

void DecodeAhead::Work(unsigned w) {
  Worker& me = Workers[w];
  Sink sink(this, w);
  for (;;) {
    size_t job;
    {
      SysLock g(Lock);
      if (NextToTake == Plans.size()) {
        // Out of work, a helper stays until it is stopped: a run cut short
        // by a signal then leaves helpers that were never done, not ones
        // done and forgotten.
        while (!Stopping) HelpersWake.Wait(g);
      }
      if (Stopping) return;
      job = NextToTake++;
      Jobs[job].worker = static_cast<int>(w);
      WakeExtractor();
    }
    EntryOutcome out;
    if (Wanted(job)) {
      sink.Job = job;
      out = me.decoder->Run(Plans[job], &sink);
    }
    {
      SysLock g(Lock);
      Jobs[job].outcome = out;
      Jobs[job].done = true;
      WakeExtractor();
    }
  }
}

bool DecodeAhead::Wanted(size_t job) {
  return !StopAll.load(std::memory_order_relaxed) && !Jobs[job].dropped.load(std::memory_order_relaxed);
}

bool DecodeAhead::Put(unsigned w, size_t job, const uint8_t* data, uint32_t len) {
  SYS_ASSERT(len <= kBlockSize);
  Worker& me = Workers[w];
  SysLock g(Lock);
  if (me.count == me.ring.size()) {
    me.waiting = true;
    while (!Stopping && Wanted(job) && me.count > me.ring.size() / 2) HelpersWake.Wait(g);
    me.waiting = false;
  }
  if (Stopping || !Wanted(job)) return false;
  // The block behind the last one is this helper's alone until it is
  // counted: the extractor only ever takes from the front.
  Block& b = me.ring[(me.head + me.count) % me.ring.size()];
  g.Unlock();
  std::memcpy(b.data, data, len);
  g.Relock();
  b.job = job;
  b.len = len;
  ++me.count;
  WakeExtractor();
  return true;
}

void DecodeAhead::WakeExtractor() {
  if (ExtractorWaiting) ExtractorWakes.WakeOne();
}

void DecodeAhead::Pop(Worker& w) {
  w.head = (w.head + 1) % w.ring.size();
  --w.count;
  if (w.waiting && w.count <= w.ring.size() / 2) HelpersWake.WakeAll();
}

void DecodeAhead::ReleaseHeld() {
  if (!Holding) return;
  Holding = false;
  Pop(Workers[static_cast<size_t>(Jobs[Current].worker)]);
}

void DecodeAhead::DropStale(Worker& w) {
  while (w.count > 0 && w.ring[w.head].job < Current) Pop(w);
}

void DecodeAhead::Reach(uint32_t order) {
  SysLock g(Lock);
  ReleaseHeld();
  bool dropped = false;
  while (Current < Plans.size() && Orders[Current] < order) {
    if (!Jobs[Current].finished) {
      Jobs[Current].dropped.store(true, std::memory_order_relaxed);
      dropped = true;
    }
    ++Current;
  }
  if (!dropped) return;
  // A helper waiting for room for a dropped entry's blocks gives up on it.
  for (unsigned w = 0; w < WorkerCount; ++w) DropStale(Workers[w]);
  HelpersWake.WakeAll();
}

const EntryPlan* DecodeAhead::Find(const central_fib* entry) const {
  if (!Started || Current >= Plans.size() || Entries[Current] != entry) return nullptr;
  return &Plans[Current];
}

bool DecodeAhead::Next(const uint8_t** data, uint32_t* len) {
  SYS_ASSERT(Started && Current < Plans.size());
  SysLock g(Lock);
  ReleaseHeld();
  JobState& job = Jobs[Current];
  for (;;) {
    if (job.worker >= 0) {
      Worker& w = Workers[static_cast<size_t>(job.worker)];
      DropStale(w);
      if (w.count > 0 && w.ring[w.head].job == Current) {
        *data = w.ring[w.head].data;
        *len = w.ring[w.head].len;
        Holding = true;
        return true;
      }
      // Every block is counted before the entry is marked done.
      if (job.done) return false;
    }
    ExtractorWaiting = true;
    ExtractorWakes.Wait(g);
    ExtractorWaiting = false;
  }
}

EntryOutcome DecodeAhead::Finish() {
  SYS_ASSERT(Started && Current < Plans.size());
  SysLock g(Lock);
  ReleaseHeld();
  JobState& job = Jobs[Current];
  for (;;) {
    if (job.worker >= 0) {
      // Blocks not taken are given up, so the helper can reach the end.
      Worker& w = Workers[static_cast<size_t>(job.worker)];
      while (w.count > 0 && w.ring[w.head].job <= Current) Pop(w);
      if (job.done) {
        job.finished = true;
        return job.outcome;
      }
    }
    ExtractorWaiting = true;
    ExtractorWakes.Wait(g);
    ExtractorWaiting = false;
  }
}
