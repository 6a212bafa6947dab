// Decoding speed alone: every deflated entry of a ZIP archive is decoded from
// memory, round after round, with no file system and no threads in the way,
// and its CRC checked against the central directory. The fastest round is
// reported, since on a shared machine the slow ones only measure the others.
//
//   vusfx_inflatebench [--libdeflate] ARCHIVE.zip [ROUNDS]
//
// --libdeflate times libdeflate on the same method-8 entries instead, each
// decoded whole into one flat buffer and its CRC taken with libdeflate's own
// (built in when the builder's libdeflate is found).
//
// Only what this needs is read: the classic central directory (no ZIP64),
// methods 8 and 9.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#ifdef VUSFX_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "extract/crc.h"
#include "extract/inflate.h"
#include "system/byteorder.h"

namespace {

struct Entry {
  const uint8_t* data;
  uint32_t csize, usize, crc;
  int method;
};

class MemoryIO : public InflateIO {
 public:
  MemoryIO() {
    InBuf = in;
    OutBuf = out;
    WorkBuf = work;
  }
  void Start(const Entry& e) {
    src = e.data;
    left = e.csize;
    crc = CRC();
    total = 0;
  }
  uint32_t Read(void* buf, uint32_t len) override {
    uint32_t n = len < left ? len : left;
    std::memcpy(buf, src, n);
    src += n;
    left -= n;
    return n;
  }
  uint32_t Write(const void* buf, uint32_t len) override {
    crc.Calc(buf, len);
    total += len;
    return len;
  }
  CRC crc;
  uint64_t total = 0;

 private:
  const uint8_t* src = nullptr;
  uint32_t left = 0;
  uint8_t in[61440], out[InflateOutBufBytes(65536)], work[10240];
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const bool libdeflate = argc > 1 && std::strcmp(argv[1], "--libdeflate") == 0;
  if (libdeflate) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--libdeflate] ARCHIVE.zip [ROUNDS]\n", argv[0]);
    return 2;
  }
#ifndef VUSFX_BENCH_LIBDEFLATE
  if (libdeflate) {
    std::fprintf(stderr, "%s: built without libdeflate\n", argv[0]);
    return 2;
  }
#endif
  int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<uint8_t> zip;
  uint8_t chunk[1 << 16];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) zip.insert(zip.end(), chunk, chunk + n);
  std::fclose(f);

  size_t eocd = zip.size() >= 22 ? zip.size() - 22 : 0;
  while (eocd > 0 && GetLE32(&zip[eocd]) != 0x06054b50) --eocd;
  if (zip.size() < 22 || GetLE32(&zip[eocd]) != 0x06054b50) {
    std::fprintf(stderr, "%s: no end of central directory\n", argv[1]);
    return 1;
  }
  std::vector<Entry> entries;
  uint64_t bytesIn = 0, bytesOut = 0;
  size_t at = GetLE32(&zip[eocd + 16]);
  for (unsigned i = 0, n = GetLE16(&zip[eocd + 10]); i < n && at + 46 <= zip.size(); ++i) {
    const uint8_t* c = &zip[at];
    int method = GetLE16(c + 10);
    uint32_t local = GetLE32(c + 42);
    if ((method == 8 || (method == 9 && !libdeflate)) && !(GetLE16(c + 8) & 1) && local + 30u <= zip.size()) {
      const uint8_t* l = &zip[local];
      size_t data = local + 30u + GetLE16(l + 26) + GetLE16(l + 28);
      uint32_t csize = GetLE32(c + 20);
      if (data + csize <= zip.size()) {
        entries.push_back({&zip[data], csize, GetLE32(c + 24), GetLE32(c + 16), method});
        bytesIn += csize;
        bytesOut += GetLE32(c + 24);
      }
    }
    at += 46u + GetLE16(c + 28) + GetLE16(c + 30) + GetLE16(c + 32);
  }

  auto io = std::make_unique<MemoryIO>();
#ifdef VUSFX_BENCH_LIBDEFLATE
  libdeflate_decompressor* ld = libdeflate ? libdeflate_alloc_decompressor() : nullptr;
  uint32_t largest = 0;
  for (const Entry& e : entries) largest = e.usize > largest ? e.usize : largest;
  std::vector<uint8_t> flat(libdeflate ? size_t{largest} + 1 : 0);
#endif
  double bestWall = 1e9, bestCpu = 1e9;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = CpuSeconds();
    for (const Entry& e : entries) {
#ifdef VUSFX_BENCH_LIBDEFLATE
      if (ld) {
        size_t got = 0;
        if (libdeflate_deflate_decompress(ld, e.data, e.csize, flat.data(), flat.size(), &got) != LIBDEFLATE_SUCCESS ||
            got != e.usize || libdeflate_crc32(0, flat.data(), got) != e.crc) {
          std::fprintf(stderr, "entry at offset %td: libdeflate failed\n", e.data - zip.data());
          return 1;
        }
        continue;
      }
#endif
      io->Start(e);
      Inflate d(io.get());
      unsigned w = d.DoInflate(e.method == 8);
      if (w || ~io->crc.crc != e.crc || io->total != e.usize) {
        std::fprintf(stderr, "entry at offset %td: warning %u, crc or size wrong\n", e.data - zip.data(), w);
        return 1;
      }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = CpuSeconds() - c0;
    if (wall < bestWall) bestWall = wall;
    if (cpu < bestCpu) bestCpu = cpu;
  }
#ifdef VUSFX_BENCH_LIBDEFLATE
  if (ld) libdeflate_free_decompressor(ld);
#endif
  std::printf("%s: %zu entries, %.1f MB in, %.1f MB out; best of %d rounds: %.3f s wall, %.3f s cpu, %.0f MB/s out\n",
              libdeflate ? "libdeflate" : "vusfx", entries.size(), bytesIn / 1e6, bytesOut / 1e6, rounds, bestWall,
              bestCpu, bytesOut / 1e6 / bestWall);
  return 0;
}
