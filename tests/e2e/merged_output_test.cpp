// Standard output and standard error into one pipe, as `2>&1` or a log file
// leaves them. Output that is no terminal is written in large pieces rather
// than a line at a time; the transcript must still be the very bytes, in the
// very order, that a line-at-a-time writer gives: every warning after the
// progress text in front of it, every prompt before the answer it reads.
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "support/banner.h"
#include "support/tempdir.h"

namespace {

using e2e::Describe;
using e2e::kVusfx;

const char kCrcWarning[] = "VUZIP: (W4) Warning! file fails CRC check ";

std::string Name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "dir%d/f%03d.txt", i / 100, i);
  return name;
}

// Enough entries that the lines before a warning fill the holding buffer
// more than once; entries `bad` carry a wrong CRC. Every name is longer
// than 11 characters: the test verdict then follows after one blank.
zt::Archive ManyEntries(const std::vector<int>& bad) {
  zt::Archive a;
  for (int i = 0; i < 900; ++i) {
    zt::Entry e = zt::FileEntry(Name(i), "line " + std::to_string(i) + "\n", i % 2 ? 8 : 0);
    for (int b : bad)
      if (b == i) e.crc = zt::Crc32(e.data) ^ 1u;
    a.entries.push_back(e);
  }
  return a;
}

TEST(MergedOutput, TestTranscriptKeepsWarningsBetweenTheirLines) {
  zt::TempDir t;
  const std::string arc = t.Write("many.zip", zt::BuildZip(ManyEntries({400, 899})));
  auto r = zt::RunMerged(kVusfx, {arc, "-test"}, t.path());
  EXPECT_EQ(r.status, 1) << Describe(r);

  std::string want = zt::Banner() + "\nTesting files from: " + arc + "\n\n";
  for (int i = 0; i < 900; ++i) {
    want += "      Testing: " + Name(i) + "   ";
    want += (i == 400 || i == 899) ? std::string(kCrcWarning) : "OK";
    want += "\n";
  }
  // Standard error shares the pipe: the warnings sit in the transcript above.
  EXPECT_EQ(r.out, want);
}

TEST(MergedOutput, ExtractionTranscriptAndTheFatalErrorAfterIt) {
  zt::TempDir t;
  t.Mkdir("out");
  // The local header of entry 700 disagrees with its central record: the run
  // ends there with an archive error, after everything before it is shown.
  zt::Archive a = ManyEntries({300});
  a.entries[700].localCrc = zt::Crc32(a.entries[700].data) ^ 2u;
  const std::string arc = t.Write("many.zip", zt::BuildZip(a));
  auto r = zt::RunMerged(kVusfx, {arc, "-directories"}, t.Path("out"));
  EXPECT_EQ(r.status, 47) << Describe(r);  // 154 + 149, as the shell sees it

  std::string want = zt::Banner() + "\nExtracting files from: " + arc + "\n\n";
  for (int i = 0; i < 700; ++i) {
    want += (i % 2 ? "    Inflating: " : "   Extracting: ") + Name(i) + "  ";
    if (i == 300) want += kCrcWarning;
    want += "\n";
  }
  want += "\n\nVUZIP: (Z154) Local header corrupt or not found  \n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(t.Read("out/" + Name(699)), "line 699\n");
}

// Answers piped in: the questions go to standard error, the echoed keys,
// the new-name prompt and the progress to standard output, interleaved.
TEST(MergedOutput, PipedAnswersInterleaveQuestionsPromptsAndProgress) {
  zt::TempDir t;
  t.Mkdir("out");
  t.Write("out/f1", "old\n");
  t.Write("out/f2", "old\n");
  zt::Archive a;
  for (const char* n : {"a.txt", "f1", "b.txt", "f2", "c.txt"}) a.entries.push_back(zt::FileEntry(n, "new\n"));
  const std::string arc = t.Write("r.zip", zt::BuildZip(a));
  auto r = zt::RunMerged(kVusfx, {arc}, t.Path("out"), 20000, "rg1\nn");
  EXPECT_EQ(r.status, 1) << Describe(r);
  const std::string question = "\rOverwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? ";
  EXPECT_EQ(r.out, zt::Banner() + "\nExtracting files from: " + arc +
                       "\n\n"
                       "   Extracting: a.txt  \n"
                       "VUZIP: (W7) Warning! file: f1 already exists.\n" +
                       question +
                       "r\n"
                       "New filename? g1\n"
                       "   Extracting: g1  \n"
                       "   Extracting: b.txt  \n"
                       "VUZIP: (W7) Warning! file: f2 already exists.\n" +
                       question +
                       "n\n"
                       "Skipping existing file: f2\n"
                       "   Extracting: c.txt  \n");
  EXPECT_EQ(t.Read("out/g1"), "new\n");
  EXPECT_EQ(t.Read("out/f2"), "old\n");
}

}  // namespace
