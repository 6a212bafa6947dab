// zstd entries on arbitrary bytes. The first four bytes are the entry's
// recorded size (little-endian, kept under 1 MiB), the fifth picks the input
// buffer size, so refills land inside frame headers and blocks as they do when
// an entry is read in small pieces; the rest is the compressed data.
//
// Whatever the bytes: no Write of more than 64 KiB, never more output in all
// than the recorded size, and an entry accepted (0) holds every byte of the
// recorded size, exactly what libzstd's one-shot decoder makes of the same
// bytes. Where the one-shot decoder refuses what libzstd's streaming decoder
// takes when fed in pieces (a compressed block of no bytes, say), that decoder
// fed one byte at a time is the yardstick: the program's reads may cut the
// input anywhere, and must not change what comes out. Each input is decoded twice on one context, as a thread does
// from entry to entry: the second run must give the same result.
#include <zstd.h>

#include <string>

#include "extract/zstddecode.h"
#include "fuzz/zstd_reference.h"

using fuzzzstd::FuzzIO;
using fuzzzstd::StreamByteByByte;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint64_t expected = (data[0] | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16) & 0xFFFFF;
  const uint32_t inSize = (data[4] & 3) == 0 ? 61440 : (data[4] & 3) == 1 ? 1 : 7 + (data[4] >> 2);
  const uint8_t* stream = data + 5;
  const size_t len = size - 5;

  static ZstdContext context;
  static FuzzIO io;
  io.Reset(stream, len, inSize);
  const unsigned first = DecodeZstd(&io, context, expected);
  const std::string firstOutput = io.output;
  if (firstOutput.size() > expected) FuzzIO::Fail("more output than the recorded size");
  if (first == 0) {
    if (firstOutput.size() != expected) FuzzIO::Fail("accepted with fewer bytes than recorded");
    std::string reference(expected, '\0');
    const size_t n = ZSTD_decompress(reference.data(), reference.size(), stream, len);
    if (!ZSTD_isError(n)) {
      reference.resize(n);
      if (reference != firstOutput) FuzzIO::Fail("accepted bytes that libzstd's one-shot decoder does not give");
    } else {
      std::string pieces;
      if (!StreamByteByByte(stream, len, expected, pieces) || pieces != firstOutput)
        FuzzIO::Fail("accepted bytes that libzstd's decoders do not give");
    }
  } else if (first != 5 && first != 10 && first != 12 && first != 18) {
    FuzzIO::Fail("a warning outside 5, 10, 12 and 18");
  }

  io.Reset(stream, len, inSize);
  if (DecodeZstd(&io, context, expected) != first || io.output != firstOutput)
    FuzzIO::Fail("a second run on the same context differs");
  return 0;
}
