// Solid blocks made by an independent writer, for the tests: libzstd's
// compressor makes one stream per block, flushed after each entry's content,
// and the test's own ZIP writer puts the slices into an archive byte by byte,
// with the solid record encoded here by hand.
#pragma once
#include <zstd.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace solid {

constexpr uint16_t kSolidMethod = 0x5653;

// Deterministic bytes that compress a little: text with noise in it.
inline std::string Mixed(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = (seed >> 28) < 3 ? static_cast<char>(seed >> 20) : "the quick brown fox "[i % 20];
  }
  return s;
}

// `parts` as one zstd stream, flushed after each part and ended after the
// last: slice i is what the compressor gave for part i.
inline std::vector<std::string> FlushedSlices(const std::vector<std::string>& parts, int windowLog = 20) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
  std::vector<std::string> slices;
  std::string chunk(ZSTD_CStreamOutSize(), '\0');
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string slice;
    ZSTD_inBuffer in{parts[i].data(), parts[i].size(), 0};
    for (;;) {
      ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
      const size_t left = ZSTD_compressStream2(c, &out, &in, i + 1 == parts.size() ? ZSTD_e_end : ZSTD_e_flush);
      EXPECT_FALSE(ZSTD_isError(left));
      slice.append(chunk.data(), out.pos);
      if (left == 0 || ZSTD_isError(left)) break;
    }
    slices.push_back(slice);
  }
  ZSTD_freeCCtx(c);
  return slices;
}

inline void PutLE(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
}

// The solid record: id 0x5653, 17 bytes: layout 1, the block's first local
// header offset, the index, the count.
inline std::string SolidRecord(uint64_t block, uint32_t index, uint32_t count) {
  std::string s;
  PutLE(s, 0x5653, 2);
  PutLE(s, 17, 2);
  s += '\1';
  PutLE(s, block, 8);
  PutLE(s, index, 4);
  PutLE(s, count, 4);
  return s;
}

// Builds an archive entry by entry, knowing where each local header goes.
struct Builder {
  zt::Archive arc;
  uint64_t at = 0;

  void Add(const zt::Entry& e) {
    arc.entries.push_back(e);
    // Stored or raw data only: deflated entries are sized by the writer.
    const std::string data = e.rawCompressed ? *e.rawCompressed : e.data;
    at += 30 + e.name.size() + e.localExtra.size() + data.size() + (e.password ? 12 : 0);
  }

  // A block of `contents` named `names`; `change` may alter each entry
  // before it is added (its local header's size must stay as it is).
  void Block(const std::vector<std::string>& names, const std::vector<std::string>& contents,
             const std::function<void(size_t, zt::Entry&)>& change = nullptr, int windowLog = 20) {
    const std::vector<std::string> slices = FlushedSlices(contents, windowLog);
    const uint64_t start = at;
    for (size_t i = 0; i < names.size(); ++i) {
      zt::Entry e = zt::FileEntry(names[i], contents[i], kSolidMethod);
      e.rawCompressed = slices[i];
      e.localExtra = e.centralExtra = SolidRecord(start, static_cast<uint32_t>(i), static_cast<uint32_t>(names.size()));
      if (change) change(i, e);
      Add(e);
    }
  }
};

}  // namespace solid
