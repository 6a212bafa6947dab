// A stored entry is copied through the decoder's window; the next deflated
// entry must still find that window as zeros where its own output has not
// reached, exactly as after a deflated entry.
#include <random>
#include <string>

#include "extract/extract_fixture.h"
#include "extract/inflate_streams.h"

namespace {

using xt::Describe;
using xt::ExtractRun;

// 300 literals, then a copy from 65536 bytes back: from before the entry's
// first byte, which reads the cleared window.
std::string FarCopyStream() {
  std::mt19937 rng(5);
  std::vector<zt::Token> t;
  for (int i = 0; i < 300; ++i) t.push_back({0, static_cast<uint32_t>('a' + i % 26)});
  t.push_back({258, 65536});
  zt::BitWriter w;
  zt::PutFixed(w, true, t, false, rng);
  return w.Finish();
}

// This file's tests, under a suite name of their own.
class UnstoreWindow : public ExtractRun {};

TEST_F(UnstoreWindow, AStoredEntryLeavesNothingInTheWindowForTheNext) {
  std::string expect;
  for (int i = 0; i < 300; ++i) expect += static_cast<char>('a' + i % 26);
  expect += std::string(258, '\0');

  for (size_t storedSize : {size_t{1000}, size_t{65536}, size_t{100000}, size_t{200001}}) {
    SCOPED_TRACE(storedSize);
    zt::Archive a;
    // A short deflated entry first: the window needs clearing only as far
    // as that one wrote, unless the stored entry says otherwise.
    zt::Entry first = zt::FileEntry("first.txt", "short\n");
    first.method = 8;
    a.entries.push_back(first);
    a.entries.push_back(zt::FileEntry("stored.bin", std::string(storedSize, 'x')));
    zt::Entry far = zt::FileEntry("far.bin", expect);
    far.method = 8;
    far.rawCompressed = FarCopyStream();
    a.entries.push_back(far);
    a.entries.push_back(zt::FileEntry("stored2.bin", std::string(storedSize / 3 + 7, 'y')));
    zt::RunResult r = Run(a, {"-overwrite=all"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(dir.Read("out/stored.bin"), std::string(storedSize, 'x'));
    EXPECT_EQ(dir.Read("out/far.bin"), expect);
    EXPECT_EQ(dir.Read("out/stored2.bin"), std::string(storedSize / 3 + 7, 'y'));

    zt::RunResult t = Run(a, {"-test"});
    EXPECT_EQ(t.status, 0) << Describe(t);
  }
}

// The console shows a stored entry's bytes as they are, whether a pair of
// line feeds falls on the edge of the 10240-byte pieces or inside one.
TEST_F(UnstoreWindow, StoredEntryOnTheConsoleKeepsEveryByte) {
  zt::Archive a;
  const std::string split = std::string(10239, 'x') + "\n\nend\n";
  a.entries.push_back(zt::FileEntry("split.txt", split));
  a.entries.push_back(zt::FileEntry("inside.txt", "one\n\ntwo\n"));
  zt::RunResult r = Run(a, {"-console"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  // Each content is followed by the line end that closes its progress line.
  EXPECT_NE(r.out.find("console:\n" + split + "\n"), std::string::npos) << Describe(r);
  EXPECT_NE(r.out.find("console:\none\n\ntwo\n\n"), std::string::npos) << Describe(r);
}

}  // namespace
