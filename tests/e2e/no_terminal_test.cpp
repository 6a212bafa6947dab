// Runs with nobody at a terminal: answers piped in ahead, or input that ends
// before a prompt gets its answer. A run that could not finish its work must
// not end as a success, and the answers of a script are all used, in order.
#include <string>
#include <vector>

#include "e2e_util.h"
#include "support/tempdir.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::kVusfx;

const char kFileQuestion[] = "Overwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? ";
const char kNoAnswer[] = "\n\nVUZIP: (E19) Aborted file extract\n";

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

class NoTerminal : public ::testing::Test {
 protected:
  void SetUp() override { t.Mkdir("out"); }

  // Runs on `a` in out/ with `input` as the whole of standard input.
  zt::RunResult Run(const zt::Archive& a, const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{t.Write("arc.zip", zt::BuildZip(a))};
    argv.insert(argv.end(), args.begin(), args.end());
    return zt::RunProgram(kVusfx, argv, t.Path("out"), 20000, input);
  }

  zt::TempDir t;
};

// f1..f4 exist in out/; the archive holds new versions of them and a fresh file.
zt::Archive FourExisting(zt::TempDir& t) {
  zt::Archive a;
  for (int i = 1; i <= 4; ++i) {
    t.Write("out/f" + std::to_string(i), "old\n");
    a.entries.push_back(zt::FileEntry("f" + std::to_string(i), "new\n"));
  }
  a.entries.push_back(zt::FileEntry("fresh.txt", "fresh\n"));
  return a;
}

TEST_F(NoTerminal, PipedAnswersAnswerTheQuestionsInOrderAndTheirEndStopsTheExtraction) {
  auto r = Run(FourExisting(t), {}, "yyn");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << Describe(r);  // the questions' warnings, nothing worse
  EXPECT_EQ(Count(r.err, kFileQuestion), 4u) << Describe(r);
  EXPECT_EQ(t.Read("out/f1"), "new\n");
  EXPECT_EQ(t.Read("out/f2"), "new\n");
  EXPECT_EQ(t.Read("out/f3"), "old\n");
  // The input ended at the question about f4: the extraction stopped there,
  // as after Esc, and the rest of the archive was not touched.
  EXPECT_EQ(t.Read("out/f4"), "old\n");
  EXPECT_FALSE(t.Exists("out/fresh.txt"));
  EXPECT_FALSE(Contains(r.err, "(E")) << Describe(r);
}

// End of input at each kind of question does what Esc does there: the
// extraction stops after what was done before it, and the status is the
// question's warning status, or error 9 when nothing was done at all.
TEST_F(NoTerminal, EndOfInputAtAQuestionStopsTheExtraction) {
  struct Case {
    const char* name;
    bool directoryFirst;  // the question comes about a directory entry
    bool freshFirst;      // an entry is extracted before the question
    int status;
  } cases[] = {
      {"file question after an extracted entry", false, true, 1},
      {"file question first", false, false, 9},
      {"directory question after an extracted entry", true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt::RemoveTree(t.Path("out"));
    t.Mkdir("out");
    zt::Archive a;
    if (c.freshFirst) a.entries.push_back(zt::FileEntry("before.txt", "before\n"));
    if (c.directoryFirst) {
      t.Mkdir("out/d");
      a.entries.push_back(zt::DirEntry("d/"));
    } else {
      t.Write("out/exists.txt", "old\n");
      a.entries.push_back(zt::FileEntry("exists.txt", "new\n"));
    }
    a.entries.push_back(zt::FileEntry("after.txt", "after\n"));
    auto r = Run(a, {"-directories"}, "");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status) << Describe(r);
    EXPECT_TRUE(Contains(r.err, c.directoryFirst ? "(W26) Warning! directory: d/ already exists. "
                                                 : "(W7) Warning! file: exists.txt already exists."))
        << Describe(r);
    EXPECT_EQ(Contains(r.err, "VUZIP: (E9) No file(s) found\n"), c.status == 9) << Describe(r);
    EXPECT_EQ(t.Exists("out/before.txt"), c.freshFirst);
    if (!c.directoryFirst) {
      EXPECT_EQ(t.Read("out/exists.txt"), "old\n");
    }
    EXPECT_FALSE(t.Exists("out/after.txt"));
  }
}

// The warning pause waits for a person; without a terminal it is skipped and
// every entry is tested, each bad one reported.
TEST_F(NoTerminal, TestWithWarningPauseTestsEveryEntry) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("good1.txt", "one\n"));
  a.entries.push_back(zt::FileEntry("bad1.txt", "two\n"));
  a.entries.back().crc = 0x12345678u;
  a.entries.push_back(zt::FileEntry("bad2.txt", "three\n", 8));
  a.entries.back().crc = 0x9abcdef0u;
  a.entries.push_back(zt::FileEntry("good2.txt", "four\n", 8));
  for (const std::string& input : {std::string(), std::string("\x1b\x1b")}) {
    auto r = Run(a, {"-test", "-warning"}, input);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(Count(r.err, "VUZIP: (W4) Warning! file fails CRC check "), 2u) << Describe(r);
    EXPECT_EQ(Count(r.out, "OK"), 2u) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "good2.txt")) << Describe(r);
    EXPECT_FALSE(Contains(r.out, "Pause")) << Describe(r);
  }
}

// An encrypted entry whose password nobody can type: the run stops, and says
// so with error 19 instead of ending as a success.
TEST_F(NoTerminal, PasswordPromptAtEndOfInputIsError19) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("plain.txt", "plain\n"));
  a.entries.push_back(zt::FileEntry("secret.txt", "secret\n"));
  a.entries.back().password = "pw";
  a.entries.push_back(zt::FileEntry("later.txt", "later\n"));
  for (const std::string& input : {std::string(), std::string("pw")}) {  // no line end: never finished
    auto r = Run(a, {"-password", "-overwrite"}, input);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 19) << Describe(r);
    EXPECT_EQ(r.err, kNoAnswer) << Describe(r);
    EXPECT_EQ(t.Read("out/plain.txt"), "plain\n");
    EXPECT_FALSE(t.Exists("out/secret.txt"));
    EXPECT_FALSE(t.Exists("out/later.txt"));
  }
  // A password that is given whole is used.
  auto r = Run(a, {"-password", "-overwrite"}, "pw\n");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(t.Read("out/secret.txt"), "secret\n");
  EXPECT_EQ(t.Read("out/later.txt"), "later\n");
}

// The new name after "r" is a line the run needs: its end of input is error 19.
TEST_F(NoTerminal, NewNamePromptAtEndOfInputIsError19) {
  t.Write("out/a.txt", "old\n");
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("a.txt", "new\n"));
  a.entries.push_back(zt::FileEntry("b.txt", "b\n"));
  auto r = Run(a, {}, "rpart");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 19) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "New filename? part\n")) << Describe(r);
  EXPECT_TRUE(r.err.size() >= sizeof kNoAnswer - 1 &&
              r.err.compare(r.err.size() - (sizeof kNoAnswer - 1), std::string::npos, kNoAnswer) == 0)
      << Describe(r);
  EXPECT_EQ(t.Read("out/a.txt"), "old\n");
  EXPECT_FALSE(t.Exists("out/part"));
  EXPECT_FALSE(t.Exists("out/b.txt"));
}

}  // namespace
