// zstd entries (ZIP method 93), decoded by libzstd's streaming decoder. The
// extractor and the decode-ahead helpers use it alike, through InflateIO.
//
// Write boundaries: the compressed bytes are read into io->InBuf as the
// decoder asks for them, and the decoded bytes handed to io->Write from
// io->OutBuf whenever libzstd has filled its 64 KiB (io->OutBufSize), or
// has ended a frame or run out of input with less; a piece never spans two
// frames. So an entry's data reaches Write in pieces of at most 64 KiB, the
// same bound as Deflate's window, in an order and size that depend only on
// the entry's bytes.
//
// A zstd bomb gets no further than a Deflate one: a frame that declares a
// window larger than kMaxWindowLog is refused before anything of it is
// decoded (warning 18, the decoder cannot take it), and so is a frame that
// declares more content than the entry's recorded size has room for, or data
// that goes on past that size (warning 5). Damaged data gives warning 10 (so
// does a frame that makes other than the content size it declares), and
// compressed data that ends inside a frame, or before the recorded size is
// reached, warning 12.
#pragma once
#include <cstdint>

#include "extract/inflate.h"

struct ZSTD_DCtx_s;

// One decoding context, kept for a thread's entries so that its window
// buffers are allocated once, not per entry.
class ZstdContext {
 public:
  ZstdContext() = default;
  ~ZstdContext();
  ZstdContext(const ZstdContext&) = delete;
  ZstdContext& operator=(const ZstdContext&) = delete;
  // The context, reset for a new entry; null when it cannot be had.
  ZSTD_DCtx_s* Fresh();

 private:
  ZSTD_DCtx_s* ctx_ = nullptr;
};

// 8 MiB: what mkvusfx's levels use, and what keeps the decoder's memory
// within the per-entry target whatever an archive declares.
constexpr int kMaxWindowLog = 23;

// Decodes the entry's `expected` bytes. 0, or the warning number.
unsigned DecodeZstd(InflateIO* io, ZstdContext& context, uint64_t expected);

// True when this build can decode method 93.
bool ZstdAvailable();
