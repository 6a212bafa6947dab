// Decoding solid entries (docs/solid.md): one libzstd context per decoder
// carries a block's stream from one entry to the next. An entry's data,
// read through InflateIO like any other entry's, decodes to its content in
// pieces of at most io->OutBufSize bytes (the Write boundaries of zstd
// entries, extract/zstddecode.h), once the entries before it in its block
// have gone through the same context. Whoever owns the decoder brings it up
// to the entry it wants: Start, then Member for each earlier entry without
// keeping the output.
//
// A block's stream is one zstd frame (skippable frames and older formats'
// are refused as damage). The limits are those of zstd entries, with a
// wider window: a window over kMaxSolidWindowLog is refused (warning 18), output beyond an entry's recorded size stops
// it (warning 5), damaged data gives warning 10, and data that ends before the recorded size is made warning 12. Any of
// them leaves the decoder off its block: the entries after it are caught up afresh, and meet the same fault.
#pragma once
#include <cstdint>

#include "extract/inflate.h"
#include "extract/solidblock.h"

struct ZSTD_DCtx_s;

// 16 MiB: a block's entries find what they share within it (an 8 MiB window
// costs a software tree 4 % more), and two such decoders at once stay within
// the extractor's memory target. The per-entry limit stays kMaxWindowLog.
constexpr int kMaxSolidWindowLog = 24;

class SolidDecoder {
 public:
  SolidDecoder() = default;
  ~SolidDecoder();
  SolidDecoder(const SolidDecoder&) = delete;
  SolidDecoder& operator=(const SolidDecoder&) = delete;

  // The index of `block` the next Member call decodes, when this decoder is
  // on that block and no fault stopped it; otherwise -1.
  int64_t NextOf(const SolidBlock* block) const;
  // Puts the decoder at the start of `block`. False when libzstd's context
  // cannot be had.
  bool Start(const SolidBlock* block);
  // Readies the decoder to catch up to entry `index` of `block`: it stays
  // where it is when on that block at or before `index`, else starts the
  // block. The first entry to decode without keeping its output (`index`
  // itself: none), or -1 when libzstd's context cannot be had.
  int64_t CatchUpFrom(const SolidBlock* block, uint32_t index);
  // Decodes the next entry of the block from io->Read until it gives 0:
  // `expected` bytes, handed to io->Write when `keep`. 0, or the warning.
  unsigned Member(InflateIO* io, uint64_t expected, bool keep);
  // Leaves the block: the next entry of it must be caught up from its start.
  void Drop() { block_ = nullptr; }

 private:
  ZSTD_DCtx_s* ctx_ = nullptr;
  const SolidBlock* block_ = nullptr;
  uint32_t next_ = 0;
  // The start of the block's frame, as gathered so far, and whether the
  // frame has ended (a block is one frame).
  uint8_t magic_[4] = {};
  unsigned magicLen_ = 0;
  bool frameEnded_ = false;
};
