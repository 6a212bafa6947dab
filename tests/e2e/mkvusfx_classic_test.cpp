// mkvusfx on archives of the classic (32-bit) form: the result must be the
// very bytes the builder has always produced for them. The expected SHA-256
// values were recorded from the builder before it learned to stream and to
// write ZIP64 records; a change in them means the rewriting changed.
#include <unistd.h>

#include "e2e_util.h"
#include "support/ci.h"

namespace {

using e2e::Describe;

// A fixed stand-in for the stub: the result's bytes then depend on the
// archive and the builder only.
const std::string kStub = "#!/bin/sh\necho 'a stub'\nexit 0\n" + std::string(200, '\x7f');

zt::Archive MixedArchive() {
  zt::Archive a;
  a.entries.push_back(zt::DirEntry("pack/"));
  zt::Entry script = zt::FileEntry("pack/run.sh", "#!/bin/sh\necho hello\n", 8, 0755);
  script.localExtra = zt::ExtraBlock(0x5455, std::string("\x03\x10\0\0\0\x20\0\0\0", 9)) +
                      zt::ExtraBlock(0x7875, std::string("\x01\x04\x01\0\0\0\x04\x02\0\0\0", 11));
  script.centralExtra = zt::ExtraBlock(0x5455, std::string("\x01\x10\0\0\0", 5));
  a.entries.push_back(script);
  a.entries.push_back(zt::SymlinkEntry("pack/latest", "run.sh"));
  zt::Entry deflatedLink = zt::SymlinkEntry("pack/deep", std::string(200, 'd') + "/target");
  deflatedLink.method = 8;
  deflatedLink.localExtra = zt::ExtraBlock(0x5455, std::string("\x01\x30\0\0\0", 5));
  a.entries.push_back(deflatedLink);
  zt::Entry streamed = zt::FileEntry("pack/data.bin", std::string(5000, 'z') + "tail", 8, 0600);
  streamed.dataDescriptor = true;
  a.entries.push_back(streamed);
  zt::Entry dos = zt::FileEntry("README.TXT", "made elsewhere\r\n");
  dos.versionMadeBy = 0x0014;
  a.entries.push_back(dos);
  a.comment = "the archive's comment";
  return a;
}

struct ClassicCase {
  const char* name;
  bool keepExtra;
  const char* sha256;  // of the result, recorded from the earlier builder
};

class MkvusfxClassic : public ::testing::TestWithParam<ClassicCase> {};

TEST_P(MkvusfxClassic, ResultIsByteForByteAsBefore) {
  E2E_REQUIRE_MKVUSFX();
  if (!zt::HaveTool("sha256sum")) GTEST_SKIP() << "no sha256sum";
  const ClassicCase& c = GetParam();
  zt::TempDir t;
  t.Write("stub", kStub, 0755);
  zt::Archive a = MixedArchive();
  const std::string kind = c.name;
  if (kind == "prefixed") {
    a.prefix = "bytes in front whose length no offset counts\n";
    a.adjustOffsets = false;
  } else if (kind == "gap") {
    a.afterEntries = "a gap between the data and the directory";
  }
  t.Write("in.zip", zt::BuildZip(a));
  std::vector<std::string> argv{"mkvusfx", "--stub", "stub", "-o", "out"};
  if (c.keepExtra) argv.push_back("--keep-extra");
  argv.push_back("in.zip");
  auto r = zt::Run(e2e::kMkvusfx, argv, t.path());
  ASSERT_EQ(r.status, 0) << Describe(r);
  auto sum = zt::Sh("sha256sum out", t.path());
  ASSERT_EQ(sum.status, 0) << sum.err;
  EXPECT_EQ(sum.out.substr(0, 64), c.sha256) << c.name << (c.keepExtra ? " --keep-extra" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Recorded, MkvusfxClassic,
    ::testing::Values(ClassicCase{"plain", false, "eb56e3c72731ccc951162b7783fc7466fe064714d92121dca91bed51176120ef"},
                      ClassicCase{"plain", true, "0a013f9457e52723c400bc935fedb81de60b0c525e67a91719b28568247e184a"},
                      // The bytes in front and the gap are not carried over.
                      ClassicCase{"prefixed", false,
                                  "eb56e3c72731ccc951162b7783fc7466fe064714d92121dca91bed51176120ef"},
                      ClassicCase{"prefixed", true, "0a013f9457e52723c400bc935fedb81de60b0c525e67a91719b28568247e184a"},
                      ClassicCase{"gap", false, "eb56e3c72731ccc951162b7783fc7466fe064714d92121dca91bed51176120ef"},
                      // Kept as it is, the archive keeps its gap.
                      ClassicCase{"gap", true, "332dde839e9d40f88c996de4dd82d302d4bdac26633dd48e1ee297e5c7b93d80"}),
    [](const ::testing::TestParamInfo<ClassicCase>& info) {
      return std::string(info.param.name) + (info.param.keepExtra ? "_KeepExtra" : "_Rewritten");
    });

}  // namespace
