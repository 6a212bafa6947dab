// One entry's decoding, done away from the extractor: on a helper thread,
// through a descriptor of the archive of its own, into a sink that hands the
// decoded blocks on. It does what the extractor's own decoding step does,
// read for read and block for block, so that its blocks and sums stand in
// for that step's exactly.
#pragma once
#include <cstdint>

#include "extract/crc.h"
#include "extract/inflate.h"
#include "extract/solidblock.h"
#include "extract/soliddecode.h"
#include "extract/zstddecode.h"
#include "system/readahead.h"

// What a helper needs to know of an entry: nothing of it is read from the
// central record later, so a helper never touches the archive object.
struct EntryPlan {
  uint64_t localHeader = 0;  // file position of the local header
  uint64_t compressed = 0;   // bytes of compressed data
  uint64_t expected = 0;     // bytes the entry decodes to, as recorded
  uint16_t method = 0;       // 0 stored, 8 deflated, 9 deflate64, zstd or solid
  SolidPlace solid;          // a solid entry's block and index there
  // Every block goes to the extractor (it writes or sums them itself);
  // otherwise the helper keeps the sums and only the verdict goes back.
  bool carry = true;
  // Stored data moves in work-buffer pieces, the size its line-end
  // translation has always been given, instead of whole windows.
  bool textPieces = false;
};

// Where decoded blocks go. Put returns false when the entry is no longer
// wanted; Wanted is asked between reads, so a dropped entry stops early.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  virtual bool Put(const uint8_t* data, uint32_t len) = 0;
  virtual bool Wanted() const = 0;
};

struct EntryOutcome {
  unsigned warning = 0;     // the decoder's warning number, 0 when none
  uint32_t crc = 0;         // the CRC register, over what was kept
  uint64_t count = 0;       // bytes kept (not carried)
  bool readFailed = false;  // a read of the archive failed: blocks up to it went out
  bool unusable = false;    // no data found where the local header should be; nothing went out
};

class EntryDecoder : public InflateIO, private CRC {
 public:
  // `archiveFd` stays open for the life of this object; reads go by position.
  explicit EntryDecoder(int archiveFd);
  ~EntryDecoder() override;
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // False when its buffers could not be had.
  bool Ready() const { return InBuf != nullptr; }
  EntryOutcome Run(const EntryPlan& plan, BlockSink* sink);

  uint32_t Read(void* buf, uint32_t len) override;
  uint32_t Write(const void* buf, uint32_t len) override;

 private:
  void Unstore();
  // Positions the reads at the data behind the local header at `localHeader`.
  bool SeekData(uint64_t localHeader);
  // A solid entry: the helper's decoder is brought up to it (the earlier
  // entries of its block read by position, their output not kept), then the
  // entry is decoded. 0, or the warning.
  unsigned RunSolid();

  ReadAhead In;
  const EntryPlan* Plan = nullptr;
  BlockSink* Sink = nullptr;
  uint64_t Remaining = 0;  // compressed bytes not read yet
  uint64_t Expected = 0;
  uint64_t Count = 0;
  ZstdContext Zstd;      // zstd entries' decoder, kept for this helper's entries
  SolidDecoder Solid;    // stays on its block from one of this helper's entries to the next
  bool Stopped = false;  // dropped or failed: nothing more is read or put
  bool ReadFailed = false;
};
