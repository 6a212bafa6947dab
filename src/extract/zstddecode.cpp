#include "extract/zstddecode.h"

#if VUSFX_HAVE_ZSTD
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader and the frame header's fields
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned kWarnUnexpectedSize = 5;
constexpr unsigned kWarnDamaged = 10;
constexpr unsigned kWarnEnded = 12;
constexpr unsigned kWarnCannotDecode = 18;

// A frame's header, checked before anything of the frame is decoded: 0 when
// it may be, else the warning that refuses it. `room` is what the entry's
// recorded size leaves.
unsigned CheckFrameHeader(const ZSTD_frameHeader& h, uint64_t room) {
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
  bool inputEnded = false;
  // Makes the input buffer hold at least one byte unless the entry's
  // compressed bytes are all used.
  auto fill = [&] {
    if (in.pos < in.size || inputEnded) return;
    in.size = io->Read(io->InBuf, io->InBufSize);
    in.pos = 0;
    if (in.size == 0) inputEnded = true;
  };
  uint64_t produced = 0;
  for (;;) {
    // A frame starts here (or the entry ends). Its header is gathered whole,
    // however the reads cut it, and checked before any of it is decoded.
    fill();
    if (in.pos == in.size) return produced < expected ? kWarnEnded : 0;
    uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX];
    size_t headLen = 0, want = ZSTD_FRAMEHEADERSIZE_PREFIX(ZSTD_f_zstd1);
    ZSTD_frameHeader h;
    for (;;) {
      while (headLen < want) {
        fill();
        if (in.pos == in.size) return kWarnEnded;
        const size_t take = std::min(want - headLen, in.size - in.pos);
        std::memcpy(head + headLen, static_cast<const uint8_t*>(in.src) + in.pos, take);
        headLen += take;
        in.pos += take;
      }
      const size_t r = ZSTD_getFrameHeader(&h, head, headLen);
      if (ZSTD_isError(r) || r > sizeof head) return kWarnDamaged;
      if (r == 0) break;
      want = r;  // the whole header's size, now that its first bytes tell it
    }
    if (unsigned w = CheckFrameHeader(h, expected - produced)) return w;

    // The header, then the rest of the frame, through the decoder.
    ZSTD_inBuffer headIn{head, headLen, 0};
    const uint64_t frameStart = produced;
    bool flushing = false;  // the last step filled the output: libzstd may hold more
    for (;;) {
      ZSTD_inBuffer* from = &headIn;
      if (headIn.pos == headIn.size) {
        if (!flushing) fill();
        from = &in;
        if (in.pos == in.size && !flushing) return kWarnEnded;  // the input ends inside the frame
      }
      ZSTD_outBuffer out{io->OutBuf, io->OutBufSize, 0};
      const size_t r = ZSTD_decompressStream(dctx, &out, from);
      if (ZSTD_isError(r))
        return ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge ? kWarnCannotDecode : kWarnDamaged;
      flushing = out.pos == out.size;
      if (out.pos > 0) {
        if (out.pos > expected - produced) return kWarnUnexpectedSize;  // a bomb stops at the recorded size
        produced += out.pos;
        io->Write(io->OutBuf, static_cast<uint32_t>(out.pos));
      }
      if (r == 0) break;  // the frame ended, flushed whole
    }
    // A frame that said its size must have made exactly that many bytes.
    if (h.frameType != ZSTD_skippableFrame && h.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
        produced - frameStart != h.frameContentSize)
      return kWarnDamaged;
  }
}

#else  // a build without libzstd (a cross stub whose machine's libzstd-dev is missing)

ZstdContext::~ZstdContext() = default;
ZSTD_DCtx_s* ZstdContext::Fresh() { return nullptr; }
bool ZstdAvailable() { return false; }
unsigned DecodeZstd(InflateIO*, ZstdContext&, uint64_t) { return 18; }

#endif
