// Solid blocks (solid_writer.h) on one thread and several: the same files,
// transcripts and verdicts, whichever helper decodes which entry, and entries
// picked out of a block or taken in another order decode behind the ones
// before them.
#include "e2e_util.h"
#include "solid_writer.h"
#include "threads_util.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunOn;
using solid::Builder;
using solid::Mixed;

class SolidThreads : public ::testing::Test {
 protected:
  zt::TempDir t;
};

TEST_F(SolidThreads, BlocksComeOutExactlyOnOneThreadAndSeveral) {
  const std::vector<std::string> a = {Mixed(70000, 1), Mixed(3 << 20, 2), Mixed(5000, 3)};
  const std::vector<std::string> b = {Mixed(900, 4), Mixed(200000, 5), "", Mixed(40000, 6)};
  Builder w;
  w.Add(zt::FileEntry("first.txt", "stored before the blocks\n"));
  w.Block({"a/1.txt", "a/big.bin", "a/3.txt"}, a);
  w.Add(zt::FileEntry("between.txt", Mixed(3000, 9)));  // stored: its size here is its size in the file
  w.Block({"b/1.txt", "b/2.txt", "b/empty.txt", "b/last.txt"}, b);
  const std::string zip = t.Write("s.zip", zt::BuildZip(w.arc));

  std::string reference, testReference;
  for (const std::string threads : {"1", "2", "4"}) {
    SCOPED_TRACE("VUSFX_THREADS=" + threads);
    const std::string out = "out" + threads;
    t.Mkdir(out);
    auto r = RunOn(zip, {"-directories"}, t / out, 60000, {"VUSFX_THREADS=" + threads});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "\n    Expanding: a/big.bin  \n")) << r.out;
    for (size_t i = 0; i < a.size(); ++i)
      EXPECT_TRUE(t.Read(out + "/" + std::vector<std::string>{"a/1.txt", "a/big.bin", "a/3.txt"}[i]) == a[i]) << i;
    EXPECT_EQ(t.Read(out + "/b/1.txt"), b[0]);
    EXPECT_TRUE(t.Read(out + "/b/2.txt") == b[1]);
    EXPECT_EQ(t.Read(out + "/b/empty.txt"), "");
    EXPECT_TRUE(t.Read(out + "/b/last.txt") == b[3]);
    EXPECT_EQ(t.Read(out + "/first.txt"), "stored before the blocks\n");
    if (reference.empty()) reference = r.out;
    EXPECT_EQ(r.out, reference);

    auto test = RunOn(zip, {"-test"}, t / out, 60000, {"VUSFX_THREADS=" + threads});
    EXPECT_EQ(test.status, 0) << Describe(test);
    EXPECT_TRUE(Contains(test.out, "\n      Testing: b/last.txt     OK\n")) << test.out;
    if (testReference.empty()) testReference = test.out;
    EXPECT_EQ(test.out, testReference);

    // Later entries of a block alone, by a wildcard: each decodes behind the
    // ones before it, which are not reported.
    auto some = RunOn(zip, {"-test", "b/2*", "b/l*"}, t / out, 60000, {"VUSFX_THREADS=" + threads});
    EXPECT_EQ(some.status, 0) << Describe(some);
    EXPECT_TRUE(Contains(some.out, "      Testing: b/2.txt        OK\n      Testing: b/last.txt     OK\n")) << some.out;
    EXPECT_FALSE(Contains(some.out, "b/1.txt")) << some.out;

    // An order other than the archive's: each entry is caught up afresh.
    t.Mkdir("sorted" + threads);
    auto sorted =
        RunOn(zip, {"-directories", "-sort=-name"}, t / ("sorted" + threads), 60000, {"VUSFX_THREADS=" + threads});
    EXPECT_EQ(sorted.status, 0) << Describe(sorted);
    EXPECT_TRUE(t.Read("sorted" + threads + "/a/big.bin") == a[1]);
    EXPECT_EQ(t.Read("sorted" + threads + "/a/1.txt"), a[0]);
    EXPECT_TRUE(t.Read("sorted" + threads + "/b/last.txt") == b[3]);
  }
  // -console of the last entry of a block shows exactly its content.
  auto shown = RunOn(zip, {"-console", "b/last.txt"}, t.path());
  EXPECT_EQ(shown.status, 0) << Describe(shown);
  EXPECT_TRUE(Contains(shown.out, b[3] + "\n")) << shown.out.size();
}

}  // namespace
