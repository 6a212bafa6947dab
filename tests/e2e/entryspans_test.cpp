// Archives whose entries share bytes (the non-recursive zip bombs) are refused
// before anything is written or tested; the archives real zippers write,
// with their descriptors, stubs, shifted offsets and empty entries, are not.
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "e2e_util.h"
#include "support/ci.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunOn;
using e2e::RunSfx;

const std::string kRefusal = "\n\nVUZIP: (Z150) Error Reading .ZIP file  \n";
constexpr int kRefusalStatus = 43;    // 150 + 149, low 8 bits
constexpr uint32_t kLocalFixed = 30;  // a local header before its name

uint32_t Get16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8;
}
uint32_t Get32(const std::string& s, size_t at) { return Get16(s, at) | Get16(s, at + 2) << 16; }

// A local header laid down by hand: method, CRC and sizes as given.
std::string LocalHeader(const std::string& name, uint16_t method, uint32_t crc, uint32_t csize, uint32_t usize,
                        const std::string& extra = "") {
  return zt::Le32(0x04034b50u) + zt::Le16(20) + zt::Le16(0) + zt::Le16(method) + zt::Le32(zt::kDefaultDosTime) +
         zt::Le32(crc) + zt::Le32(csize) + zt::Le32(usize) + zt::Le16(name.size()) + zt::Le16(extra.size()) + name +
         extra;
}

// A central record only, naming bytes at `offset` (as stored, prefix included).
zt::Entry Pointer(const std::string& name, uint32_t offset, uint16_t method, uint32_t crc, uint32_t csize,
                  uint32_t usize) {
  zt::Entry e;
  e.name = name;
  e.method = method;
  e.crc = crc;
  e.compressedSize = csize;
  e.uncompressedSize = usize;
  e.localOffset = offset;
  e.centralOnly = true;
  return e;
}

// A stored entry at `at` whose local header and data are `data`.
std::string Planted(const std::string& name, const std::string& data) {
  return LocalHeader(name, 0, zt::Crc32(data), static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size())) +
         data;
}

// Many central records, one entry: every record expands the same bytes.
zt::Archive FullOverlap() {
  const std::string zeros(64 * 1024, '\0');
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("f0000", zeros, 8));
  const std::string packed = zt::Deflate(zeros);
  for (int i = 1; i < 1000; ++i) {
    std::string name = "f" + std::to_string(10000 + i).substr(1);
    a.entries.push_back(Pointer(name, 0, 8, zt::Crc32(zeros), static_cast<uint32_t>(packed.size()),
                                static_cast<uint32_t>(zeros.size())));
  }
  return a;
}

// The second entry's local header and data lie inside the first one's data.
zt::Archive PartialOverlap() {
  const std::string inner = Planted("inner.txt", "inner data\n");
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("outer.txt", "head " + inner + " tail\n"));
  const uint32_t innerAt = kLocalFixed + 9 + 5;  // outer's header, its name, "head "
  a.entries.push_back(Pointer("inner.txt", innerAt, 0, zt::Crc32("inner data\n"), 11, 11));
  return a;
}

// David Fifield's overlap: each entry's deflate stream opens with a
// non-final stored block that quotes the next entry's local header, so every
// entry's data runs on over all the later headers into one shared kernel.
zt::Archive StoredBlockQuotes() {
  const int k = 10;
  const std::string kernelPlain(256 * 1024, '\0');
  std::string plain = kernelPlain, packed = zt::Deflate(kernelPlain, 9);
  std::vector<uint32_t> offsets(k);
  std::vector<zt::Entry> pointers;
  std::string header;
  for (int i = k - 1; i >= 0; --i) {
    const std::string name(1, static_cast<char>('a' + i));
    const uint32_t crc = zt::Crc32(plain), csize = static_cast<uint32_t>(packed.size()),
                   usize = static_cast<uint32_t>(plain.size());
    header = LocalHeader(name, 8, crc, csize, usize);
    pointers.insert(pointers.begin(), Pointer(name, 0, 8, crc, csize, usize));
    if (i == 0) break;
    const uint32_t len = static_cast<uint32_t>(header.size());
    const std::string quote = std::string(1, '\0') + zt::Le16(len) + zt::Le16(~len & 0xFFFF);
    plain = header + plain;
    packed = quote + header + packed;
  }
  zt::Archive a;
  a.afterEntries = header + packed;  // header of entry 0, then its data, which holds the rest
  uint32_t at = 0;
  for (int i = 0; i < k; ++i) {
    pointers[i].localOffset = at;
    at += kLocalFixed + 1 + 5;  // the header, then the next quote's block header
  }
  a.entries = pointers;
  return a;
}

// The same overlap through local extra fields: each local header's extra
// field swallows the headers after it, and every entry's data is the kernel.
zt::Archive ExtraFieldQuotes() {
  const int k = 10;
  const std::string kernelPlain(256 * 1024, '\0');
  const std::string kernel = zt::Deflate(kernelPlain, 9);
  const uint32_t crc = zt::Crc32(kernelPlain), csize = static_cast<uint32_t>(kernel.size()),
                 usize = static_cast<uint32_t>(kernelPlain.size());
  std::string nested;
  for (int i = k - 1; i >= 0; --i)
    nested = LocalHeader(std::string(1, static_cast<char>('a' + i)), 8, crc, csize, usize, nested);
  zt::Archive a;
  a.afterEntries = nested + kernel;
  for (int i = 0; i < k; ++i)
    a.entries.push_back(
        Pointer(std::string(1, static_cast<char>('a' + i)), static_cast<uint32_t>(31 * i), 8, crc, csize, usize));
  return a;
}

// Two entries share their data, and only the local headers show it: the
// first one's local extra field (absent from its central record) holds the
// second one's header, so both data starts fall on the same bytes.
zt::Archive SharedThroughLocalExtra() {
  const std::string plain(128 * 1024, 'z');
  const std::string data = zt::Deflate(plain, 9);
  const uint32_t crc = zt::Crc32(plain), csize = static_cast<uint32_t>(data.size()),
                 usize = static_cast<uint32_t>(plain.size());
  const std::string second = LocalHeader("b", 8, crc, csize, usize);
  const std::string first = LocalHeader("a", 8, crc, csize, usize, std::string(data.size(), '\0') + second);
  zt::Archive a;
  a.afterEntries = first + data;
  a.entries.push_back(Pointer("a", 0, 8, crc, csize, usize));
  a.entries.push_back(Pointer("b", kLocalFixed + 1 + csize, 8, crc, csize, usize));
  return a;
}

// The last entry's recorded size runs over into the central directory.
zt::Archive IntoTheDirectory() {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("one.txt", "first file\n"));
  a.entries.push_back(zt::FileEntry("two.txt", "second file\n"));
  a.entries[1].compressedSize = 12 + 40;
  a.entries[1].uncompressedSize = 12 + 40;
  return a;
}

// A 64-bit ELF header whose image (section header table at its end) is
// `size` bytes long; the rest is filler.
std::string ElfImage(uint32_t size) {
  std::string h = std::string(
                      "\x7f"
                      "ELF\x02\x01\x01",
                      7) +
                  std::string(9, '\0');
  h += zt::Le16(2) + zt::Le16(62) + zt::Le32(1);  // type, machine, version
  h += zt::Le32(0) + zt::Le32(0);                 // entry
  h += zt::Le32(0) + zt::Le32(0);                 // program headers: none
  h += zt::Le32(size - 64) + zt::Le32(0);         // section headers at the end
  h += zt::Le32(0) + zt::Le16(64) + zt::Le16(56) + zt::Le16(0) + zt::Le16(64) + zt::Le16(1) + zt::Le16(0);
  return h + std::string(size - h.size(), '\0');
}

// A program in front whose image holds a local header an entry points at.
zt::Archive InsideTheProgram() {
  std::string stub = ElfImage(4096);
  const std::string planted = Planted("planted.txt", "from the program\n");
  stub.replace(1000, planted.size(), planted);
  zt::Archive a;
  a.prefix = stub;
  a.entries.push_back(zt::FileEntry("real.txt", "archive data\n"));
  a.entries.push_back(Pointer("planted.txt", 1000, 0, zt::Crc32("from the program\n"), 17, 17));
  return a;
}

// Offsets left as `cat stub a.zip` leaves them, and one past 4 GiB that
// wraps round into the bytes in front.
zt::Archive WrapsIntoThePrefix() {
  std::string prefix(3000, '#');
  const std::string planted = Planted("planted.txt", "from the prefix\n");
  prefix.replace(2900, planted.size(), planted);
  zt::Archive a;
  a.prefix = prefix;
  a.adjustOffsets = false;
  a.entries.push_back(zt::FileEntry("real.txt", "archive data\n"));
  a.entries.push_back(Pointer("planted.txt", 0xFFFFFFFFu - 99, 0, zt::Crc32("from the prefix\n"), 16, 16));
  return a;
}

struct BombCase {
  std::string label;
  std::function<zt::Archive()> make;
};

void ExpectRefused(const zt::RunResult& r) {
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, kRefusalStatus) << Describe(r);
  EXPECT_TRUE(Contains(r.err, kRefusal)) << Describe(r);
  EXPECT_FALSE(Contains(r.out, "OK")) << Describe(r);
}

TEST(Overlap, BombsAreRefusedBeforeAnythingIsWrittenOrTested) {
  const std::vector<BombCase> cases = {
      {"a thousand records, one entry", FullOverlap},
      {"a header inside another entry's data", PartialOverlap},
      {"headers quoted in stored blocks", StoredBlockQuotes},
      {"headers quoted in local extra fields", ExtraFieldQuotes},
      {"data shared through a local extra field", SharedThroughLocalExtra},
      {"data into the central directory", IntoTheDirectory},
      {"entry inside the program in front", InsideTheProgram},
      {"offset wrapping into the prefix", WrapsIntoThePrefix},
  };
  zt::TempDir t;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string zip = t.Write("b" + std::to_string(n++) + ".zip", zt::BuildZip(c.make()));
    zt::TempDir out;
    ExpectRefused(RunOn(zip, {}, out.path()));
    EXPECT_EQ(out.Listing(), "");
    ExpectRefused(RunOn(zip, {"-test"}, out.path()));
    ExpectRefused(RunOn(zip, {"-console"}, out.path()));
  }
}

// The program's own bytes hold the local header signature (its code compares
// with it): an entry pointed there would read a header and data made of the
// program. It is refused before anything is written.
TEST(Overlap, SelfExtractingEntryInsideTheStubIsRefused) {
  zt::TempDir t;
  const std::string program = zt::ReadFile(e2e::kVusfx);
  const size_t sig = program.find(std::string("PK\x03\x04", 4));
  ASSERT_NE(sig, std::string::npos) << "the program holds no local header signature to point at";
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("real.txt", "archive data\n"));
  a.entries.push_back(Pointer("stub.bin", static_cast<uint32_t>(sig), 0, 0, 64, 64));
  const std::string sfx = e2e::MakeSfx(t, "bomb.sfx", a);
  zt::TempDir out;
  ExpectRefused(RunSfx(sfx, {}, out.path()));
  EXPECT_EQ(out.Listing(), "");
  ExpectRefused(RunSfx(sfx, {"-test"}, out.path()));
}

// Where an offset finds no local header at all, nothing of the program is
// ever read: the entry gets the archive's own error when it is reached.
TEST(Overlap, SelfExtractingEntryPointingAtNoHeaderIsReportedWhenReached) {
  zt::TempDir t;
  const std::string program = zt::ReadFile(e2e::kVusfx);
  ASSERT_NE(program.compare(4096, 4, std::string("PK\x03\x04", 4)), 0);
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("real.txt", "archive data\n"));
  a.entries.push_back(Pointer("stub.bin", 4096, 0, 0, 64, 64));  // somewhere in the program's code
  const std::string sfx = e2e::MakeSfx(t, "bomb.sfx", a);
  zt::TempDir out;
  auto r = RunSfx(sfx, {}, out.path());
  EXPECT_EQ(r.status, 47) << Describe(r);
  EXPECT_EQ(r.err, "\n\nVUZIP: (Z154) Local header corrupt or not found  \n");
  EXPECT_EQ(out.Listing(), "");  // reached first: the entries go in the order of their offsets
  EXPECT_FALSE(Contains(r.out, "stub.bin")) << r.out;
}

// ---------------------------------------------------------------- legitimate

// The tree the real zippers pack: a directory, a nested file, an empty file,
// a text and a less compressible file.
void MakeTree(const zt::TempDir& t) {
  t.Mkdir("src/dir/sub");
  t.Write("src/dir/sub/nested.txt", "nested\n");
  t.Write("src/empty", "");
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + "\n";
  t.Write("src/text.txt", text);
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 50000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
  t.Write("src/noise.bin", noise);
}

void ExpectTree(const zt::TempDir& t, const std::string& out) {
  for (const char* rel : {"dir/sub/nested.txt", "empty", "text.txt", "noise.bin"})
    EXPECT_EQ(zt::ReadFile(out + "/" + rel), t.Read(std::string("src/") + rel)) << rel;
}

// The archive with its central directory moved in front of the entries.
std::string DirectoryFirst(const std::string& zip) {
  const size_t end = zip.size() - 22;
  const uint32_t dirAt = Get32(zip, end + 16), dirSize = Get32(zip, end + 12);
  std::string dir = zip.substr(dirAt, dirSize);
  for (size_t p = 0; p < dir.size();) {
    const uint32_t offset = Get32(dir, p + 42) + dirSize;
    dir.replace(p + 42, 4, zt::Le32(offset));
    p += 46 + Get16(dir, p + 28) + Get16(dir, p + 30) + Get16(dir, p + 32);
  }
  std::string record = zip.substr(end);
  record.replace(16, 4, zt::Le32(0));
  return dir + zip.substr(0, dirAt) + record;
}

TEST(Overlap, ArchivesFromRealZippersStillExtract) {
  zt::TempDir t;
  MakeTree(t);
  struct Maker {
    std::string label, tool, command;  // run in src/, writes ../<label>.zip
  };
  const std::vector<Maker> makers = {
      {"infozip", "zip", "zip -q -r ../infozip.zip ."},
      {"infozip-pipe", "zip", "zip -q -r -fz- - . | cat > ../infozip-pipe.zip"},  // data descriptors
      {"7zip", "7zz", "7zz a -bd -bso0 -tzip ../7zip.zip . >/dev/null"},
      {"python", "python3",
       "python3 -c 'import zipfile,os\n"
       "with zipfile.ZipFile(\"../python.zip\",\"w\",zipfile.ZIP_DEFLATED) as z:\n"
       " [z.write(os.path.join(d,f)) for d,ds,fs in os.walk(\".\") for f in ds+fs]'"},
      {"python-stream", "python3",  // an unseekable output: data descriptors
       "python3 -c 'import zipfile,os,sys\n"
       "with zipfile.ZipFile(sys.stdout.buffer,\"w\",zipfile.ZIP_DEFLATED) as z:\n"
       " [z.write(os.path.join(d,f)) for d,ds,fs in os.walk(\".\") for f in ds+fs]' | cat > ../python-stream.zip"},
  };
  int n = 0;
  for (const auto& m : makers) {
    SCOPED_TRACE(m.label);
    if (!zt::HaveTool(m.tool)) {
      ADD_FAILURE() << "missing " << m.tool;
      continue;
    }
    auto made = zt::Sh(m.command, t / "src");
    ASSERT_EQ(made.status, 0) << Describe(made);
    const std::string zip = t / (m.label + ".zip");
    struct Form {
      std::string label, path;
      bool run;  // executed itself, as a self-extracting file
    };
    const std::vector<Form> forms = {
        {"plain", zip, false},
        {"directory first", t.Write(m.label + "-dirfirst.zip", DirectoryFirst(zt::ReadFile(zip))), false},
        {"behind the program, offsets unadjusted",
         t.Write(m.label + ".sfx", zt::ReadFile(e2e::kVusfx) + zt::ReadFile(zip), 0755), true},
    };
    for (const auto& [form, path, run] : forms) {
      SCOPED_TRACE(form);
      const std::string out = t.Mkdir("out" + std::to_string(n++));
      auto r = run ? RunSfx(path, {"-directories"}, out) : RunOn(path, {"-directories"}, out);
      EXPECT_EQ(r.status, 0) << Describe(r);
      ExpectTree(t, out);
      auto rt = RunOn(path, {"-test"}, out);
      EXPECT_EQ(rt.status, 0) << Describe(rt);
      EXPECT_FALSE(Contains(rt.err, "VUZIP")) << Describe(rt);
    }
  }
}

TEST(Overlap, SelfExtractingFileFromMkvusfxStillExtracts) {
  E2E_REQUIRE_MKVUSFX();
  if (!zt::HaveTool("zip")) GTEST_SKIP() << "no zip";
  zt::TempDir t;
  MakeTree(t);
  ASSERT_EQ(zt::Sh("zip -q -r ../a.zip .", t / "src").status, 0);
  auto built = zt::Run(e2e::kMkvusfx, {e2e::kMkvusfx, "-o", t / "a.sfx", t / "a.zip"}, t.path());
  ASSERT_EQ(built.status, 0) << Describe(built);
  const std::string out = t.Mkdir("out");
  auto r = RunSfx(t / "a.sfx", {"-directories"}, out);
  EXPECT_EQ(r.status, 0) << Describe(r);
  ExpectTree(t, out);
  auto rt = RunSfx(t / "a.sfx", {"-test"}, out);
  EXPECT_EQ(rt.status, 0) << Describe(rt);
}

// Layouts written byte by byte: descriptors of both sizes, empty entries with
// and without one, directory entries first, a stub with adjusted offsets.
TEST(Overlap, EdgeLayoutsStillExtract) {
  auto twelveByteDescriptor = [] {
    zt::Entry e = zt::FileEntry("nosig.txt", "descriptor without signature\n");
    e.flags = 8;
    e.localCrc = e.localCompressedSize = e.localUncompressedSize = 0;
    const uint32_t size = static_cast<uint32_t>(e.data.size());
    e.rawCompressed = e.data + zt::Le32(zt::Crc32(e.data)) + zt::Le32(size) + zt::Le32(size);
    e.compressedSize = size;
    return e;
  };
  struct Layout {
    std::string label;
    std::function<zt::Archive()> make;
    std::vector<std::pair<std::string, std::string>> files;
    int status = 0;
  };
  const std::vector<Layout> layouts = {
      {"descriptors",
       [&] {
         zt::Archive a;
         a.entries.push_back(zt::FileEntry("sig.txt", "descriptor with signature\n", 8));
         a.entries.back().dataDescriptor = true;
         a.entries.push_back(twelveByteDescriptor());
         a.entries.push_back(zt::FileEntry("last.txt", "after them\n"));
         return a;
       },
       {{"sig.txt", "descriptor with signature\n"},
        {"nosig.txt", "descriptor without signature\n"},
        {"last.txt", "after them\n"}}},
      {"flag bit 3 without a descriptor",
       [] {
         zt::Archive a;
         a.entries.push_back(zt::FileEntry("nodesc.txt", "no descriptor follows\n"));
         a.entries.back().flags = 8;  // in both headers, with the sizes in place
         a.entries.push_back(zt::FileEntry("deflated.txt", "no descriptor either\n", 8));
         a.entries.back().flags = 8;
         a.entries.push_back(zt::FileEntry("last.txt", "right behind\n"));
         return a;
       },
       {{"nodesc.txt", "no descriptor follows\n"},
        {"deflated.txt", "no descriptor either\n"},
        {"last.txt", "right behind\n"}}},
      {"an entry for a newer version, sizes as placeholders",
       [] {
         zt::Archive a;
         // LZMA (method 14) needs 6.3; 4.5 alone is read now.
         a.entries.push_back(zt::FileEntry("big.bin", "held in a ZIP64 field\n", 14));
         a.entries.back().versionNeeded = 63;
         a.entries.back().compressedSize = 0xFFFFFFFFu;
         a.entries.back().uncompressedSize = 0xFFFFFFFFu;
         a.entries.push_back(zt::FileEntry("small.txt", "readable\n"));
         return a;
       },
       {{"small.txt", "readable\n"}},
       1},  // warning 3 for the first
      {"empty entries",
       [] {
         zt::Archive a;
         a.entries.push_back(zt::FileEntry("e1", ""));
         a.entries.push_back(zt::FileEntry("e2", ""));
         a.entries.back().dataDescriptor = true;
         a.entries.push_back(zt::FileEntry("e3", "", 8));
         a.entries.push_back(zt::FileEntry("e4", ""));
         return a;
       },
       {{"e1", ""}, {"e2", ""}, {"e3", ""}, {"e4", ""}}},
      {"directories first",
       [] {
         zt::Archive a;
         a.entries.push_back(zt::DirEntry("d1"));
         a.entries.push_back(zt::DirEntry("d1/d2"));
         a.entries.push_back(zt::FileEntry("d1/d2/f", "deep\n"));
         return a;
       },
       {{"d1/d2/f", "deep\n"}}},
      {"program in front, offsets adjusted",
       [] {
         zt::Archive a;
         a.prefix = ElfImage(8192);
         a.entries.push_back(zt::FileEntry("after.txt", "after the program\n"));
         return a;
       },
       {{"after.txt", "after the program\n"}}},
      {"program in front, offsets unadjusted",
       [] {
         zt::Archive a;
         a.prefix = ElfImage(8192);
         a.adjustOffsets = false;
         a.entries.push_back(zt::FileEntry("after.txt", "after the program\n"));
         return a;
       },
       {{"after.txt", "after the program\n"}}},
  };
  zt::TempDir t;
  int n = 0;
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.label);
    const std::string zip = t.Write("l" + std::to_string(n) + ".zip", zt::BuildZip(l.make()));
    const std::string out = t.Mkdir("out" + std::to_string(n++));
    auto r = RunOn(zip, {"-directories"}, out);
    EXPECT_EQ(r.status, l.status) << Describe(r);
    for (const auto& [rel, bytes] : l.files) EXPECT_EQ(zt::ReadFile(out + "/" + rel), bytes) << rel;
    auto rt = RunOn(zip, {"-test"}, out);
    EXPECT_EQ(rt.status, l.status) << Describe(rt);
  }
}

}  // namespace
