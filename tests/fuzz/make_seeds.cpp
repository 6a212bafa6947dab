// Writes the seed corpora: make_seeds DIR fills DIR/archive with the sample
// archives and DIR/inflate with deflate streams behind a mode byte (see
// fuzz_inflate.cpp). The committed seeds/ folder was made with
//   fuzz_make_seeds tests/fuzz/seeds
// (regression inputs found by fuzzing live beside them, named crash-*).
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>

#include "extract/inflate_streams.h"
#include "fuzz/sample_archives.h"
#include "support/zipwriter.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (const auto& s : fuzzseed::SampleArchives()) Put(dir + "/archive", s.name, s.bytes);
  for (const auto& s : fuzzseed::InfoZipArchives()) Put(dir + "/archive", s.name, s.bytes);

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
      zt::PutFixed(w, false, zt::RandomTokens(rng, 24, method9 ? 2000 : 258, method9 ? 65536 : 32768), method9,
                   rng);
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
