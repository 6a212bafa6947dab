// zstd entries (method 93) written by an independent writer: the zstd command
// line makes the frames, and the test's own ZIP writer puts them in an archive
// byte by byte. The real program extracts and tests them, on one thread and on
// several, and refuses what is damaged or claims too much, entry by entry.
#include "e2e_util.h"
#include "threads_util.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunOn;

// Deterministic bytes that compress a little: text with noise in it.
std::string Mixed(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = (seed >> 28) < 3 ? static_cast<char>(seed >> 20) : "the quick brown fox "[i % 20];
  }
  return s;
}

// `data` through the zstd command line with `flags` (read from a pipe when
// `piped`, so that the frame carries no content size and keeps its window).
std::string Zstd(zt::TempDir& t, const std::string& data, const std::string& flags, bool piped = false) {
  t.Write("z.in", data);
  const std::string cmd =
      piped ? "cat z.in | zstd -q -c " + flags + " > z.out" : "zstd -q -c " + flags + " z.in > z.out";
  auto r = zt::Sh(cmd, t.path());
  EXPECT_EQ(r.status, 0) << cmd << "\n" << Describe(r);
  return t.Read("z.out");
}

zt::Entry ZstdEntry(const std::string& name, const std::string& data, const std::string& packed) {
  zt::Entry e = zt::FileEntry(name, data, 93);
  e.versionNeeded = 63;
  e.rawCompressed = packed;
  return e;
}

// A skippable frame (magic 0x184D2A50) of `n` bytes.
std::string Skippable(uint32_t n) {
  std::string s("\x50\x2A\x4D\x18", 4);
  for (int i = 0; i < 4; ++i) s += static_cast<char>(n >> (8 * i));
  return s + std::string(n, 's');
}

bool NeedZstd() {
  if (zt::HaveTool("zstd")) return true;
  return false;
}

TEST(ZstdEntries, FramesOfEveryKindComeOutExactlyOnOneThreadAndSeveral) {
  if (!NeedZstd()) GTEST_SKIP() << "the zstd command makes the frames";
  zt::TempDir t;
  const std::string big = Mixed(3 << 20, 7);  // many 64 KiB output steps
  const std::string a = Mixed(70000, 1), b = Mixed(5000, 2);
  struct Case {
    const char* name;
    std::string data, packed;
  };
  const std::vector<Case> cases = {
      {"sized.txt", a, Zstd(t, a, "-3")},
      {"unsized.txt", a, Zstd(t, a, "-3", true)},
      {"two-frames.txt", a + b, Zstd(t, a, "-1") + Zstd(t, b, "-19")},
      {"skippable.txt", b, Skippable(9) + Zstd(t, b, "-3") + Skippable(0)},
      {"big.bin", big, Zstd(t, big, "-19 --no-check", true)},
      {"empty.txt", "", Zstd(t, "", "-3")},
  };
  zt::Archive arc;
  for (const Case& c : cases) arc.entries.push_back(ZstdEntry(c.name, c.data, c.packed));
  const std::string zip = t.Write("z.zip", zt::BuildZip(arc));

  std::string reference;
  for (const std::string threads : {"1", "2", "4"}) {
    SCOPED_TRACE("VUSFX_THREADS=" + threads);
    const std::string out = "out" + threads;
    t.Mkdir(out);
    auto r = RunOn(zip, {}, t / out, 60000, {"VUSFX_THREADS=" + threads});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "\n    Expanding: big.bin  \n")) << r.out;
    for (const Case& c : cases) EXPECT_TRUE(t.Read(out + "/" + c.name) == c.data) << c.name;
    if (reference.empty()) reference = r.out;
    EXPECT_EQ(r.out, reference);

    auto test = RunOn(zip, {"-test"}, t / out, 60000, {"VUSFX_THREADS=" + threads});
    EXPECT_EQ(test.status, 0) << Describe(test);
    EXPECT_EQ(test.err, "");
    EXPECT_TRUE(Contains(test.out, "\n      Testing: two-frames.txt   OK\n")) << test.out;
  }
  // -console shows an entry's content.
  auto shown = RunOn(zip, {"-console", "skippable.txt"}, t.path());
  EXPECT_EQ(shown.status, 0) << Describe(shown);
  EXPECT_TRUE(Contains(shown.out, b.substr(0, 40))) << shown.out;
}

TEST(ZstdEntries, EncryptedEntriesAreDecryptedThenDecoded) {
  if (!NeedZstd()) GTEST_SKIP() << "the zstd command makes the frames";
  zt::TempDir t;
  const std::string a = Mixed(150000, 5);
  zt::Archive arc;
  arc.entries.push_back(ZstdEntry("secret.txt", a, Zstd(t, a, "-3")));
  arc.entries.back().password = "s3cret";
  const std::string zip = t.Write("enc.zip", zt::BuildZip(arc));
  for (const std::string threads : {"1", "4"}) {
    t.Mkdir("out" + threads);
    auto r = RunOn(zip, {"-password=s3cret"}, t / ("out" + threads), 60000, {"VUSFX_THREADS=" + threads});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(t.Read("out" + threads + "/secret.txt") == a) << threads;
  }
  auto wrong = RunOn(zip, {"-password=wrong", "-test"}, t.path());
  EXPECT_TRUE(Contains(wrong.err, "(W20) Warning! Incorrect password for file: secret.txt")) << Describe(wrong);
}

TEST(ZstdEntries, TextEntriesHaveTheirLineEndsTranslated) {
  if (!NeedZstd()) GTEST_SKIP() << "the zstd command makes the frames";
  zt::TempDir t;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";  // past one 64 KiB piece
  std::string dos;
  for (char c : text) dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
  zt::Archive arc;
  arc.entries.push_back(ZstdEntry("notes.txt", text, Zstd(t, text, "-3")));
  arc.entries.back().internalAttr = 1;  // text
  const std::string zip = t.Write("text.zip", zt::BuildZip(arc));
  for (const std::string threads : {"1", "4"}) {
    t.Mkdir("out" + threads);
    auto r = RunOn(zip, {"-translate=dos"}, t / ("out" + threads), 60000, {"VUSFX_THREADS=" + threads});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(t.Read("out" + threads + "/notes.txt") == dos) << threads;
  }
}

TEST(ZstdEntries, DamagedOrOversizedFramesAreRefusedEntryByEntry) {
  if (!NeedZstd()) GTEST_SKIP() << "the zstd command makes the frames";
  zt::TempDir t;
  const std::string a = Mixed(200000, 3);
  const std::string packed = Zstd(t, a, "-3");
  std::string damaged = packed;
  damaged[damaged.size() / 2] ^= 0x5A;

  zt::Archive arc;
  arc.entries.push_back(ZstdEntry("damaged.txt", a, damaged));
  arc.entries.push_back(ZstdEntry("cut.txt", a, packed.substr(0, packed.size() - 100)));
  // The frame says 200,000 bytes; the entry has room for 1,000.
  arc.entries.push_back(ZstdEntry("declared-too-much.txt", a.substr(0, 1000), packed));
  // No size in the frame: the data runs past the 1,000 recorded bytes.
  arc.entries.push_back(ZstdEntry("runs-past.txt", a.substr(0, 1000), Zstd(t, a, "-3", true)));
  // A 128 MiB window, over what the program decodes.
  arc.entries.push_back(ZstdEntry("wide-window.txt", a, Zstd(t, a, "-3 --long=27", true)));
  // Fewer bytes than recorded: the frames end early.
  zt::Entry shorter = ZstdEntry("short.txt", a + "tail", packed);
  arc.entries.push_back(shorter);
  arc.entries.push_back(ZstdEntry("good.txt", a, packed));
  const std::string zip = t.Write("bad.zip", zt::BuildZip(arc));

  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE("VUSFX_THREADS=" + threads);
    auto r = RunOn(zip, {"-test"}, t.path(), 60000, {"VUSFX_THREADS=" + threads});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err,
              "VUZIP: (W10) Warning! Deflated file has bad table\n"
              "VUZIP: (W12) Warning! Unexpected end of compressed data\n"
              "VUZIP: (W5) Warning! Unexpected size in .ZIP file \n"
              "VUZIP: (W5) Warning! Unexpected size in .ZIP file \n"
              "VUZIP: (W18) Warning! Unknown compression method for file: wide-window.txt\n"
              "VUZIP: (W12) Warning! Unexpected end of compressed data\n")
        << Describe(r);
    EXPECT_TRUE(Contains(r.out, "Testing: good.txt       OK\n")) << r.out;
  }
}

}  // namespace
