// Solid blocks on arbitrary bytes. The first byte gives the number of entries
// (1 + its low three bits) and the input buffer size (the next two bits); then
// each entry's data length (two bytes) and recorded size (three, kept under
// 1 MiB), little-endian; the rest is the block's stream, cut into the
// entries' data in order.
//
// Whatever the bytes: no Write of more than 64 KiB, never more output for an
// entry than its recorded size, and when every entry is accepted, each made
// exactly its recorded size and together they are what libzstd's streaming
// decoder fed one byte at a time makes of the stream. The last entry decoded
// behind the others without their output (as a selection of that entry alone
// does) gives the same verdict and bytes as in the run over all of them.
#include <zstd.h>

#include <string>
#include <vector>

#include "extract/soliddecode.h"
#include "extract/zstddecode.h"
#include "fuzz/zstd_reference.h"

using fuzzzstd::FuzzIO;

namespace {

// libzstd's streaming decoder fed one byte at a time, everything it gives
// for the bytes there are, drained; false when it refuses them. A block's
// frame need not have ended: its entries are whole at each flush.
bool DecodeByteByByte(const uint8_t* data, size_t len, uint64_t cap, std::string& out) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kMaxSolidWindowLog);
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (size_t i = 0; ok && i <= len; ++i) {
    ZSTD_inBuffer in{data + i, i < len ? 1u : 0u, 0};
    for (;;) {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      const size_t r = ZSTD_decompressStream(d, &o, &in);
      if (ZSTD_isError(r)) ok = false;
      out.append(buf.data(), o.pos);
      if (!ok || out.size() > cap || (in.pos == in.size && o.pos < o.size)) break;
    }
    if (out.size() > cap) ok = false;
  }
  ZSTD_freeDCtx(d);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t count = 1 + (data[0] & 7);
  const uint32_t sizes[] = {61440, 1, 7, 4096};
  const uint32_t inSize = sizes[(data[0] >> 3) & 3];
  if (size < 1 + 5 * count) return 0;
  struct Member {
    size_t at, len;
    uint64_t expected;
  };
  std::vector<Member> members;
  const uint8_t* table = data + 1;
  const uint8_t* stream = table + 5 * count;
  const size_t streamLen = size - 1 - 5 * count;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i, table += 5) {
    const size_t want = table[0] | size_t{table[1]} << 8;
    const size_t len = want < streamLen - at ? want : streamLen - at;
    members.push_back({at, len, (table[2] | uint32_t{table[3]} << 8 | uint32_t{table[4]} << 16) & 0xFFFFF});
    at += len;
  }

  SolidBlock block;
  block.sound = true;
  block.members.resize(count);
  static SolidDecoder decoder;
  static FuzzIO io;
  if (!decoder.Start(&block)) return 0;
  std::string all;
  std::vector<unsigned> verdicts;
  std::string lastOutput;
  for (const Member& m : members) {
    io.Reset(stream + m.at, m.len, inSize);
    const unsigned w = decoder.Member(&io, m.expected, true);
    verdicts.push_back(w);
    if (io.output.size() > m.expected) FuzzIO::Fail("more output than the recorded size");
    if (w != 0 && w != 5 && w != 10 && w != 12 && w != 18) FuzzIO::Fail("a warning outside 5, 10, 12 and 18");
    if (w == 0 && io.output.size() != m.expected) FuzzIO::Fail("accepted with other than the recorded size");
    if ((w == 0) != (decoder.NextOf(&block) >= 0)) FuzzIO::Fail("a decoder on its block after a fault, or off it");
    lastOutput = io.output;
    all += io.output;
    if (w != 0) break;
  }
  const bool allAccepted = verdicts.size() == count && verdicts.back() == 0;
  if (allAccepted) {
    std::string reference;
    if (!DecodeByteByByte(stream, at, all.size(), reference) || reference != all)
      FuzzIO::Fail("accepted bytes that libzstd's decoder does not give");
  }

  // The last entry alone, behind the others.
  if (verdicts.size() == count) {
    if (!decoder.Start(&block)) return 0;
    unsigned w = 0;
    for (size_t i = 0; i + 1 < count && w == 0; ++i) {
      io.Reset(stream + members[i].at, members[i].len, inSize);
      w = decoder.Member(&io, members[i].expected, false);
      if (!io.output.empty()) FuzzIO::Fail("output kept for an entry caught up");
    }
    if (w != 0) FuzzIO::Fail("an entry caught up failed where the full run took it");
    io.Reset(stream + members.back().at, members.back().len, inSize);
    if (decoder.Member(&io, members.back().expected, true) != verdicts.back() || io.output != lastOutput)
      FuzzIO::Fail("the last entry alone differs from the run over all of them");
  }
  return 0;
}
