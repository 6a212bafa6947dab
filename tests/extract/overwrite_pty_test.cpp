// The overwrite questions, answered at a real terminal.
#include <sys/stat.h>
#include <unistd.h>

#include "extract/extract_fixture.h"
#include "support/pty.h"

namespace {

using xt::Has;

const char kFileQuestion[] = "Overwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? ";
const char kDirQuestion[] = "Overwrite (<Y>es/<N>o/<A>ll/ne<V>er/<Esc>)? ";

class OverwritePty : public xt::ExtractRun {
 protected:
  // Existing files f1..f4 in out/, and an archive that has them and fresh.txt.
  void SetUp() override {
    ExtractRun::SetUp();
    for (int i = 1; i <= 4; ++i) dir.Write("out/f" + std::to_string(i), "old\n");
    zt::Archive a;
    for (int i = 1; i <= 4; ++i) a.entries.push_back(zt::FileEntry("f" + std::to_string(i), "new\n"));
    a.entries.push_back(zt::FileEntry("fresh.txt", "fresh\n"));
    zip = Archive(a);
  }

  bool Start(zt::PtySession& s, std::vector<std::string> args = {}) {
    args.insert(args.begin(), zip);
    return s.Start(xt::kVusfx, args, dir.Path("out"));
  }

  // Waits for the question about `name` and answers with `key`.
  void Answer(zt::PtySession& s, const std::string& name, const std::string& key) {
    ASSERT_TRUE(s.WaitFor(name + " already exists.")) << s.Text();
    ASSERT_TRUE(s.WaitFor(kFileQuestion)) << s.Text();
    s.Send(key);
  }

  static size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }

  std::string zip;
};

TEST_F(OverwritePty, NoYesThenAllOverwritesTheRestWithoutAsking) {
  zt::PtySession s;
  ASSERT_TRUE(Start(s));
  Answer(s, "f1", "n");
  Answer(s, "f2", "Y");
  Answer(s, "f3", "a");
  EXPECT_EQ(s.Wait(), 1) << s.Text();  // the questions are warnings
  EXPECT_EQ(Count(s.Text(), kFileQuestion), 3u) << s.Text();
  EXPECT_TRUE(Has(s.Text(), "Skipping existing file: f1")) << s.Text();
  EXPECT_EQ(dir.Read("out/f1"), "old\n");
  EXPECT_EQ(dir.Read("out/f2"), "new\n");
  EXPECT_EQ(dir.Read("out/f3"), "new\n");
  EXPECT_EQ(dir.Read("out/f4"), "new\n");
  EXPECT_EQ(dir.Read("out/fresh.txt"), "fresh\n");
}

TEST_F(OverwritePty, NeverSkipsThisAndEveryLaterExistingFile) {
  zt::PtySession s;
  ASSERT_TRUE(Start(s));
  Answer(s, "f1", "v");
  EXPECT_EQ(s.Wait(), 1) << s.Text();
  EXPECT_EQ(Count(s.Text(), kFileQuestion), 1u) << s.Text();
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(dir.Read("out/f" + std::to_string(i)), "old\n");
    EXPECT_TRUE(Has(s.Text(), "Skipping existing file: f" + std::to_string(i))) << s.Text();
  }
  EXPECT_EQ(dir.Read("out/fresh.txt"), "fresh\n");
}

TEST_F(OverwritePty, RenameRefusesWildcardsAndHonoursAbsoluteNames) {
  const std::string absolute = dir.Path("chosen.txt");
  zt::PtySession s;
  // An output directory on the command line: relative new names go there.
  ASSERT_TRUE(Start(s, {"-overwrite=prompt", dir.Path("out") + "/"}));
  Answer(s, "f1", "r");
  ASSERT_TRUE(s.WaitFor("New filename? ")) << s.Text();
  s.Send("bad*name\n");
  ASSERT_TRUE(s.WaitFor("Wildcards not allowed")) << s.Text();
  ASSERT_TRUE(s.WaitFor("New filename? ")) << s.Text();
  s.Send("what?\n");
  ASSERT_TRUE(s.WaitFor("New filename? ")) << s.Text();
  s.Send("renamed.txt\n");
  Answer(s, "f2", "R");
  ASSERT_TRUE(s.WaitFor("New filename? ")) << s.Text();
  s.Send(absolute + "\n");
  // The new name exists too: the question comes round again for it.
  Answer(s, "f3", "r");
  ASSERT_TRUE(s.WaitFor("New filename? ")) << s.Text();
  s.Send("f4\n");
  Answer(s, "f4", "n");  // the renamed f3
  Answer(s, "f4", "n");  // f4 itself
  EXPECT_EQ(s.Wait(), 1) << s.Text();
  EXPECT_EQ(dir.Read("out/f1"), "old\n");
  EXPECT_EQ(dir.Read("out/renamed.txt"), "new\n");
  EXPECT_EQ(dir.Read("out/f2"), "old\n");
  EXPECT_EQ(dir.Read("chosen.txt"), "new\n");
  EXPECT_EQ(dir.Read("out/f3"), "old\n");
  EXPECT_EQ(dir.Read("out/f4"), "old\n");
  EXPECT_FALSE(dir.Exists("out/bad*name"));
  EXPECT_EQ(dir.Read("out/fresh.txt"), "fresh\n");
}

TEST_F(OverwritePty, RenamedIntoALinkedDirectoryIsRefused) {
  ASSERT_EQ(symlink(dir.Path("outside").c_str(), dir.Path("out/via").c_str()), 0);
  zt::PtySession s;
  ASSERT_TRUE(Start(s));
  Answer(s, "f1", "r");
  ASSERT_TRUE(s.WaitFor("New filename? ")) << s.Text();
  s.Send("via/victim.txt\n");
  Answer(s, "f2", "v");
  EXPECT_EQ(s.Wait(), 1) << s.Text();
  EXPECT_TRUE(Has(s.Text(), "(W1) Warning! can't create: via/victim.txt")) << s.Text();
  ExpectOutsideUntouched();
}

TEST_F(OverwritePty, EscStopsTheExtraction) {
  zt::PtySession s;
  ASSERT_TRUE(Start(s));
  Answer(s, "f1", "y");
  Answer(s, "f2", "\x1b");
  EXPECT_EQ(s.Wait(), 1) << s.Text();
  EXPECT_EQ(Count(s.Text(), kFileQuestion), 2u) << s.Text();
  EXPECT_EQ(dir.Read("out/f1"), "new\n");
  EXPECT_EQ(dir.Read("out/f2"), "old\n");
  EXPECT_EQ(dir.Read("out/f3"), "old\n");
  EXPECT_FALSE(dir.Exists("out/fresh.txt"));
}

// A key pressed once too often is discarded: it must not answer the next
// question before that question was even seen.
TEST_F(OverwritePty, AKeyTypedOnceTooOftenDoesNotAnswerTheNextQuestion) {
  zt::PtySession s;
  ASSERT_TRUE(Start(s));
  Answer(s, "f1", "yy");  // one write: both keys wait in the terminal together
  Answer(s, "f2", "n");
  Answer(s, "f3", "\x1b");
  EXPECT_EQ(s.Wait(), 1) << s.Text();
  EXPECT_EQ(Count(s.Text(), kFileQuestion), 3u) << s.Text();
  EXPECT_EQ(dir.Read("out/f1"), "new\n");
  EXPECT_EQ(dir.Read("out/f2"), "old\n");
  EXPECT_EQ(dir.Read("out/f3"), "old\n");
  EXPECT_EQ(dir.Read("out/f4"), "old\n");
  EXPECT_FALSE(dir.Exists("out/fresh.txt"));
}

TEST_F(OverwritePty, AnExistingDirectoryIsAskedAboutAndNotReported) {
  dir.Mkdir("out/d1");
  dir.Mkdir("out/d2");
  zt::Archive a;
  a.entries.push_back(zt::DirEntry("d1/"));
  a.entries.push_back(zt::DirEntry("d2/"));
  a.entries.push_back(zt::FileEntry("d2/inside.txt", "in\n"));
  zip = Archive(a, "dirs.zip");
  zt::PtySession s;
  ASSERT_TRUE(Start(s, {"-directories"}));
  ASSERT_TRUE(s.WaitFor("d1/ already exists. ")) << s.Text();
  ASSERT_TRUE(s.WaitFor(kDirQuestion)) << s.Text();
  s.Send("n");
  ASSERT_TRUE(s.WaitFor("d2/ already exists. ")) << s.Text();
  ASSERT_TRUE(s.WaitFor(kDirQuestion)) << s.Text();
  s.Send("y");
  EXPECT_EQ(s.Wait(), 1) << s.Text();
  EXPECT_EQ(dir.Read("out/d2/inside.txt"), "in\n");
}

// A key typed while a long entry is written is thrown away before the next
// question is asked: it must not answer a question the user has not seen.
TEST_F(OverwritePty, AKeyTypedDuringALongWriteDoesNotAnswerTheNextQuestion) {
  zt::Archive a;
  std::string big(96u << 20, '\0');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
  a.entries.push_back(zt::FileEntry("big.bin", big, 8));
  a.entries.push_back(zt::FileEntry("f1", "new\n"));
  zip = Archive(a, "long.zip");
  big.clear();
  zt::PtySession s;
  ASSERT_TRUE(Start(s, {"-overwrite=prompt"}));
  ASSERT_TRUE(s.WaitFor("big.bin")) << s.Text();
  s.Send("y");  // while big.bin is written
  ASSERT_TRUE(s.WaitFor("f1 already exists.")) << s.Text();
  ASSERT_TRUE(s.WaitFor(kFileQuestion)) << s.Text();
  s.Send("n");
  EXPECT_EQ(s.Wait(60000), 1) << s.Text();
  EXPECT_EQ(dir.Read("out/f1"), "old\n");
  EXPECT_TRUE(Has(s.Text(), "Skipping existing file: f1")) << s.Text();
}

// Someone who may write in the output tree removes a file the run made and
// writes their own under its name while the run waits at a question. The new
// file may get the old inode number (ext4 hands a freed one out at once); the
// hard link that follows must still refuse it, or their file would take the
// link's name, mode and owner.
TEST_F(OverwritePty, AHardLinkRefusesAFilePutInPlaceOfTheOneMade) {
  zt::Archive a;
  a.entries.push_back(xt::UnixEntry("tool", "the real tool\n", 0100755));
  a.entries.push_back(zt::FileEntry("f1", "new\n"));
  a.entries.push_back(xt::HardLinkEntry("tool2", "tool"));
  zip = Archive(a, "links.zip");
  zt::PtySession s;
  ASSERT_TRUE(Start(s));
  ASSERT_TRUE(s.WaitFor("f1 already exists.")) << s.Text();
  ASSERT_TRUE(s.WaitFor(kFileQuestion)) << s.Text();
  struct stat made {};
  ASSERT_EQ(lstat(dir.Path("out/tool").c_str(), &made), 0);
  ASSERT_EQ(unlink(dir.Path("out/tool").c_str()), 0);
  dir.Write("out/tool", "the attacker's\n", 0644);
  struct stat planted {};
  ASSERT_EQ(lstat(dir.Path("out/tool").c_str(), &planted), 0);
  s.Send("y");
  EXPECT_EQ(s.Wait(), 1) << s.Text();
  EXPECT_TRUE(Has(s.Text(), "VUZIP: (W2) Warning! illegal path or drive specified: tool2")) << s.Text();
  EXPECT_FALSE(dir.Exists("out/tool2"));
  struct stat after {};
  ASSERT_EQ(lstat(dir.Path("out/tool").c_str(), &after), 0);
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(dir.Read("out/tool"), "the attacker's\n");
  RecordProperty("inode_reused", planted.st_ino == made.st_ino ? "yes" : "no");
}

}  // namespace
