#include "extract/entrydecoder.h"

#include <new>

#include "extract/storedcopy.h"
#include "extract/zstddecode.h"
#include "system/byteorder.h"
#include "system/records.h"
#include "system/sysfile.h"

EntryDecoder::EntryDecoder(int archiveFd) {
  WorkBuf = new (std::nothrow) uint8_t[WorkBufSize];
  OutBuf = new (std::nothrow) uint8_t[InflateOutBufBytes(OutBufSize)];
  InBuf = new (std::nothrow) uint8_t[InBufSize];
  if (!WorkBuf || !OutBuf || !InBuf || !In.Attach(SysFdHandle(archiveFd))) {
    delete[] WorkBuf;
    delete[] OutBuf;
    delete[] InBuf;
    WorkBuf = OutBuf = InBuf = nullptr;
  }
  // Fresh memory: the decoder clears the history at its start before the first entry.
  OutBufDirty = OutBufSize;
}

EntryDecoder::~EntryDecoder() {
  In.Detach();
  delete[] WorkBuf;
  delete[] OutBuf;
  delete[] InBuf;
}

EntryOutcome EntryDecoder::Run(const EntryPlan& plan, BlockSink* sink) {
  Plan = &plan;
  Sink = sink;
  Stopped = ReadFailed = false;
  crc = 0xFFFFFFFFu;
  Count = 0;
  Expected = plan.expected;
  Remaining = plan.compressed;
  EntryOutcome out;

  if (!SeekData(plan.localHeader)) {
    out.unusable = true;
    return out;
  }

  if (plan.method == 0) {
    Unstore();
  } else if (plan.method == zipformat::kMethodZstd) {
    out.warning = DecodeZstd(this, Zstd, Expected);
  } else if (plan.method == zipformat::kMethodSolid) {
    out.warning = RunSolid();
  } else {
    Inflate dec(this);
    out.warning = dec.DoInflate(plan.method == 8);
  }
  out.crc = crc;
  out.count = Count;
  out.readFailed = ReadFailed;
  return out;
}

bool EntryDecoder::SeekData(uint64_t localHeader) {
  // The data starts behind the local header's name and extra field, whose
  // lengths only the local header gives.
  uint8_t head[LOCAL_FIXED];
  uint32_t got = 0;
  uint64_t pos = 0;
  if (In.Seek64(static_cast<int64_t>(localHeader), &pos, SYS_FPOS_BEGIN) != 0 ||
      In.Read(reinterpret_cast<char*>(head), LOCAL_FIXED, &got) != 0 || got != LOCAL_FIXED ||
      GetLE32(head) != LOCAL_SIG)
    return false;
  const uint64_t data = localHeader + LOCAL_FIXED + GetLE16(head + 26) + GetLE16(head + 28);
  return In.Seek64(static_cast<int64_t>(data), &pos, SYS_FPOS_BEGIN) == 0;
}

unsigned EntryDecoder::RunSolid() {
  constexpr unsigned kWarnDamaged = 10, kWarnCannotDecode = 18;
  const SolidPlace& at = Plan->solid;
  if (at.block == nullptr || !at.block->sound) return kWarnCannotDecode;
  const int64_t next = Solid.CatchUpFrom(at.block, at.index);
  if (next < 0) return kWarnCannotDecode;
  if (next == at.index) return Solid.Member(this, Expected, true);
  // Helpers never take encrypted entries: an encrypted one before this entry
  // leaves it to the extractor, which asks for the password.
  const uint64_t remaining = Remaining;
  unsigned w = 0;
  for (auto i = static_cast<uint32_t>(next); i < at.index && w == 0; ++i) {
    const SolidMember& m = at.block->members[i];
    if (m.encrypted || !SeekData(m.localHeader)) {
      Solid.Drop();
      w = kWarnDamaged;
    } else {
      Remaining = m.compressed;
      w = Solid.Member(this, m.expected, false);
    }
  }
  if (w != 0 || !SeekData(Plan->localHeader)) return w == kWarnCannotDecode ? w : kWarnDamaged;
  Remaining = remaining;
  return Solid.Member(this, Expected, true);
}

void EntryDecoder::Unstore() {
  // The pieces the extractor's own step moves: a stored entry whose two
  // sizes differ is taken at the smaller.
  if (Expected != Remaining) Expected = Remaining = Expected < Remaining ? Expected : Remaining;
  CopyStored(this, Expected, Plan->textPieces);
}

uint32_t EntryDecoder::Read(void* buf, uint32_t len) {
  if (Stopped || Remaining == 0) return 0;
  if (!Sink->Wanted()) {
    Stopped = true;
    return 0;
  }
  const uint32_t n = len < Remaining ? len : static_cast<uint32_t>(Remaining);
  uint32_t got = 0;
  if (In.Read(static_cast<char*>(buf), n, &got) != 0) {
    // The extractor ends the run here, after the blocks decoded so far.
    ReadFailed = Stopped = true;
    return 0;
  }
  Remaining -= got;
  return got;
}

uint32_t EntryDecoder::Write(const void* buf, uint32_t len) {
  if (Stopped) return len;
  // The CRC as the extractor takes it: nothing beyond the recorded size.
  // Taken here even for blocks that go on to the extractor, which then
  // spends its time on the writing alone.
  const uint64_t room = Expected > Count ? Expected - Count : 0;
  const uint32_t n = len > room ? static_cast<uint32_t>(room) : len;
  Count += n;
  Calc(buf, n);
  if (Plan->carry) {
    if (!Sink->Put(static_cast<const uint8_t*>(buf), len)) Stopped = true;
    return len;
  }
  return n;
}
