#include "extract/storedcopy.h"

void CopyStored(InflateIO* io, uint64_t size, bool textPieces) {
  // The decoder's window is idle for a stored entry and six times the size of
  // the work buffer: whole-window pieces go from the archive to the output
  // in one read and one write each. What is left in it is cleared by the
  // next entry's decoder like its own leftovers. Line ends are translated
  // piece by piece, and a CR LF split between two pieces counts twice, so a
  // text entry being translated keeps the 10240-byte pieces its output has
  // always had. The console shows every byte as it is, whatever the pieces.
  uint8_t* const piece = textPieces ? io->WorkBuf : io->OutBuf;
  const uint32_t pieceSize = textPieces ? io->WorkBufSize : io->OutBufSize;
  uint64_t left = size;
  while (left > 0) {
    const uint32_t want = left < pieceSize ? static_cast<uint32_t>(left) : pieceSize;
    const uint32_t got = io->Read(piece, want);
    if (got == 0) break;
    if (piece == io->OutBuf && got > io->OutBufDirty) io->OutBufDirty = got;
    io->Write(piece, got);
    left -= got > left ? left : got;
  }
}
