#include "extract/zstddecode.h"

#if VUSFX_HAVE_ZSTD
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader and the frame header's fields
#include <zstd.h>
#include <zstd_errors.h>

namespace {

constexpr unsigned kWarnUnexpectedSize = 5;
constexpr unsigned kWarnDamaged = 10;
constexpr unsigned kWarnEnded = 12;
constexpr unsigned kWarnCannotDecode = 18;

// A frame's header as far as the bytes in `in` reach: 0 when it may be
// decoded, else the warning that refuses it. `room` is what the entry's
// recorded size leaves. A header that does not lie whole in the buffer yet is
// left to libzstd, which checks the window itself.
unsigned CheckFrameHeader(const ZSTD_inBuffer& in, uint64_t room) {
  ZSTD_frameHeader h;
  const size_t r = ZSTD_getFrameHeader(&h, static_cast<const char*>(in.src) + in.pos, in.size - in.pos);
  if (ZSTD_isError(r)) return kWarnDamaged;
  if (r != 0) return 0;
  if (h.frameType == ZSTD_skippableFrame) return 0;
  if (h.windowSize > (uint64_t{1} << kMaxWindowLog)) return kWarnCannotDecode;
  if (h.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && h.frameContentSize > room) return kWarnUnexpectedSize;
  return 0;
}

}  // namespace

ZstdContext::~ZstdContext() { ZSTD_freeDCtx(ctx_); }

ZSTD_DCtx_s* ZstdContext::Fresh() {
  if (ctx_ == nullptr) {
    ctx_ = ZSTD_createDCtx();
    if (ctx_ == nullptr) return nullptr;
    // Checked here as well as at each frame's header: a header cut across
    // two reads reaches libzstd before this code sees it whole.
    ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, kMaxWindowLog);
  }
  ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only);
  return ctx_;
}

bool ZstdAvailable() { return true; }

unsigned DecodeZstd(InflateIO* io, ZstdContext& context, uint64_t expected) {
  ZSTD_DCtx* dctx = context.Fresh();
  if (dctx == nullptr) return kWarnCannotDecode;
  ZSTD_inBuffer in{io->InBuf, 0, 0};
  uint64_t produced = 0;
  bool atFrameStart = true;  // the next input byte starts a frame
  bool inputEnded = false;
  bool flushing = false;  // the last step filled the output: libzstd may hold more
  for (;;) {
    if (in.pos == in.size && !flushing && !inputEnded) {
      const uint32_t got = io->Read(io->InBuf, io->InBufSize);
      in.size = got;
      in.pos = 0;
      if (got == 0) inputEnded = true;
    }
    if (in.pos == in.size && !flushing) {
      // No more compressed bytes: the entry is whole only at a frame's end
      // and with every recorded byte made.
      if (!atFrameStart || produced < expected) return kWarnEnded;
      return 0;
    }
    if (atFrameStart && in.pos < in.size) {
      if (unsigned w = CheckFrameHeader(in, expected - produced)) return w;
      atFrameStart = false;
    }
    ZSTD_outBuffer out{io->OutBuf, io->OutBufSize, 0};
    const size_t r = ZSTD_decompressStream(dctx, &out, &in);
    if (ZSTD_isError(r))
      return ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge ? kWarnCannotDecode : kWarnDamaged;
    flushing = out.pos == out.size;
    if (out.pos > 0) {
      if (out.pos > expected - produced) return kWarnUnexpectedSize;  // a bomb stops at the recorded size
      produced += out.pos;
      io->Write(io->OutBuf, static_cast<uint32_t>(out.pos));
    }
    if (r == 0) {  // a frame ended, flushed whole; another may follow
      atFrameStart = true;
      flushing = false;
    }
  }
}

#else  // a build without libzstd (a cross stub whose machine's libzstd-dev is missing)

ZstdContext::~ZstdContext() = default;
ZSTD_DCtx_s* ZstdContext::Fresh() { return nullptr; }
bool ZstdAvailable() { return false; }
unsigned DecodeZstd(InflateIO*, ZstdContext&, uint64_t) { return 18; }

#endif
