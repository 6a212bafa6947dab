// The static stubs: self-contained programs that a self-extracting file made
// on this machine carries to any Linux of the same kind, or, with mkvusfx
// --target, to another kind of machine. Each stub is run on a real archive
// made by Info-ZIP zip (under qemu-user for the other machine kinds; s390x is
// big-endian, so its run proves the byte-by-byte reading of the records).
//
// These tests need tools that CI installs (the cross compilers, qemu-user,
// zip, localedef's sources). Where one is missing they skip on a developer's
// machine and fail under CI (the CI variable set), so a broken installation
// cannot pass unnoticed.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "support/ci.h"
#include "support/tempdir.h"

namespace {

using e2e::Contains;
using e2e::Describe;

const std::string kStubDir = VUSFX_STUB_DIR;

bool InCi() { return zt::ToolsRequired(); }

// Skips on a developer's machine, fails under CI.
#define REQUIRE_OR_SKIP(cond, what) \
  do {                              \
    if (!(cond)) {                  \
      if (InCi()) FAIL() << (what); \
      GTEST_SKIP() << (what);       \
    }                               \
  } while (0)

std::string HostArch() {
  struct utsname u {};
  uname(&u);
  return u.machine;
}

std::string StubOf(const std::string& arch) { return kStubDir + "/" + arch + "/vusfx"; }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Where the shell finds a command ("" when it does not).
std::string Which(const std::string& tool) {
  auto r = zt::Sh("command -v " + zt::ShQuote(tool));
  if (r.status != 0) return "";
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// The program headers' types of an ELF file (either class, either byte order).
std::vector<uint32_t> SegmentTypes(const std::string& bytes) {
  std::vector<uint32_t> types;
  if (bytes.size() < 64 || bytes.compare(0, 4,
                                         "\x7f"
                                         "ELF") != 0)
    return types;
  const bool wide = bytes[4] == 2, big = bytes[5] == 2;
  auto get = [&](size_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
      uint64_t b = static_cast<uint8_t>(bytes.at(at + i));
      v |= b << (big ? 8 * (width - 1 - i) : 8 * i);
    }
    return v;
  };
  const uint64_t phoff = wide ? get(32, 8) : get(28, 4);
  const uint64_t entsize = get(wide ? 54 : 42, 2), count = get(wide ? 56 : 44, 2);
  for (uint64_t i = 0; i < count; ++i) types.push_back(static_cast<uint32_t>(get(phoff + i * entsize, 4)));
  return types;
}

constexpr uint32_t PT_DYNAMIC_TYPE = 2, PT_INTERP_TYPE = 3;

// A small tree with what a real installer holds: text, binary data that
// deflates and data that does not, an executable script, a private file,
// a subdirectory with its own mode and a symbolic link.
std::string MakeTree(zt::TempDir& t) {
  std::string blob;
  uint32_t x = 12345;
  for (int i = 0; i < 70000; ++i) {
    x = x * 1103515245u + 12345u;
    blob += static_cast<char>(i % 3 == 0 ? (x >> 16) : 'a' + i % 7);
  }
  t.Write("src/app/readme.txt", "Read me.\nSecond line.\n", 0644);
  t.Write("src/app/bin/run.sh", "#!/bin/sh\necho run\n", 0755);
  t.Write("src/app/private.key", "secret\n", 0600);
  t.Write("src/app/data/blob.bin", blob, 0640);
  chmod(t.Path("src/app/data").c_str(), 0750);
  symlink("bin/run.sh", t.Path("src/app/run").c_str());
  return t.Path("src/app");
}

// Compares the extracted tree under `out` with the source, byte by byte,
// mode by mode and link by link.
void ExpectSameTree(zt::TempDir& t, const std::string& out) {
  for (const char* f : {"readme.txt", "bin/run.sh", "private.key", "data/blob.bin"}) {
    std::string rel = std::string("app/") + f;
    ASSERT_TRUE(t.IsFile(out + "/" + rel)) << rel;
    EXPECT_EQ(t.Read(out + "/" + rel), t.Read("src/" + rel)) << rel;
    EXPECT_EQ(t.Mode(out + "/" + rel), t.Mode("src/" + rel)) << rel;
  }
  EXPECT_EQ(t.Mode(out + "/app/data"), 0750u);
  ASSERT_TRUE(t.IsSymlink(out + "/app/run"));
  EXPECT_EQ(t.ReadLink(out + "/app/run"), "bin/run.sh");
}

class StaticStub : public ::testing::Test {
 protected:
  zt::TempDir t;

  // app.zip made by Info-ZIP zip, keeping the link as a link (-y).
  std::string MakeZip() {
    MakeTree(t);
    auto z = zt::Sh("zip -q -r -y ../app.zip app", t / "src");
    EXPECT_EQ(z.status, 0) << Describe(z);
    return t / "app.zip";
  }

  zt::RunResult Mk(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"mkvusfx"};
    argv.insert(argv.end(), args.begin(), args.end());
    return zt::Run(e2e::kMkvusfx, argv, t.path());
  }
};

TEST_F(StaticStub, HostStubIsStaticStrippedAndAtMostOnePointThreeMebibytes) {
  const std::string stub = StubOf(HostArch());
  REQUIRE_OR_SKIP(Exists(stub), "no static stub for this machine at " + stub);
  const std::string bytes = zt::ReadFile(stub);
  // 1.3 MiB with the zstd decoder in.
  EXPECT_LE(bytes.size(), 1363148u);
  std::vector<uint32_t> types = SegmentTypes(bytes);
  ASSERT_FALSE(types.empty());
  for (uint32_t type : types) {
    EXPECT_NE(type, PT_INTERP_TYPE) << "the stub asks for a program loader";
    EXPECT_NE(type, PT_DYNAMIC_TYPE) << "the stub needs shared libraries";
  }
}

TEST_F(StaticStub, ListTargetsNamesEveryStubBuilt) {
  auto r = Mk({"--list-targets"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  for (const std::string arch : {"x86_64", "aarch64", "s390x"}) {
    if (Exists(StubOf(arch))) {
      EXPECT_TRUE(Contains(r.out, StubOf(arch) + "\n")) << arch << "\n" << r.out;
    } else {
      EXPECT_TRUE(Contains(r.out, "missing: install g++-")) << arch << "\n" << r.out;
    }
  }
}

TEST_F(StaticStub, MissingOrUnknownTargetIsAClearError) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // A stub directory that holds no stub: point mkvusfx at a copy of itself.
  t.Mkdir("lonely");
  std::string copy = t / "lonely/mkvusfx";
  ASSERT_EQ(zt::Sh("cp " + zt::ShQuote(e2e::kMkvusfx) + " " + zt::ShQuote(copy)).status, 0);
  auto r = zt::Run(copy, {"mkvusfx", "--target", "s390x", "x.zip"}, t.path());
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.err, "mkvusfx: no stub for s390x: install g++-s390x-linux-gnu and rebuild\n");
  r = zt::Run(copy, {"mkvusfx", "--list-targets"}, t.path());
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "aarch64             missing: install g++-aarch64-linux-gnu and rebuild\n")) << r.out;

  r = Mk({"--target", "sparc", "x.zip"});
  EXPECT_EQ(r.status, 2) << Describe(r);
  EXPECT_TRUE(Contains(r.err, "mkvusfx: unknown machine kind sparc (known: x86_64, aarch64, s390x)\n")) << r.err;
  r = Mk({"--target", "s390x", "--stub", e2e::kVusfx, "x.zip"});
  EXPECT_EQ(r.status, 2) << Describe(r);
  EXPECT_TRUE(Contains(r.err, "mkvusfx: give --target or --stub, not both\n")) << r.err;
}

// A directory holding nothing but the self-extracting file as the root:
// no loader, no libraries, no /dev, /proc or /tmp.
TEST_F(StaticStub, RunsInAnEmptyRoot) {
  REQUIRE_OR_SKIP(geteuid() == 0, "chroot needs root");
  REQUIRE_OR_SKIP(zt::HaveTool("zip"), "Info-ZIP zip is missing");
  REQUIRE_OR_SKIP(Exists(StubOf(HostArch())), "no static stub for this machine");
  const std::string zip = MakeZip();
  t.Mkdir("root");
  auto mk = Mk({"-o", t / "root/installer", zip});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  ASSERT_TRUE(Contains(t.Listing(), "root/\nroot/installer\nsrc/"));  // nothing else in the root

  const std::string chroot = Which("chroot");
  REQUIRE_OR_SKIP(!chroot.empty(), "chroot is missing");
  auto r = zt::Run(chroot, {"chroot", t / "root", "/installer", "-test"}, t.path(), 60000);
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "Testing files from: /installer\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "      Testing: app/data/blob.bin   OK\n")) << r.out;
  EXPECT_EQ(r.err, "");

  r = zt::Run(chroot, {"chroot", t / "root", "/installer", "-directories", "-overwrite=all", "/out/"}, t.path(), 60000);
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  ExpectSameTree(t, "root/out");
}

// mkvusfx --target ARCH puts that machine's stub in front; the result tests
// and extracts the archive on that machine (emulated by qemu-user).
class ForeignStub : public StaticStub, public ::testing::WithParamInterface<std::string> {};

TEST_P(ForeignStub, ExtractsARealArchiveWithBytesModesAndLinks) {
  const std::string arch = GetParam();
  const bool native = arch == HostArch();
  const std::string qemu = "qemu-" + arch;
  REQUIRE_OR_SKIP(Exists(StubOf(arch)), "no stub for " + arch + ": install g++-" + arch + "-linux-gnu");
  REQUIRE_OR_SKIP(native || zt::HaveTool(qemu), qemu + " is missing: install qemu-user");
  REQUIRE_OR_SKIP(zt::HaveTool("zip"), "Info-ZIP zip is missing");
  const std::string zip = MakeZip();
  auto mk = Mk({"--target", arch, "-o", t / "installer", zip});
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  // The stub in front is that machine's, byte for byte, and needs no loader
  // or shared library there.
  const std::string stub = zt::ReadFile(StubOf(arch));
  EXPECT_LE(stub.size(), 1363148u);  // 1.3 MiB with the zstd decoder in
  const std::vector<uint32_t> types = SegmentTypes(stub);
  EXPECT_FALSE(types.empty()) << arch;
  for (uint32_t type : types) {
    EXPECT_NE(type, PT_INTERP_TYPE) << arch;
    EXPECT_NE(type, PT_DYNAMIC_TYPE) << arch;
  }
  ASSERT_EQ(zt::ReadFile(t / "installer").compare(0, stub.size(), stub), 0);

  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{native ? t / "installer" : qemu, t / "installer"};
    if (native) argv.erase(argv.begin() + 1);
    argv.insert(argv.end(), args.begin(), args.end());
    return zt::Run(native ? t / "installer" : Which(qemu), argv, t.path(), 120000);
  };
  auto r = run({"-test"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out.rfind("VUSFX Self-Extractor Version 2.51 for " + arch + " Linux\n", 0), 0u) << r.out;
  EXPECT_TRUE(Contains(r.out, "      Testing: app/data/blob.bin   OK\n")) << r.out;
  EXPECT_EQ(r.err, "");

  t.Mkdir("out");
  r = run({"-directories", "-overwrite=all", t / "out/"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  ExpectSameTree(t, "out");
}

// The same machines with the smaller payloads: zstd entries and solid blocks
// decode with that machine's libzstd, linked into its stub.
TEST_P(ForeignStub, ExtractsZstdAndSolidPayloads) {
  const std::string arch = GetParam();
  const bool native = arch == HostArch();
  const std::string qemu = "qemu-" + arch;
  REQUIRE_OR_SKIP(Exists(StubOf(arch)), "no stub for " + arch + ": install g++-" + arch + "-linux-gnu");
  REQUIRE_OR_SKIP(native || zt::HaveTool(qemu), qemu + " is missing: install qemu-user");
  MakeTree(t);
  for (const std::string payload : {"--zstd", "--solid=64K"}) {
    SCOPED_TRACE(payload);
    auto mk = Mk({"--target", arch, payload, "--prefix", "app/", "-o", t / "installer", t / "src/app"});
    ASSERT_EQ(mk.status, 0) << Describe(mk);
    std::vector<std::string> argv{qemu, t / "installer", "-directories", "-overwrite=all", t / "out/"};
    if (native) argv.erase(argv.begin());
    t.Mkdir("out");
    auto r = zt::Run(native ? t / "installer" : Which(qemu), argv, t.path(), 120000);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "    Expanding: " + t / "out/app/data/blob.bin  \n")) << r.out;
    ExpectSameTree(t, "out");
    zt::Sh("rm -rf out", t.path());
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, ForeignStub, ::testing::Values("x86_64", "aarch64", "s390x"),
                         [](const auto& info) { return info.param; });

// A static program reads locale data itself: the date order comes from the
// locale where its data exists and falls back to month first where it does not.
TEST_F(StaticStub, DateOrderFromLocaleDataOrTheDefault) {
  REQUIRE_OR_SKIP(Exists(StubOf(HostArch())), "no static stub for this machine");
  REQUIRE_OR_SKIP(zt::HaveTool("localedef") && Exists("/usr/share/i18n/locales/en_GB"),
                  "localedef or the locale sources (package locales) are missing");
  t.Mkdir("locales");
  auto def = zt::Sh("localedef -i en_GB -f UTF-8 " + zt::ShQuote(t / "locales/en_GB.UTF-8") + " 2>&1");
  ASSERT_TRUE(Exists(t / "locales/en_GB.UTF-8/LC_TIME")) << Describe(def);
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("old.txt", "old\n"));
  const std::string zip = t.Write("d.zip", zt::BuildZip(a));

  struct Case {
    std::string lang, typed, shown;
  };
  for (const Case& c :
       {Case{"en_GB.UTF-8", "31122020", "31/12/2020"}, Case{"xx_NOWHERE.UTF-8", "12312020", "12/31/2020"}}) {
    auto r = zt::Run(StubOf(HostArch()), {zip, "-locale", "-test", "-after=" + c.typed}, t.path(), 20000, "",
                     {"LOCPATH=" + t / "locales", "LANG=" + c.lang, "LC_ALL", "LC_TIME"});
    EXPECT_EQ(r.status, 9) << c.lang << "\n" << Describe(r);  // nothing is that new
    EXPECT_TRUE(Contains(r.out, "\x04 Files after date: " + c.shown + "\n")) << c.lang << "\n" << Describe(r);
  }
}

}  // namespace
