// A stored entry's bytes, moved from the archive to the output through a
// decoder's idle buffers. The extractor and the helpers that decode ahead of
// it both move stored data this way, so their pieces are the same.
#pragma once
#include <cstdint>

#include "extract/inflate.h"

// Reads up to `size` bytes through io->Read and hands them to io->Write, in
// pieces of the window (OutBuf) or, for text whose line ends are translated,
// of the work buffer.
void CopyStored(InflateIO* io, uint64_t size, bool textPieces);
