#include "extract/soliddecode.h"

#include "extract/zstddecode.h"

int64_t SolidDecoder::CatchUpFrom(const SolidBlock* block, uint32_t index) {
  const int64_t next = NextOf(block);
  if (next >= 0 && next <= index) return next;
  return Start(block) ? 0 : -1;
}

#if VUSFX_HAVE_ZSTD
#include <zstd.h>
#include <zstd_errors.h>

namespace {

constexpr unsigned kWarnUnexpectedSize = 5;
constexpr unsigned kWarnDamaged = 10;
constexpr unsigned kWarnEnded = 12;
constexpr unsigned kWarnCannotDecode = 18;

}  // namespace

SolidDecoder::~SolidDecoder() { ZSTD_freeDCtx(ctx_); }

int64_t SolidDecoder::NextOf(const SolidBlock* block) const {
  return block != nullptr && block == block_ ? int64_t{next_} : -1;
}

bool SolidDecoder::Start(const SolidBlock* block) {
  block_ = nullptr;
  if (ctx_ == nullptr) {
    ctx_ = ZSTD_createDCtx();
    if (ctx_ == nullptr) return false;
    // A block's one frame declares its window before anything of it is
    // decoded; libzstd refuses a larger one there.
    ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, kMaxSolidWindowLog);
  }
  ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only);
  block_ = block;
  next_ = 0;
  magicLen_ = 0;
  frameEnded_ = false;
  return true;
}

unsigned SolidDecoder::Member(InflateIO* io, uint64_t expected, bool keep) {
  if (block_ == nullptr) return kWarnDamaged;
  const SolidBlock* block = block_;
  block_ = nullptr;  // back on the block only when this entry decodes whole
  ZSTD_inBuffer in{io->InBuf, 0, 0};
  bool inputEnded = false;
  uint64_t produced = 0;
  for (;;) {
    if (in.pos == in.size && !inputEnded) {
      in.size = io->Read(io->InBuf, io->InBufSize);
      in.pos = 0;
      inputEnded = in.size == 0;
    }
    if (magicLen_ < sizeof magic_) {
      // The block's one frame starts with zstd's magic number, gathered
      // whole however the reads cut it: libzstd would take older formats'
      // numbers as well, which no writer of blocks makes.
      while (magicLen_ < sizeof magic_ && in.pos < in.size) {
        const uint8_t b = static_cast<const uint8_t*>(in.src)[in.pos++];
        if (b != ((ZSTD_MAGICNUMBER >> (8 * magicLen_)) & 0xFF)) return kWarnDamaged;
        magic_[magicLen_++] = b;
      }
      if (magicLen_ < sizeof magic_) {
        if (inputEnded) break;
        continue;
      }
      ZSTD_inBuffer head{magic_, sizeof magic_, 0};
      ZSTD_outBuffer none{io->OutBuf, io->OutBufSize, 0};
      const size_t r = ZSTD_decompressStream(ctx_, &none, &head);
      if (ZSTD_isError(r) || head.pos != head.size || none.pos != 0) return kWarnDamaged;
    }
    if (frameEnded_) {
      // Nothing follows the frame's end in its block.
      if (in.pos < in.size) return kWarnDamaged;
      if (inputEnded) break;
      continue;
    }
    ZSTD_outBuffer out{io->OutBuf, io->OutBufSize, 0};
    const size_t r = ZSTD_decompressStream(ctx_, &out, &in);
    if (ZSTD_isError(r))
      return ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge ? kWarnCannotDecode : kWarnDamaged;
    if (out.pos > 0) {
      if (out.pos > expected - produced) return kWarnUnexpectedSize;  // a bomb stops at the recorded size
      produced += out.pos;
      if (keep) io->Write(io->OutBuf, static_cast<uint32_t>(out.pos));
    }
    if (r == 0) frameEnded_ = true;
    // The writer flushed the stream at the end of this entry's data: once
    // that is used up and libzstd holds nothing back, the entry is whole.
    if (inputEnded && out.pos < out.size) break;
  }
  if (produced != expected) return kWarnEnded;
  block_ = block;
  ++next_;
  return 0;
}

#else  // a build without libzstd: every solid entry is one it cannot decode

SolidDecoder::~SolidDecoder() = default;
int64_t SolidDecoder::NextOf(const SolidBlock*) const { return -1; }
bool SolidDecoder::Start(const SolidBlock*) { return false; }
unsigned SolidDecoder::Member(InflateIO*, uint64_t, bool) { return 18; }

#endif
