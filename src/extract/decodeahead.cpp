#include "extract/decodeahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

DecodeAhead::DecodeAhead(int archiveFd, unsigned workers, size_t bytesPerWorker, size_t window)
    : Window(window < 1 ? 1 : window),
      WorkerCount(workers),
      BytesPerWorker(bytesPerWorker < kBlockSize ? kBlockSize : bytesPerWorker) {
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

bool DecodeAhead::Start() {
  if (WorkerCount == 0 || Fd < 0) return false;
  Jobs.reset(new (std::nothrow) JobState[Window]);
  // The helpers, and after them the extractor's own decoder (no thread).
  Workers.reset(new (std::nothrow) Worker[WorkerCount + 1]);
  if (!Jobs || !Workers) return false;
  for (unsigned i = 0; i <= WorkerCount; ++i) {
    Worker& w = Workers[i];
    const size_t bytes = i < WorkerCount ? BytesPerWorker : kOwnBytes;
    w.pool = this;
    w.index = i;
    w.decoder.reset(new (std::nothrow) EntryDecoder(Fd));
    w.memory.reset(new (std::nothrow) uint8_t[bytes]);
    if (!w.decoder || !w.decoder->Ready() || !w.memory) return false;
    w.size = bytes;
    // Records for blocks of 1 KiB on average; smaller ones (empty files
    // take none) leave bytes unused rather than records short.
    w.ring.resize(std::max<size_t>(64, bytes / 1024));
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

bool DecodeAhead::Plan(uint32_t order, const central_fib* entry, const EntryPlan& plan) {
  SYS_ASSERT(Started);
  SysLock g(Lock);
  if (NextToPlan - Current >= Window) return false;
  JobState& job = Job(NextToPlan);
  if (!job.done) return false;  // a dropped job still being given up
  job.entry = entry;
  job.order = order;
  job.plan = plan;
  job.worker = -1;
  job.done = job.finished = false;
  job.dropped.store(false, std::memory_order_relaxed);
  job.outcome = EntryOutcome();
  ++NextToPlan;
  // Idle helpers are woken for a batch of entries, not for each one: a
  // helper faster than the extractor would otherwise sleep and wake once
  // per entry. The extractor wakes them itself before it waits.
  if (IdleHelpers != 0 && NextToPlan - NextToTake >= kWakeBatch) HelpersWake.WakeAll();
  return true;
}

bool DecodeAhead::NextJob(unsigned w, size_t& job) {
  Worker& me = Workers[w];
  if (!me.pending.empty()) {
    job = me.pending.front();
    me.pending.pop_front();
    return true;
  }
  while (NextToTake < NextToPlan) {
    const size_t n = NextToTake++;
    JobState& next = Job(n);
    const SolidPlace& solid = next.plan.solid;
    if (solid.block != nullptr) {
      // A solid entry decodes only behind the ones before it in its block:
      // the helper already on that block takes it, and no other helper
      // decodes the block's start again. Otherwise it goes to a helper that
      // decodes solid entries: this one while there are fewer than
      // kSolidDecoders, else the one with the fewest entries waiting.
      Worker* taker = nullptr;
      for (unsigned o = 0; o < WorkerCount && taker == nullptr; ++o)
        if (Workers[o].onBlock == solid.block && Workers[o].onNext == solid.index) taker = &Workers[o];
      if (taker == nullptr && (me.decodesSolid || SolidHelpers < kSolidDecoders)) taker = &me;
      if (taker == nullptr)
        for (unsigned o = 0; o < WorkerCount; ++o)
          if (Workers[o].decodesSolid && (taker == nullptr || Workers[o].pending.size() < taker->pending.size()))
            taker = &Workers[o];
      if (!taker->decodesSolid) {
        taker->decodesSolid = true;
        ++SolidHelpers;
      }
      taker->onBlock = solid.block;
      taker->onNext = solid.index + 1;
      if (taker != &me) {
        next.worker = static_cast<int>(taker->index);
        taker->pending.push_back(n);
        HelpersWake.WakeAll();
        continue;
      }
    }
    next.worker = static_cast<int>(w);
    job = n;
    return true;
  }
  return false;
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
      ++IdleHelpers;
      while (!Stopping && !NextJob(w, job)) HelpersWake.Wait(g);
      --IdleHelpers;
      if (Stopping) return;
      WakeExtractor();
    }
    EntryOutcome out;
    if (Wanted(job)) {
      sink.Job = job;
      out = me.decoder->Run(Job(job).plan, &sink);
    }
    {
      SysLock g(Lock);
      Job(job).outcome = out;
      Job(job).done = true;
      WakeExtractor();
    }
  }
}

bool DecodeAhead::Wanted(size_t job) const {
  return !StopAll.load(std::memory_order_relaxed) && !Job(job).dropped.load(std::memory_order_relaxed);
}

size_t DecodeAhead::Used(const Worker& w) {
  if (w.count == 0) return 0;
  const size_t readPos = static_cast<size_t>(w.ring[w.head].data - w.memory.get());
  return w.writePos > readPos ? w.writePos - readPos : w.size - readPos + w.writePos;
}

uint8_t* DecodeAhead::Room(Worker& w, uint32_t len) {
  if (w.count == w.ring.size()) return nullptr;
  if (w.count == 0) w.writePos = 0;  // an empty ring starts afresh
  const size_t readPos = w.count ? static_cast<size_t>(w.ring[w.head].data - w.memory.get()) : 0;
  if (w.count == 0 || w.writePos > readPos) {
    if (w.size - w.writePos >= len) return w.memory.get() + w.writePos;
    // The end is too short: the block goes to the front (the end stays
    // unused until the blocks before it are taken).
    return readPos > len ? w.memory.get() : nullptr;
  }
  return readPos - w.writePos > len ? w.memory.get() + w.writePos : nullptr;
}

bool DecodeAhead::Put(unsigned w, size_t job, const uint8_t* data, uint32_t len) {
  SYS_ASSERT(len <= kBlockSize);
  if (len == 0) return Wanted(job);  // the extractor's step takes nothing from an empty block
  Worker& me = Workers[w];
  SysLock g(Lock);
  uint8_t* at = Room(me, len);
  if (at == nullptr && w == WorkerCount) {
    // The extractor's own decoder must never wait for itself: the entry is
    // given up, and decoded again when the extractor gets to it.
    Job(job).outcome.unusable = true;
    return false;
  }
  if (at == nullptr) {
    // Woken once, by the block taken that frees half of the ring.
    while (!Stopping && Wanted(job) && (Used(me) > me.size / 2 || (at = Room(me, len)) == nullptr)) {
      me.waiting = true;
      HelpersWake.Wait(g);
    }
    me.waiting = false;
    if (at == nullptr) at = Room(me, len);
  }
  if (Stopping || !Wanted(job) || at == nullptr) return false;
  // The bytes behind the last block are this helper's alone until the block
  // is counted: the extractor only ever takes from the front.
  g.Unlock();
  std::memcpy(at, data, len);
  g.Relock();
  Block& b = me.ring[(me.head + me.count) % me.ring.size()];
  b.job = job;
  b.len = len;
  b.data = at;
  me.writePos = static_cast<size_t>(at - me.memory.get()) + len;
  ++me.count;
  WakeExtractor();
  return true;
}

bool DecodeAhead::DecodeWhileWaiting(SysLock& g) {
  // Only a small entry no helper has taken, and only when its blocks fit
  // beside those of the entries taken this way before: the extractor is
  // back at its own entry within a fraction of a millisecond.
  if (NextToTake >= NextToPlan) return false;
  const size_t n = NextToTake;
  JobState& job = Job(n);
  Worker& own = Workers[WorkerCount];
  // A solid entry is left to the helpers, which keep their place in its
  // block; decoded here it would start the block again.
  if (job.plan.solid.block != nullptr) return false;
  if (job.plan.compressed > kOwnEntry || job.plan.expected > kOwnEntry) return false;
  if (job.plan.carry && Used(own) + job.plan.expected + kBlockSize > own.size) return false;
  ++NextToTake;
  job.worker = static_cast<int>(WorkerCount);
  EntryOutcome out;
  g.Unlock();
  if (Wanted(n)) {
    Sink sink(this, WorkerCount);
    sink.Job = n;
    out = own.decoder->Run(job.plan, &sink);
  }
  g.Relock();
  // A block that found no room has marked the entry given up.
  if (job.outcome.unusable) out.unusable = true;
  job.outcome = out;
  job.done = true;
  return true;
}

void DecodeAhead::SleepExtractor(SysLock& g) {
  if (IdleHelpers != 0 && NextToTake < NextToPlan) HelpersWake.WakeAll();
  ExtractorWaiting = true;
  ExtractorWakes.Wait(g);
  ExtractorWaiting = false;
}

void DecodeAhead::WakeExtractor() {
  if (ExtractorWaiting) ExtractorWakes.WakeOne();
}

void DecodeAhead::Pop(Worker& w) {
  w.head = (w.head + 1) % w.ring.size();
  --w.count;
  if (w.waiting && Used(w) <= w.size / 2) {
    w.waiting = false;
    HelpersWake.WakeAll();
  }
}

void DecodeAhead::ReleaseHeld() {
  if (!Holding) return;
  Holding = false;
  Pop(Workers[static_cast<size_t>(Job(Current).worker)]);
}

void DecodeAhead::DropStale(Worker& w) {
  while (w.count > 0 && w.ring[w.head].job < Current) Pop(w);
}

void DecodeAhead::Reach(uint32_t order) {
  if (Holding) {
    SysLock g(Lock);
    ReleaseHeld();
  }
  // Where the extractor is, and which entries it has had, are its own: the
  // lock is needed only when entries it passed must be taken from helpers.
  bool dropped = false;
  while (Current < NextToPlan && Job(Current).order < order) {
    if (!Job(Current).finished) {
      Job(Current).dropped.store(true, std::memory_order_relaxed);
      dropped = true;
    }
    ++Current;
  }
  if (!dropped) return;
  // A helper waiting for room for a dropped entry's blocks gives up on it.
  SysLock g(Lock);
  for (unsigned w = 0; w <= WorkerCount; ++w) DropStale(Workers[w]);
  HelpersWake.WakeAll();
}

const EntryPlan* DecodeAhead::Find(const central_fib* entry) const {
  if (!Started || Current >= NextToPlan || Job(Current).entry != entry) return nullptr;
  return &Job(Current).plan;
}

bool DecodeAhead::Next(const uint8_t** data, uint32_t* len) {
  SYS_ASSERT(Started && Current < NextToPlan);
  SysLock g(Lock);
  ReleaseHeld();
  JobState& job = Job(Current);
  for (;;) {
    if (job.worker >= 0) {
      Worker& w = Workers[static_cast<size_t>(job.worker)];
      DropStale(w);
      if (job.done && job.outcome.unusable) {
        // Given up part way: what was decoded is dropped, and the extractor
        // decodes the entry itself.
        while (w.count > 0 && w.ring[w.head].job == Current) Pop(w);
        return false;
      }
      if (w.count > 0 && w.ring[w.head].job == Current) {
        *data = w.ring[w.head].data;
        *len = w.ring[w.head].len;
        Holding = true;
        return true;
      }
      // Every block is counted before the entry is marked done.
      if (job.done) return false;
    }
    if (!DecodeWhileWaiting(g)) SleepExtractor(g);
  }
}

EntryOutcome DecodeAhead::Finish() {
  SYS_ASSERT(Started && Current < NextToPlan);
  SysLock g(Lock);
  ReleaseHeld();
  JobState& job = Job(Current);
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
    if (!DecodeWhileWaiting(g)) SleepExtractor(g);
  }
}
