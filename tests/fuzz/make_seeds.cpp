// Writes the seed corpora: make_seeds DIR fills DIR/archive with the sample
// archives, DIR/solid with solid blocks (see fuzz_solid.cpp), DIR/inflate with deflate streams behind a mode byte (see
// fuzz_inflate.cpp), DIR/options with command lines and list files, DIR/unixextra
// with attribute words and extra fields and DIR/dates with typed dates (see each
// target for its input). The committed seeds/ folder was made with
//   fuzz_make_seeds tests/fuzz/seeds
// Inputs that once made a target fail live in regressions/, not here.
#include <sys/stat.h>
#include <zstd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "extract/inflate_streams.h"
#include "fuzz/sample_archives.h"
#include "support/zipwriter.h"
#include "system/sysfile.h"

namespace {

void Put(const std::string& dir, const std::string& name, const std::string& bytes) {
  zt::MakeDirs(dir);
  zt::WriteFile(dir + "/" + name, bytes);
  std::printf("%s/%s (%zu bytes)\n", dir.c_str(), name.c_str(), bytes.size());
}

// Mode byte: bit 0 method 9, bits 1-2 input buffer (61440, 64, 64+n, 4096+n).
std::string Mode(bool method9, unsigned buffer, unsigned n = 0) {
  return std::string(1, static_cast<char>((method9 ? 1 : 0) | (buffer << 1) | (n << 3)));
}

// Words one to a line; a byte 0x01 starts the body of a.lst, a second one
// that of b.lst (see fuzz_options.cpp).
void OptionSeeds(const std::string& dir) {
  const std::string a = "\x01", b = "\x01";
  Put(dir, "test", "-test");
  Put(dir, "selection", "-test\n-include=*.txt\n-exclude=d/*\nb.bin");
  Put(dir, "list-file",
      "-test\n@a.lst" + a + "-overwrite=all\n-include=@b.lst\n*.bin\n" + b + "-exclude=empty\n-password=pw\n");
  Put(dir, "help", "-help");
  Put(dir, "version", "-version=major");
  Put(dir, "abbreviations", "-t\n-so=-date\n-si\n-mo=5\n-w\n-loc=environment\n-over=n");
  Put(dir, "dates", "-test\n-after=010180\n-before=12312079");
  Put(dir, "unix-masks",
      "-test\n-filetype=-hidden,+pipe\n-links=all\n-times=+access,-modify\n-id=-groupid\n"
      "-permission=755\n-noextended\n-translate=dos\n-lowercase\n-directories");
  Put(dir, "extract", "-extract=freshen\n-overwrite=never\nout/\nd/s.txt");
  Put(dir, "console", "-console\n-sort=+name\n*.txt");
  Put(dir, "list-of-everything",
      "@a.lst" + a + "-test\n  -include=d/*\n\t-exclude=@b.lst\r\n-more\n" + b + "*.bin\n-silent\n" +
          std::string(300, 'x') + "\n");
}

std::string Le32(uint32_t v) { return zt::Le32(v); }

// Four bytes of attribute word, then the extra field (see fuzz_unixextra.cpp).
void UnixExtraSeeds(const std::string& dir) {
  const uint32_t file = 0100644u << 16 | 0x80, link = 0120777u << 16, chr = 0020620u << 16, blk = 0060660u << 16;
  const uint32_t t1 = 1600000000u, t2 = 1700000000u;
  Put(dir, "infozip-file", Le32(file) + zt::UnixExtra(0x5855, t1, t2, 1000, 100));
  Put(dir, "infozip-with-more",
      Le32(file) + zt::UnixExtra(0x5855, t1, t2, 0, 0, "more") + zt::ExtraBlock(0x5455, "\x03" + Le32(t1) + Le32(t2)));
  Put(dir, "pkware-file", Le32(file) + zt::UnixExtra(0x000D, t1, t2, 501, 20));
  Put(dir, "symlink", Le32(link) + zt::UnixExtra(0x000D, t1, t2, 0, 0, "../target/name"));
  Put(dir, "hardlink", Le32(file | ATTR_HARDLINK) + zt::UnixExtra(0x000D, t1, t2, 0, 0, "first/name"));
  Put(dir, "char-device", Le32(chr) + zt::UnixExtra(0x000D, t1, t2, 0, 5, Le32(4) + Le32(64)));
  Put(dir, "block-device-short", Le32(blk) + zt::UnixExtra(0x000D, t1, t2, 0, 6, "\x08\x00"));
  Put(dir, "long-target", Le32(link) + zt::UnixExtra(0x000D, t1, t2, 0, 0, std::string(_MAX_PATH, 'a')));
  Put(dir, "other-block-first",
      Le32(file) + zt::ExtraBlock(0x5455, "\x01" + Le32(t1)) + zt::UnixExtra(0x5855, t1, t2, 1, 1));
  Put(dir, "size-below-12", Le32(file) + zt::ExtraBlock(0x5855, std::string(12, '\x01')).replace(2, 2, "\x0b\x00"));
}

// A mode byte, then the text after "=" (see fuzz_dates.cpp).
void DateSeeds(const std::string& dir) {
  auto mode = [](unsigned order, bool before = false, bool today = false) {
    return std::string(1, static_cast<char>(order | (before ? 4 : 0) | (today ? 8 : 0)));
  };
  Put(dir, "month-first", mode(0) + "123199");
  Put(dir, "month-first-wide", mode(1, true) + "12312005");
  Put(dir, "century-18", mode(0) + "12311899");
  Put(dir, "february-30", mode(0) + "023099");
  Put(dir, "day-first", mode(2) + "31121999");
  Put(dir, "year-first", mode(3) + "990105");
  Put(dir, "year-first-wide", mode(3, true) + "20790229");
  Put(dir, "today", mode(0, false, true));
  Put(dir, "not-digits", mode(2) + "1x3199");
  Put(dir, "packed", mode(0) + "\x7D\xBF\x21\xAE");
}

}  // namespace

// A solid block of `parts` (one zstd stream flushed after each part, ended
// after the last) behind its entry table; `recorded` changes one entry's
// recorded size when not negative.
std::string SolidSeed(const std::vector<std::string>& parts, unsigned buffer, int level, int which = -1,
                      uint32_t recorded = 0) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  std::string table(1, static_cast<char>((parts.size() - 1) | (buffer << 3))), stream;
  std::string chunk(ZSTD_CStreamOutSize(), '\0');
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string slice;
    ZSTD_inBuffer in{parts[i].data(), parts[i].size(), 0};
    for (;;) {
      ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
      const size_t left = ZSTD_compressStream2(c, &out, &in, i + 1 == parts.size() ? ZSTD_e_end : ZSTD_e_flush);
      slice.append(chunk.data(), out.pos);
      if (left == 0 || ZSTD_isError(left)) break;
    }
    const uint32_t size = static_cast<int>(i) == which ? recorded : static_cast<uint32_t>(parts[i].size());
    for (int b = 0; b < 2; ++b) table += static_cast<char>(slice.size() >> (8 * b));
    for (int b = 0; b < 3; ++b) table += static_cast<char>(size >> (8 * b));
    stream += slice;
  }
  ZSTD_freeCCtx(c);
  return table + stream;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (const auto& s : fuzzseed::SampleArchives()) Put(dir + "/archive", s.name, s.bytes);
  for (const auto& s : fuzzseed::InfoZipArchives()) Put(dir + "/archive", s.name, s.bytes);
  for (const auto& s : fuzzseed::ClimbingArchives()) Put(dir + "/archive", s.name, s.bytes);
  OptionSeeds(dir + "/options");
  UnixExtraSeeds(dir + "/unixextra");
  DateSeeds(dir + "/dates");
  {
    const std::string text = fuzzseed::SampleText();
    const std::string a = text, b = text.substr(100) + text.substr(0, 300), c = "tail\n";
    Put(dir + "/solid", "three", SolidSeed({a, b, c}, 0, 3));
    Put(dir + "/solid", "three-tiny-buffer", SolidSeed({a, b, c}, 2, 19));
    Put(dir + "/solid", "one-byte-reads", SolidSeed({a, "", b}, 1, 1));
    Put(dir + "/solid", "one", SolidSeed({text + text}, 3, 3));
    Put(dir + "/solid", "recorded-short", SolidSeed({a, b}, 0, 3, 0, 100));
  }

  const std::string text = fuzzseed::SampleText(), bin = fuzzseed::SampleBinary();
  const std::string in = dir + "/inflate";
  Put(in, "dynamic", Mode(false, 0) + zt::Deflate(text, 6));
  Put(in, "dynamic-small-buffer", Mode(false, 1) + zt::Deflate(text, 9));
  Put(in, "binary", Mode(false, 2, 5) + zt::Deflate(bin, 6));
  Put(in, "fixed", Mode(false, 0) + zt::Deflate("stored text\n", 6));
  Put(in, "stored-blocks", Mode(false, 3, 1) + zt::Deflate(bin.substr(0, 100), 0));
  Put(in, "method9", Mode(true, 0) + fuzzseed::Method9Compatible(text));
  Put(in, "method9-small-buffer", Mode(true, 2, 3) + fuzzseed::Method9Compatible(text + bin));
  Put(in, "empty", Mode(false, 0));

  // Hand-made blocks saying what zlib never does: method 9's long lengths
  // and far distances, lengths and distances reaching before the start.
  std::mt19937 rng(2024);
  for (int method9 = 0; method9 < 2; ++method9) {
    const std::string name = method9 ? "method9-" : "method8-";
    {
      zt::BitWriter w;
      zt::PutFixed(w, false, zt::RandomTokens(rng, 24, method9 ? 2000 : 258, method9 ? 65536 : 32768), method9, rng);
      zt::PutDynamicFitted(w, true, zt::RandomTokens(rng, 24, method9 ? 70000 : 258, 40000), method9, rng);
      Put(in, name + "tokens", Mode(method9, 0) + w.Finish());
    }
    {
      zt::BitWriter w;
      zt::PutStored(w, false, "abc");
      zt::PutDynamicFitted(w, true, {{0, 'x'}, {5, 1}, {300, 1}}, method9, rng);
      Put(in, name + "stored-then-dynamic", Mode(method9, 1) + w.Finish());
    }
  }
  return 0;
}
