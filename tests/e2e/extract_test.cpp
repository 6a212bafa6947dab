// Extraction as a user runs it: plain archives (argv[0] is the archive) and
// real self-extracting files, checked on disk.
#include <dirent.h>
#include <unistd.h>

#include "e2e_util.h"
#include "support/ci.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::RunOn;
using e2e::RunSfx;

// A small tree with a directory entry, nested files, an empty file and binary data.
zt::Archive Tree() {
  zt::Archive a;
  a.entries.push_back(zt::DirEntry("docs/"));
  a.entries.push_back(zt::FileEntry("docs/readme.txt", "Read me.\n"));
  a.entries.push_back(zt::DirEntry("docs/deep/"));
  a.entries.push_back(zt::FileEntry("docs/deep/notes.txt", std::string(30000, 'n') + "end\n"));
  // The explicit length 6 is required because the literal holds a NUL as its first byte; the const
  // char* constructor alone would stop there and give an empty string, so the binary check would
  // pass on nothing.
  a.entries.push_back(zt::FileEntry("top.bin", std::string("\0\1\2\3\xff\xfe", 6)));
  a.entries.push_back(zt::FileEntry("empty.txt", ""));
  return a;
}

// Checks the Tree() contents below base inside t: base "paths" gives "paths/docs/readme.txt", an
// empty base gives "docs/readme.txt". Directory entries are not checked on their own, only through
// the files placed inside them.
void ExpectTree(const zt::TempDir& t, const std::string& base) {
  const std::string p = base.empty() ? "" : base + "/";
  EXPECT_EQ(t.Read(p + "docs/readme.txt"), "Read me.\n");
  EXPECT_EQ(t.Read(p + "docs/deep/notes.txt"), std::string(30000, 'n') + "end\n");
  EXPECT_EQ(t.Read(p + "top.bin"), std::string("\0\1\2\3\xff\xfe", 6));
  // The empty file is checked as a regular file as well as for empty content, so its presence is
  // asserted rather than only an empty read.
  EXPECT_TRUE(t.IsFile(p + "empty.txt"));
  EXPECT_EQ(t.Read(p + "empty.txt"), "");
}

class Extract : public ::testing::Test {
 protected:
  zt::TempDir t;
};

TEST_F(Extract, WriterArchiveWithAndWithoutDirectories) {
  std::string zip = t.Write("in/tree.zip", zt::BuildZip(Tree()));
  t.Mkdir("paths");
  // With -directories the stored paths are recreated below the working directory t/paths, which
  // ExpectTree then checks.
  auto r = RunOn(zip, {"-directories"}, t / "paths");
  EXPECT_EQ(r.status, 0) << Describe(r);
  ExpectTree(t, "paths");
  EXPECT_EQ(r.err, "");
  // Stdout names each entry as it is processed, so the listing must mention the nested path.
  EXPECT_TRUE(Contains(r.out, "docs/readme.txt")) << r.out;

  // Without the option the stored directories are dropped: bare names in the cwd.
  t.Mkdir("flat");
  r = RunOn(zip, {}, t / "flat");
  EXPECT_EQ(r.status, 0) << Describe(r);
  // Listing is one text of paths, so finding no "flat/docs" shows no directory was made at all
  // under flat.
  EXPECT_EQ(t.Listing().find("flat/docs"), std::string::npos) << t.Listing();
  EXPECT_EQ(t.Read("flat/readme.txt"), "Read me.\n");
  EXPECT_EQ(t.Read("flat/notes.txt"), std::string(30000, 'n') + "end\n");
  EXPECT_TRUE(t.IsFile("flat/empty.txt"));
}

TEST_F(Extract, InfoZipStoredArchive) {
  // Info-ZIP's zip is an optional host tool; without it the test is skipped rather than failed.
  if (!zt::HaveTool("zip")) GTEST_SKIP() << "no zip";
  t.Write("src/docs/readme.txt", "Read me.\n");
  t.Write("src/docs/deep/notes.txt", std::string(30000, 'n') + "end\n");
  t.Write("src/top.bin", std::string("\0\1\2\3\xff\xfe", 6));
  t.Write("src/empty.txt", "");
  // Run inside src so stored names are relative; -0 stores without compression, -r recurses, and
  // ../info.zip puts the archive at t/info.zip, next to src.
  ASSERT_EQ(zt::Sh("zip -q -0 -r ../info.zip .", t / "src").status, 0);
  t.Mkdir("out");
  auto r = RunOn(t / "info.zip", {"-directories"}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  ExpectTree(t, "out");
}

TEST_F(Extract, InfoZipDeflatedArchive) {
  if (!zt::HaveTool("zip")) GTEST_SKIP() << "no zip";
  std::string text;
  // Builds about 20000 varied numbers with a newline after every 13th item, e.g. i=0 gives "0\n",
  // i=1 gives "7919 ", i=2 gives 15838 % 10007 = "5831 "; the repeated digits let zip -9 truly
  // deflate the data.
  for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 10007) + (i % 13 ? " " : "\n");
  t.Write("src/text.txt", text);
  ASSERT_EQ(zt::Sh("zip -q -9 ../d.zip text.txt", t / "src").status, 0);
  t.Mkdir("out");
  auto r = RunOn(t / "d.zip", {}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(t.Read("out/text.txt"), text);
}

TEST_F(Extract, SelfExtractingFileRunFromElsewhere) {
  // The self-extracting file lives in t/bin while every run below uses t/work as its working
  // directory, so it must find its own archive data by its path, not the cwd.
  std::string sfx = e2e::MakeSfx(t, "bin/setup", Tree());
  t.Mkdir("work/existing");

  // From another directory, into the current one.
  auto r = RunSfx(sfx, {"-directories"}, t / "work");
  EXPECT_EQ(r.status, 0) << Describe(r);
  ExpectTree(t, "work");

  // Output directory arguments: relative with a trailing '/', absolute, an existing name.
  r = RunSfx(sfx, {"-dir", "out1/"}, t / "work");
  EXPECT_EQ(r.status, 0) << Describe(r);
  ExpectTree(t, "work/out1");
  // An absolute output directory ignores the working directory, so the tree lands in t/out2.
  r = RunSfx(sfx, {"-dir", t / "out2"}, t / "work");
  EXPECT_EQ(r.status, 0) << Describe(r);
  ExpectTree(t, "out2");
  // With -dir given no value, the bare name "existing" (a directory made above) serves as the
  // output directory, as the expected tree in work/existing shows.
  r = RunSfx(sfx, {"existing", "-dir"}, t / "work");
  EXPECT_EQ(r.status, 0) << Describe(r);
  ExpectTree(t, "work/existing");
}

TEST_F(Extract, SelfExtractingFileTestAndConsole) {
  std::string sfx = e2e::MakeSfx(t, "bin/setup", Tree());
  t.Mkdir("work");
  auto r = RunSfx(sfx, {"-test"}, t / "work");
  EXPECT_EQ(r.status, 0) << Describe(r);
  // Test mode writes nothing: the whole temp tree is still only the program and the empty work
  // directory.
  EXPECT_EQ(t.Listing(), "bin/\nbin/setup\nwork/\n");
  for (const char* name : {"docs/readme.txt", "docs/deep/notes.txt", "top.bin", "empty.txt"})
    EXPECT_TRUE(Contains(r.out, name)) << name << "\n" << r.out;
  EXPECT_EQ(r.err, "");

  // -console with the spec *.txt sends the selected contents to stdout instead of to files.
  r = RunSfx(sfx, {"-console", "*.txt"}, t / "work");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "Read me.\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, std::string(30000, 'n') + "end\n"));
  // top.bin does not match *.txt, so its binary tail must not appear in the console output.
  EXPECT_FALSE(Contains(r.out, std::string("\xff\xfe", 2)));
  EXPECT_EQ(t.Listing(), "bin/\nbin/setup\nwork/\n");
}

TEST_F(Extract, SelfExtractingFileFromMkvusfx) {
  E2E_REQUIRE_MKVUSFX();
  std::string zip = t.Write("tree.zip", zt::BuildZip(Tree()));
  // The first vector element is argv[0]; --stub gives the extractor program to prepend and -o the
  // output file, with the plain zip as the last argument.
  auto mk = zt::Run(e2e::kMkvusfx, {"mkvusfx", "--stub", e2e::kVusfx, "-o", t / "setup", zip}, t.path());
  ASSERT_EQ(mk.status, 0) << Describe(mk);
  t.Mkdir("out");
  auto r = RunSfx(t / "setup", {"-directories"}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  ExpectTree(t, "out");
}

TEST_F(Extract, CatOfProgramAndArchiveWithUnadjustedOffsets) {
  zt::Archive a = Tree();
  // With offsets left unadjusted, the archive's recorded offsets count from the start of the zip
  // data, not from the start of the file with the program prefix, as after a plain cat.
  a.adjustOffsets = false;
  a.prefix = zt::ReadFile(e2e::kVusfx);
  // Mode 0755 makes the joined file executable so it can be run directly.
  std::string sfx = t.Write("catted", zt::BuildZip(a), 0755);
  t.Mkdir("out");
  auto r = RunSfx(sfx, {"-directories"}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  ExpectTree(t, "out");

  if (zt::HaveTool("zip")) {
    t.Write("src/a.txt", "from info-zip\n");
    ASSERT_EQ(zt::Sh("zip -q -0 ../plain.zip a.txt", t / "src").status, 0);
    // The same unadjusted layout made by hand: cat joins program and Info-ZIP archive without
    // touching any offsets.
    ASSERT_EQ(zt::Sh("cat " + zt::ShQuote(e2e::kVusfx) + " plain.zip > sfx2 && chmod 755 sfx2", t.path()).status, 0);
    t.Mkdir("out2");
    r = RunSfx(t / "sfx2", {}, t / "out2");
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(t.Read("out2/a.txt"), "from info-zip\n");
    // zip -A adjusts the offsets to count the program: both layouts must work.
    ASSERT_EQ(zt::Sh("cp sfx2 sfx3 && zip -q -A sfx3", t.path()).status, 0);
    t.Mkdir("out3");
    r = RunSfx(t / "sfx3", {}, t / "out3");
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(t.Read("out3/a.txt"), "from info-zip\n");
  }
}

TEST_F(Extract, SelfExtractingFileFoundThroughPath) {
  std::string sfx = e2e::MakeSfx(t, "bin/my-setup", Tree());
  t.Mkdir("work");
  // The caller's PATH is kept after t/bin so ordinary lookups still work; "/usr/bin:/bin" stands
  // in only when PATH is unset.
  const char* oldPath = getenv("PATH");
  // argv[0] is only the bare name "my-setup", so the program must locate its own file by searching
  // PATH to reach the archive inside it.
  auto r = zt::Run(sfx, {"my-setup", "-directories"}, t / "work", 20000, "",
                   {"PATH=" + t / "bin" + ":" + (oldPath ? oldPath : "/usr/bin:/bin")});
  EXPECT_EQ(r.status, 0) << Describe(r);
  ExpectTree(t, "work");
}

TEST_F(Extract, WildcardArchiveNameProcessesEveryMatch) {
  for (int i = 1; i <= 3; ++i) {
    zt::Archive a;
    a.entries.push_back(zt::FileEntry("file" + std::to_string(i) + ".txt", "archive " + std::to_string(i) + "\n"));
    t.Write("zips/part" + std::to_string(i) + ".zip", zt::BuildZip(a));
  }
  // A non-matching file sits in the same directory, so the pattern must select only the three .zip
  // files.
  t.Write("zips/other.dat", "not an archive");
  t.Mkdir("out");
  // The pattern itself is passed as the archive name; every part archive's file is expected in
  // out, so each match is processed in turn.
  auto r = RunOn(t / "zips/*.zip", {}, t / "out");
  EXPECT_EQ(r.status, 0) << Describe(r);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(t.Read("out/file" + std::to_string(i) + ".txt"), "archive " + std::to_string(i) + "\n");
    EXPECT_TRUE(Contains(r.out, "part" + std::to_string(i) + ".zip")) << r.out;
  }

  // Relative to the working directory as well.
  t.Mkdir("out2/zips");
  // Hard links give the same three archives under out2/zips with new names p1..p3.zip, without
  // copying data.
  for (int i = 1; i <= 3; ++i)
    ASSERT_EQ(link((t / ("zips/part" + std::to_string(i) + ".zip")).c_str(),
                   (t / ("out2/zips/p" + std::to_string(i) + ".zip")).c_str()),
              0);
  r = RunOn("zips/*.zip", {"-test"}, t / "out2");
  EXPECT_EQ(r.status, 0) << Describe(r);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(Contains(r.out, "file" + std::to_string(i) + ".txt")) << r.out;
}

// Six entries, two of them under sub/, mixing .txt, .log and .bin so that wildcards, include and
// exclude each select a different subset.
zt::Archive Mixed() {
  zt::Archive a;
  for (const char* n : {"a.txt", "b.txt", "c.log", "d.bin", "sub/e.txt", "sub/f.bin"})
    a.entries.push_back(zt::FileEntry(n, std::string("contents of ") + n));
  return a;
}

struct SelectCase {
  std::string label;
  std::vector<std::string> args;  // "@" in an argument is replaced by the list file's path
  std::string list;               // contents of the list file, if any
  std::string expected;           // listing of the output directory
};

TEST_F(Extract, IncludeExcludeAndListFiles) {
  std::string zip = t.Write("m.zip", zt::BuildZip(Mixed()));
  // Expected listings are flat (e.txt, not sub/e.txt) because no case passes -directories.
  const std::vector<SelectCase> cases = {
      {"all", {}, "", "a.txt\nb.txt\nc.log\nd.bin\ne.txt\nf.bin\n"},
      {"spec", {"*.txt"}, "", "a.txt\nb.txt\ne.txt\n"},
      {"two specs", {"a.txt", "*.log"}, "", "a.txt\nc.log\n"},
      {"question mark", {"?.bin"}, "", "d.bin\n"},
      {"include", {"-include=*.bin"}, "", "d.bin\nf.bin\n"},
      {"exclude", {"-exclude=*.txt"}, "", "c.log\nd.bin\nf.bin\n"},
      {"include and exclude", {"-incl=*.txt", "-excl=b*"}, "", "a.txt\ne.txt\n"},
      {"list file", {"@LIST"}, "a.txt\nc.log\n", "a.txt\nc.log\n"},
      {"list stops at empty line", {"@LIST"}, "a.txt\n\nc.log\n", "a.txt\n"},
      {"include list", {"-include=@LIST"}, "d.bin\nsub/e.txt\n", "d.bin\ne.txt\n"},
      {"exclude list", {"-exclude=@LIST"}, "*.txt\n*.log\n", "d.bin\nf.bin\n"},
      {"options in list", {"@LIST"}, "  -exclude=*.bin\n", "a.txt\nb.txt\nc.log\ne.txt\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case writes its own list file l0.lst, l1.lst, and so on, even when its list is empty
    // and unused.
    std::string list = t.Write("l" + std::to_string(n++) + ".lst", c.list);
    std::vector<std::string> args;
    for (std::string a : c.args) {
      // Replaces the four letters after '@' with the list path and keeps the '@': "-include=@LIST"
      // becomes "-include=@" followed by the path to l9.lst; p + 1 skips the '@' and 4 is the
      // length of "LIST".
      if (auto p = a.find("@LIST"); p != std::string::npos) a.replace(p + 1, 4, list);
      args.push_back(a);
    }
    // A fresh output directory per case keeps one case's files out of the next case's listing.
    zt::TempDir out;
    auto r = RunOn(zip, args, out.path());
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(out.Listing(), c.expected) << Describe(r);
  }
}

TEST_F(Extract, FreshenAndUpdateCompareTimestamps) {
  // The entries carry a mid-2020 time; the disk files get one older, one newer and one equal time
  // to probe each side of the comparison.
  const uint32_t entryTime = zt::DosTime(2020, 6, 15, 12, 0, 0);
  const time_t older = e2e::DosToUnix(zt::DosTime(2019, 1, 1, 12, 0, 0));
  const time_t newer = e2e::DosToUnix(zt::DosTime(2021, 1, 1, 12, 0, 0));
  zt::Archive a;
  for (const char* n : {"old.txt", "new.txt", "same.txt", "absent.txt"}) {
    a.entries.push_back(zt::FileEntry(n, std::string("archived ") + n));
    a.entries.back().dosTimeDate = entryTime;
  }
  std::string zip = t.Write("f.zip", zt::BuildZip(a));

  // absent.txt is never written to disk, so it covers the case of an entry with no file present.
  auto prepare = [&](const zt::TempDir& d) {
    e2e::SetMtime(d.Write("old.txt", "disk"), older);
    e2e::SetMtime(d.Write("new.txt", "disk"), newer);
    e2e::SetMtime(d.Write("same.txt", "disk"), e2e::DosToUnix(entryTime));
  };

  {
    zt::TempDir d;
    prepare(d);
    auto r = RunOn(zip, {"-extract=freshen", "-overwrite=all", "-times=modify"}, d.path());
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(d.Read("old.txt"), "archived old.txt");
    // Both new.txt and same.txt keep their disk content, so only a disk file strictly older than
    // the entry is replaced.
    EXPECT_EQ(d.Read("new.txt"), "disk");
    EXPECT_EQ(d.Read("same.txt"), "disk");
    // Freshen only replaces files that already exist; it never creates new ones.
    EXPECT_FALSE(d.Exists("absent.txt"));
    // The entry's time is restored only when asked for (-times=modify).
    EXPECT_EQ(e2e::Mtime(d / "old.txt"), e2e::DosToUnix(entryTime));
  }
  {
    zt::TempDir d;
    prepare(d);
    // Abbreviated option and sub-option names are accepted; update replaces older files like
    // freshen but also creates absent.txt.
    auto r = RunOn(zip, {"-ext=upd", "-overwrite"}, d.path());
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(d.Read("old.txt"), "archived old.txt");
    EXPECT_EQ(d.Read("new.txt"), "disk");
    EXPECT_EQ(d.Read("same.txt"), "disk");
    EXPECT_EQ(d.Read("absent.txt"), "archived absent.txt");
  }
  {
    // Freshen with nothing on disk selects nothing at all: error 9.
    zt::TempDir d;
    auto r = RunOn(zip, {"-extract=freshen"}, d.path());
    EXPECT_EQ(r.status, 9) << Describe(r);
    EXPECT_EQ(r.err, "\n\nVUZIP: (E9) No file(s) found\n") << Describe(r);
    EXPECT_EQ(d.Listing(), "");
  }
  {
    // Overwrite never: existing files stay, the rest is extracted.
    zt::TempDir d;
    prepare(d);
    // A run with -overwrite=never extracts only absent.txt and leaves the three existing disk
    // files as they were.
    auto r = RunOn(zip, {"-overwrite=never"}, d.path());
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(d.Read("old.txt"), "disk");
    EXPECT_EQ(d.Read("absent.txt"), "archived absent.txt");
  }
}

// A dangling symbolic link names nothing: freshen passes over it as over a
// missing file, and the link stays as it was.
TEST_F(Extract, FreshenTakesADanglingLinkForAbsent) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("gone.txt", "archived"));
  a.entries.push_back(zt::FileEntry("here.txt", "archived"));
  // Only here.txt is given the 2020 time; gone.txt has no disk file to compare against.
  a.entries.back().dosTimeDate = zt::DosTime(2020, 6, 15, 12, 0, 0);
  std::string zip = t.Write("f.zip", zt::BuildZip(a));
  zt::TempDir d;
  // The link target "nowhere" does not exist, so the link is dangling.
  ASSERT_EQ(symlink("nowhere", (d / "gone.txt").c_str()), 0);
  e2e::SetMtime(d.Write("here.txt", "disk"), e2e::DosToUnix(zt::DosTime(2019, 1, 1, 12, 0, 0)));
  auto r = RunOn(zip, {"-extract=freshen", "-overwrite=all"}, d.path());
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(d.Read("here.txt"), "archived");
  // ReadLink still returns "nowhere": the link was neither replaced nor followed.
  EXPECT_EQ(d.ReadLink("gone.txt"), "nowhere");
  EXPECT_FALSE(Contains(r.out, "gone.txt")) << r.out;
}

// The archive search: a name that is a dangling link is a missing archive
// (error 12); in a wildcard search, one met after the first match is
// reported and passed over, and one met first ends the search as finding
// nothing, without a word more.
TEST_F(Extract, TheArchiveSearchTakesADanglingLinkForAbsent) {
  zt::TempDir d;
  // The only a.zip present is a dangling link to a file that does not exist.
  ASSERT_EQ(symlink("missing.zip", (d / "a.zip").c_str()), 0);
  auto r = zt::Run(e2e::kVusfx, {"a.zip"}, d.path());
  EXPECT_EQ(r.status, 12) << Describe(r);
  EXPECT_EQ(r.err, "\n\nVUZIP: (E12) Can't find .ZIP file: a.zip\n");

  zt::TempDir w;
  w.Write("x.zip", zt::BuildZip(Mixed()));
  ASSERT_EQ(symlink("missing.zip", (w / "y.zip").c_str()), 0);
  w.Mkdir("out");
  // Which outcome is expected depends on the order readdir gives; the scan stops at whichever of
  // y.zip and x.zip comes first.
  bool danglingFirst = false;
  {
    DIR* dir = opendir(w.path().c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir)) {
      if (std::string(e->d_name) == "y.zip") {
        danglingFirst = true;
        break;
      }
      if (std::string(e->d_name) == "x.zip") break;
    }
    closedir(dir);
  }
  r = zt::Run(e2e::kVusfx, {"*.zip", "-test"}, w.path());
  // If the dangling y.zip comes first, the whole search reports E12 with the pattern as the name
  // and no access error; otherwise x.zip is tested and y.zip is reported and passed over.
  if (danglingFirst) {
    EXPECT_EQ(r.status, 12) << Describe(r);
    EXPECT_EQ(r.err, "\n\nVUZIP: (E12) Can't find .ZIP file: *.zip\n");
    EXPECT_FALSE(Contains(r.out, "Failed to access")) << r.out;
  } else {
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "Testing files from: ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "VUZIP: Error! Failed to access: y.zip\n")) << r.out;
  }
}

TEST_F(Extract, NothingSelectedIsError9) {
  std::string zip = t.Write("m.zip", zt::BuildZip(Mixed()));
  t.Mkdir("out");
  auto r = RunOn(zip, {"nomatch*.xyz"}, t / "out");
  EXPECT_EQ(r.status, 9) << Describe(r);
  EXPECT_EQ(r.err, "\n\nVUZIP: (E9) No file(s) found\n") << Describe(r);

  // An empty archive (nothing but an end record) processes nothing either.
  std::string empty = t.Write("empty.zip", zt::BuildZip(zt::Archive{}));
  // 22 bytes is a lone ZIP end-of-central-directory record with no comment, so the archive truly
  // has no entries.
  ASSERT_EQ(zt::ReadFile(empty).size(), 22u);
  r = RunOn(empty, {}, t / "out");
  EXPECT_EQ(r.status, 9) << Describe(r);
  // Nothing was added under out; the listing still shows only the two archives and the empty
  // output directory.
  EXPECT_EQ(t.Listing(), "empty.zip\nm.zip\nout/\n");
}

TEST_F(Extract, CrcFailureWarnsAndKeepsGoing) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("bad.txt", "payload"));
  // XOR with 1 flips the lowest bit, so the recorded CRC is certain to differ from the real one.
  a.entries.back().crc = zt::Crc32("payload") ^ 1;
  a.entries.push_back(zt::FileEntry("good.txt", "fine"));
  std::string zip = t.Write("c.zip", zt::BuildZip(a));
  t.Mkdir("out");
  auto r = RunOn(zip, {}, t / "out");
  // Status 1 marks a warning: the run continues and good.txt is still extracted.
  EXPECT_EQ(r.status, 1) << Describe(r);
  // The warning has no text of its own and leaves its line open.
  EXPECT_EQ(r.err, "VUZIP: (W4) Warning! file fails CRC check ") << Describe(r);
  EXPECT_EQ(t.Read("out/good.txt"), "fine");
  EXPECT_EQ(t.Read("out/bad.txt"), "payload");  // kept on disk whatever the verdict

  // Test mode meets the same mismatch and reports the same warning and status.
  r = RunOn(zip, {"-test"}, t / "out");
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.err, "VUZIP: (W4) Warning! file fails CRC check ") << Describe(r);
}

TEST_F(Extract, TraversalNamesAreRefused) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("../evil1.txt", "x"));
  a.entries.push_back(zt::FileEntry("sub/../../evil2.txt", "x"));
  a.entries.push_back(zt::FileEntry("..", "x"));
  a.entries.push_back(zt::FileEntry(t / "evil3.txt", "x"));  // absolute, pointing outside
  // Backslash separators are a further traversal form; only the outcome, that nothing lands
  // outside jail/out, is checked for this one.
  a.entries.push_back(zt::FileEntry("sub/..\\..\\evil4.txt", "x"));
  a.entries.push_back(zt::FileEntry("safe.txt", "ok"));
  std::string zip = t.Write("trav.zip", zt::BuildZip(a));
  t.Mkdir("jail/out");
  auto r = RunOn(zip, {"-directories", "-overwrite=all"}, t / "jail/out");
  // A timeout is checked first so a hang is reported as such rather than as a wrong status.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << Describe(r);
  // Only the warnings for evil1 and evil3 are matched; the other refused names are covered by the
  // check that nothing named evil exists anywhere.
  EXPECT_TRUE(Contains(r.err, "VUZIP: (W2) Warning! illegal path or drive specified: ../evil1.txt")) << Describe(r);
  EXPECT_TRUE(Contains(r.err, "(W2) Warning! illegal path or drive specified: " + (t / "evil3.txt"))) << Describe(r);
  EXPECT_EQ(t.Read("jail/out/safe.txt"), "ok");
  // Nothing at all outside the output directory.
  EXPECT_EQ(t.Listing().find("evil"), std::string::npos) << t.Listing();
  EXPECT_FALSE(t.Exists("jail/evil1.txt"));
  EXPECT_FALSE(t.Exists("evil3.txt"));
}

TEST_F(Extract, SymlinkEntryCannotBeUsedToEscape) {
  zt::Archive a;
  // "up" points to the parent directory and "abs" to t/outside, both outside the output directory.
  a.entries.push_back(zt::SymlinkEntry("up", ".."));
  a.entries.push_back(zt::SymlinkEntry("abs", t / "outside"));
  a.entries.push_back(zt::FileEntry("up/evil1.txt", "x"));
  a.entries.push_back(zt::FileEntry("abs/evil2.txt", "x"));
  std::string zip = t.Write("link.zip", zt::BuildZip(a));
  t.Mkdir("outside");
  t.Mkdir("jail/out");
  auto r = RunOn(zip, {"-directories", "-overwrite=all"}, t / "jail/out");
  EXPECT_FALSE(r.timedOut) << Describe(r);
  // The links are made; nothing is created through them: one warning each.
  EXPECT_EQ(r.status, 1) << Describe(r);
  // Stderr holds exactly two warnings, one per file whose path goes through a link, and nothing
  // else.
  EXPECT_EQ(r.err,
            "VUZIP: (W1) Warning! can't create: up/evil1.txt\n"
            "VUZIP: (W1) Warning! can't create: abs/evil2.txt\n")
      << Describe(r);
  EXPECT_FALSE(t.Exists("jail/evil1.txt")) << Describe(r);
  EXPECT_FALSE(t.Exists("outside/evil2.txt")) << Describe(r);
}

}  // namespace

namespace {

TEST(ExtractEncrypted, PasswordOnTheCommandLine) {
  zt::TempDir t;
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("stored.txt", "secret stored\n"));
  // The third argument 8 is the ZIP method number for deflate.
  a.entries.push_back(zt::FileEntry("deflated.txt", std::string(5000, 'd'), 8));
  a.entries.push_back(zt::FileEntry("described.txt", "with a descriptor\n", 8));
  // With a data descriptor, the CRC and sizes follow the data instead of appearing in the local
  // header, a separate decryption path.
  a.entries.back().dataDescriptor = true;
  // Only the three entries present so far get the password; plain.txt is added after the loop and
  // stays unencrypted.
  for (auto& e : a.entries) e.password = "s3cret";
  a.entries.push_back(zt::FileEntry("plain.txt", "not secret\n"));
  std::string zip = t.Write("enc.zip", zt::BuildZip(a));

  {
    zt::TempDir out;
    auto r = e2e::RunOn(zip, {"-password=s3cret"}, out.path());
    EXPECT_EQ(r.status, 0) << e2e::Describe(r);
    EXPECT_EQ(out.Read("stored.txt"), "secret stored\n");
    EXPECT_EQ(out.Read("deflated.txt"), std::string(5000, 'd'));
    EXPECT_EQ(out.Read("described.txt"), "with a descriptor\n");
    EXPECT_EQ(out.Read("plain.txt"), "not secret\n");
  }
  {
    zt::TempDir out;
    auto r = e2e::RunOn(zip, {"-password=wrong"}, out.path());
    // A wrong password gives one W20 warning per encrypted entry, in archive order, and only
    // plain.txt is written.
    EXPECT_EQ(r.status, 1) << e2e::Describe(r);
    EXPECT_EQ(r.err,
              "VUZIP: (W20) Warning! Incorrect password for file: stored.txt\n"
              "VUZIP: (W20) Warning! Incorrect password for file: deflated.txt\n"
              "VUZIP: (W20) Warning! Incorrect password for file: described.txt\n")
        << e2e::Describe(r);
    EXPECT_EQ(out.Listing(), "plain.txt\n");
  }
  {
    // No password option: encrypted entries are skipped, not prompted for.
    zt::TempDir out;
    auto r = e2e::RunOn(zip, {}, out.path());
    // Not timing out shows the run never waited for a password on its input.
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << e2e::Describe(r);
    EXPECT_EQ(r.err,
              "VUZIP: (W13) Warning! Skipping encrypted file: stored.txt\n"
              "VUZIP: (W13) Warning! Skipping encrypted file: deflated.txt\n"
              "VUZIP: (W13) Warning! Skipping encrypted file: described.txt\n")
        << e2e::Describe(r);
    EXPECT_EQ(out.Listing(), "plain.txt\n");
  }
}

}  // namespace

namespace {

TEST(ExtractSilent, NothingOnStdoutWarningsStillOnStderr) {
  zt::TempDir t;
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("ok.txt", "fine\n"));
  a.entries.push_back(zt::FileEntry("bad.txt", "broken\n"));
  // CRC 1 is simply a value that does not match "broken\n".
  a.entries.back().crc = 1;
  std::string zip = t.Write("s.zip", zt::BuildZip(a));
  t.Mkdir("out");
  auto r = e2e::RunOn(zip, {"-silent"}, t / "out");
  EXPECT_EQ(r.status, 1) << e2e::Describe(r);
  // -silent suppresses stdout entirely, while the CRC warning is still written to stderr.
  EXPECT_EQ(r.out, "") << e2e::Describe(r);
  EXPECT_EQ(r.err, "VUZIP: (W4) Warning! file fails CRC check ") << e2e::Describe(r);
  EXPECT_EQ(t.Read("out/ok.txt"), "fine\n");
}

}  // namespace
