// Bringing a solid decoder up to the entry the extractor is at, by reading
// the earlier entries of the block from the archive: the extractor's way
// (helper threads read by position, extract/entrydecoder.cpp).
#pragma once
#include "extract/entrysource.h"
#include "extract/inflate.h"
#include "extract/soliddecode.h"

// Makes `decoder`'s next entry `place.index`, decoding the entries from
// `from` (SolidDecoder::CatchUpFrom) up to it. Moves the archive's read
// position (the caller goes back to its entry's data), and borrows
// `buffers`' input and output buffers. `password` decrypts earlier entries
// that are encrypted (null: none given). 0, or the warning of the earlier
// entry that failed.
unsigned CatchUpFromArchive(SolidDecoder& decoder, SolidPlace place, uint32_t from, EntrySource* zip,
                            const InflateIO& buffers, const char* password);
