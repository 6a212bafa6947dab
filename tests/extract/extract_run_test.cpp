// Per-entry extraction through the built program: version check, sizes,
// passwords, the commands, paths, and the verdicts of the failure table.
#include <sys/stat.h>

#include "extract/extract_fixture.h"
#include "support/banner.h"
#include "support/ordinary_user.h"

namespace {

using xt::Describe;
using xt::ExtractRun;
using xt::Has;

TEST_F(ExtractRun, Version25IsExtractedAndVersion26IsRefused) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("old.txt", "old enough\n"));
  a.entries.back().versionNeeded = 25;
  a.entries.push_back(zt::FileEntry("new.txt", "too new\n"));
  a.entries.back().versionNeeded = 26;
  zt::RunResult r = Run(a, {});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(dir.Read("out/old.txt"), "old enough\n");
  EXPECT_FALSE(dir.Exists("out/new.txt"));
  EXPECT_EQ(r.err, "VUZIP: (W3) Warning! requires VUZIP version 2.6 to extract: new.txt\n") << Describe(r);
}

TEST_F(ExtractRun, StoredSizesThatDisagreeCopyOnlyTheSmallerCount) {
  zt::Archive a;
  // The recorded size is smaller than the data: the rest is never written.
  a.entries.push_back(zt::FileEntry("short.txt", "0123456789"));
  a.entries.back().uncompressedSize = 4;
  a.entries.back().crc = zt::Crc32("0123");
  // The compressed size is smaller: only that much is read.
  a.entries.push_back(zt::FileEntry("cut.txt", "abcdefghij"));
  a.entries.back().compressedSize = 6;
  a.entries.back().crc = zt::Crc32("abcdef");
  a.entries.push_back(zt::FileEntry("after.txt", "after\n"));
  zt::RunResult r = Run(a, {});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(dir.Read("out/short.txt"), "0123");
  EXPECT_EQ(dir.Read("out/cut.txt"), "abcdef");
  EXPECT_EQ(dir.Read("out/after.txt"), "after\n");
  // One size warning for each, and no CRC warning: the CRC is compared over
  // the bytes copied.
  EXPECT_EQ(r.err,
            "VUZIP: (W5) Warning! Unexpected size in .ZIP file \n"
            "VUZIP: (W5) Warning! Unexpected size in .ZIP file \n")
      << Describe(r);
}

TEST_F(ExtractRun, DeflatedDataBeyondTheRecordedSizeIsNeverWritten) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += "line " + std::to_string(i) + "\n";
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("big.txt", data, 8));
  a.entries.back().uncompressedSize = 100;
  a.entries.back().crc = zt::Crc32(data.substr(0, 100));
  zt::RunResult r = Run(a, {});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(dir.Read("out/big.txt"), data.substr(0, 100));
}

TEST_F(ExtractRun, EncryptedEntriesNeedTheRightPassword) {
  auto secret = [](const std::string& name, uint16_t method) {
    zt::Entry e = zt::FileEntry(name, std::string(3000, 'q') + "secret data\n", method);
    e.password = "pw";
    return e;
  };
  zt::Archive a;
  a.entries.push_back(secret("stored.txt", 0));
  a.entries.push_back(secret("deflated.txt", 8));
  a.entries.push_back(zt::FileEntry("plain.txt", "plain\n"));

  {
    SCOPED_TRACE("no password option");
    zt::RunResult r = Run(a, {});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err,
              "VUZIP: (W13) Warning! Skipping encrypted file: stored.txt\n"
              "VUZIP: (W13) Warning! Skipping encrypted file: deflated.txt\n")
        << Describe(r);
    EXPECT_FALSE(dir.Exists("out/stored.txt"));
    EXPECT_FALSE(dir.Exists("out/deflated.txt"));
    EXPECT_EQ(dir.Read("out/plain.txt"), "plain\n");
  }
  zt::RemoveTree(dir.Path("out/plain.txt"));
  {
    SCOPED_TRACE("wrong password");
    zt::RunResult r = Run(a, {"-password=wrong"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err,
              "VUZIP: (W20) Warning! Incorrect password for file: stored.txt\n"
              "VUZIP: (W20) Warning! Incorrect password for file: deflated.txt\n")
        << Describe(r);
    EXPECT_FALSE(dir.Exists("out/stored.txt"));
    EXPECT_FALSE(dir.Exists("out/deflated.txt"));
    EXPECT_EQ(dir.Read("out/plain.txt"), "plain\n");
  }
  {
    SCOPED_TRACE("right password");
    zt::RunResult r = Run(a, {"-password=pw", "-overwrite=all"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(dir.Read("out/stored.txt"), std::string(3000, 'q') + "secret data\n");
    EXPECT_EQ(dir.Read("out/deflated.txt"), std::string(3000, 'q') + "secret data\n");
  }
}

TEST_F(ExtractRun, WithADataDescriptorTheCheckByteComesFromTheTime) {
  // Time and CRC disagree in their high bytes, so only the right source passes.
  const std::string data = "described later\n";
  uint32_t time = zt::DosTime(2021, 3, 4, 5, 6, 8);
  ASSERT_NE((time >> 8) & 0xFF, zt::Crc32(data) >> 24);
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("dd.txt", data, 8));
  a.entries.back().dosTimeDate = time;
  a.entries.back().dataDescriptor = true;
  a.entries.back().password = "pw";
  zt::RunResult r = Run(a, {"-password=pw"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(dir.Read("out/dd.txt"), data);

  // The same header check byte without the flag is taken as a wrong password.
  // Build the entry with the descriptor's check byte, then clear the flag in
  // both headers (flags at offset 6 of the local and 8 of the central record).
  zt::Archive c;
  c.entries.push_back(zt::FileEntry("nodd.txt", data, 8));
  c.entries.back().dosTimeDate = time;
  c.entries.back().password = "pw";
  c.entries.back().flags = 0x0008;
  std::string zip = zt::BuildZip(c);
  size_t central = zip.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  zip[6] = static_cast<char>(zip[6] & ~0x08);
  zip[central + 8] = static_cast<char>(zip[central + 8] & ~0x08);
  std::string path = dir.Write("zip/nodd.zip", zip);
  zt::RunResult r2 = zt::Run(xt::kVusfx, {path, "-password=pw"}, dir.Path("out"));
  // The only entry was refused: nothing done, error 9 after the warning.
  EXPECT_EQ(r2.status, 9) << Describe(r2);
  EXPECT_EQ(r2.err, "VUZIP: (W20) Warning! Incorrect password for file: nodd.txt\n\n\nVUZIP: (E9) No file(s) found\n")
      << Describe(r2);
  EXPECT_FALSE(dir.Exists("out/nodd.txt"));
}

TEST_F(ExtractRun, OverwriteNeverAnnouncesEachSkip) {
  dir.Write("out/keep.txt", "mine\n");
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("keep.txt", "theirs\n"));
  a.entries.push_back(zt::FileEntry("fresh.txt", "fresh\n"));
  zt::RunResult r = Run(a, {"-overwrite=never"});
  // No question was asked, so no warning: status 0.
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "") << Describe(r);
  EXPECT_EQ(r.out, zt::Banner() + "\nExtracting files from: " + dir.Path("zip/test.zip") +
                       "\n\nSkipping existing file: keep.txt\n   Extracting: fresh.txt  \n")
      << Describe(r);
  EXPECT_EQ(dir.Read("out/keep.txt"), "mine\n") << Describe(r);
  EXPECT_EQ(dir.Read("out/fresh.txt"), "fresh\n");

  r = Run(a, {"-overwrite=all"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "") << Describe(r);
  EXPECT_EQ(dir.Read("out/keep.txt"), "theirs\n") << Describe(r);
}

TEST_F(ExtractRun, DirectoriesOptionCreatesPathsAndWithoutItTheBareNameIsUsed) {
  zt::Archive a;
  a.entries.push_back(zt::DirEntry("top/"));
  a.entries.push_back(zt::DirEntry("top/empty/"));
  a.entries.push_back(zt::FileEntry("top/mid/leaf.txt", "leaf\n"));
  {
    zt::RunResult r = Run(a, {});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(OutListing(), "./leaf.txt\n");
    EXPECT_EQ(dir.Read("out/leaf.txt"), "leaf\n");
  }
  zt::RemoveTree(dir.Path("out/leaf.txt"));
  {
    zt::RunResult r = Run(a, {"-directories"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(OutListing(), "./top\n./top/empty\n./top/mid\n./top/mid/leaf.txt\n");
    EXPECT_EQ(dir.Read("out/top/mid/leaf.txt"), "leaf\n");
  }
  {
    // Into an output directory named on the command line, made as needed.
    zt::RunResult r =
        zt::Run(xt::kVusfx, {dir.Path("zip/test.zip"), "-directories", dir.Path("target/deep") + "/"}, dir.Path("out"));
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(dir.Read("target/deep/top/mid/leaf.txt"), "leaf\n");
    EXPECT_TRUE(dir.IsDir("target/deep/top/empty"));
  }
}

TEST_F(ExtractRun, ReadOnlyDirectoriesGetTheirModeAfterTheirContents) {
  // Run as somebody the directory modes bind: root writes into anything.
  std::string program = zt::ReachableCopy(dir, xt::kVusfx, "bin/vusfx");
  ASSERT_EQ(chmod(dir.Path("zip").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("out").c_str(), 0777), 0);
  zt::Archive a;
  a.entries.push_back(xt::UnixEntry("ro/", "", 040555, 0x10));
  a.entries.push_back(xt::UnixEntry("ro/inner/", "", 040500, 0x10));
  a.entries.push_back(xt::UnixEntry("ro/inner/kept.txt", "kept\n", 0100444));
  a.entries.push_back(xt::UnixEntry("ro/beside.txt", "beside\n", 0100644));
  std::string zip = Archive(a);
  zt::RunResult r = zt::RunAsOrdinaryUser(program, {zip, "-directories"}, dir.Path("out"));
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(dir.Mode("out/ro"), 0555u);
  EXPECT_EQ(dir.Mode("out/ro/inner"), 0500u);
  EXPECT_EQ(dir.Read("out/ro/inner/kept.txt"), "kept\n");
  EXPECT_EQ(dir.Read("out/ro/beside.txt"), "beside\n");
  // Let the work area be cleared whoever runs the test.
  chmod(dir.Path("out/ro").c_str(), 0755);
  chmod(dir.Path("out/ro/inner").c_str(), 0755);
}

// A directory entry where a file stands: no directory can be made, and the
// entry is reported and counted as the directories option has it; the file
// stays as it was. An entry with an empty name cannot be created.
TEST_F(ExtractRun, ADirectoryEntryWhereAFileStandsAndAnEmptyName) {
  dir.Write("out/top", "a plain file\n");
  ASSERT_EQ(chmod(dir.Path("out/top").c_str(), 0640), 0);
  zt::Archive a;
  a.entries.push_back(zt::DirEntry("top/", 0700));
  a.entries.back().externalAttr = (040700u << 16) | 0x10;
  zt::RunResult r = Run(a, {"-directories", "-overwrite=all"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "") << Describe(r);
  EXPECT_TRUE(Has(r.out, "   Extracting: top/  \n")) << r.out;
  EXPECT_EQ(dir.Read("out/top"), "a plain file\n");
  EXPECT_EQ(dir.Mode("out/top"), 0640u);

  zt::Archive b;
  b.entries.push_back(zt::FileEntry("", "no name\n"));
  b.entries.push_back(zt::FileEntry("fine.txt", "fine\n"));  // something done: no error 9
  for (const char* option : {"-directories", "-overwrite=all"}) {
    SCOPED_TRACE(option);
    r = Run(b, {option, "-overwrite=all"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err, "VUZIP: (W1) Warning! can't create: \n") << Describe(r);
    EXPECT_EQ(dir.Read("out/fine.txt"), "fine\n");
  }
}

TEST_F(ExtractRun, VolumeLabelEntriesAreSilent) {
  zt::Archive a;
  zt::Entry label = zt::FileEntry("MYDISK", "");
  label.versionMadeBy = 0x0014;  // DOS
  label.externalAttr = 0x08;
  a.entries.push_back(label);
  a.entries.push_back(zt::FileEntry("real.txt", "real\n"));
  zt::RunResult r = Run(a, {});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(OutListing(), "./real.txt\n");
  EXPECT_FALSE(Has(r.out + r.err, "MYDISK")) << Describe(r);
}

TEST_F(ExtractRun, TestCommandCreatesNothingAndReportsOk) {
  zt::Archive a;
  a.entries.push_back(zt::DirEntry("d/"));
  a.entries.push_back(zt::FileEntry("d/a.txt", "aaa\n", 8));
  a.entries.push_back(zt::FileEntry("empty.txt", ""));
  zt::RunResult r = Run(a, {"-test"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(OutListing(), "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, zt::Banner() + "\nTesting files from: " + dir.Path("zip/test.zip") +
                       "\n\n"
                       "      Testing: d/             OK\n"
                       "      Testing: d/a.txt        OK\n"
                       "      Testing: empty.txt      OK\n")
      << Describe(r);
}

TEST_F(ExtractRun, ConsoleShowsTheContentEvenWhenSilent) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("show.txt", "first line\nno newline at the end", 8));
  for (const char* silent : {"", "-silent"}) {
    SCOPED_TRACE(silent);
    std::vector<std::string> args{"-console"};
    if (*silent) args.push_back(silent);
    zt::RunResult r = Run(a, args);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "") << Describe(r);
    if (*silent) {
      EXPECT_EQ(r.out, "first line\nno newline at the end") << Describe(r);
    } else {
      const std::string tail = "\n\n    Inflating: show.txt  to console:\nfirst line\nno newline at the end\n";
      ASSERT_GE(r.out.size(), tail.size()) << Describe(r);
      EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << Describe(r);
    }
    EXPECT_EQ(OutListing(), "");
  }
}

TEST_F(ExtractRun, CrcFailureWarnsAndKeepsTheOutput) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("bad.txt", "contents\n"));
  a.entries.back().crc = 0x12345678;
  a.entries.push_back(zt::FileEntry("fine.txt", "fine\n"));  // something done: no error 9
  zt::RunResult r = Run(a, {});
  EXPECT_EQ(r.status, 1) << Describe(r);
  // The warning has no text of its own and leaves its line open.
  EXPECT_EQ(r.err, "VUZIP: (W4) Warning! file fails CRC check ") << Describe(r);
  EXPECT_EQ(dir.Read("out/bad.txt"), "contents\n");
}

TEST_F(ExtractRun, UnsupportedMethodsWarnAndLeaveAnEmptyFile) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("shrunk.txt", "whatever"));
  a.entries.back().method = 1;
  a.entries.push_back(zt::FileEntry("next.txt", "next\n"));
  zt::RunResult r = Run(a, {});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.err, "VUZIP: (W18) Warning! Unknown compression method for file: shrunk.txt\n") << Describe(r);
  EXPECT_EQ(dir.Read("out/shrunk.txt"), "");
  EXPECT_EQ(dir.Read("out/next.txt"), "next\n");
}

TEST_F(ExtractRun, InflateFailureKeepsThePartialOutputWithoutCrcVerdict) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("broken.txt", "will not inflate"));
  a.entries.back().method = 8;
  a.entries.back().rawCompressed = std::string("\x07\xff\xff\xff", 4);  // block type 3
  a.entries.push_back(zt::FileEntry("fine.txt", "fine\n"));             // something done: no error 9
  zt::RunResult r = Run(a, {});
  EXPECT_EQ(r.status, 1) << Describe(r);
  // Block type 3 is reserved: that warning and no other (no CRC verdict).
  EXPECT_EQ(r.err, "VUZIP: (W11) Warning! Deflated file has bad compression block type\n") << Describe(r);
  EXPECT_TRUE(dir.Exists("out/broken.txt"));
}

// After a decode failure the decoder's warning ends the line on the screen:
// standard output gets no line end of its own, and no verdict.
TEST_F(ExtractRun, DecodeFailureAddsNoLineEndToStandardOutput) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("broken.txt", "will not inflate"));
  a.entries.back().method = 8;
  a.entries.back().rawCompressed = std::string("\x07\xff\xff\xff", 4);  // block type 3
  a.entries.push_back(zt::FileEntry("shrunk.txt", "whatever"));
  a.entries.back().method = 1;
  a.entries.push_back(zt::FileEntry("fine.txt", "fine\n"));
  for (const char* command : {"-test", "-extract"}) {
    SCOPED_TRACE(command);
    zt::RunResult r = Run(a, {command, "-overwrite"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    const bool test = std::string(command) == "-test";
    // 80 columns: the third progress text wraps, as the first two never ended
    // their line on standard output.
    const std::string expected =
        test ? "\n      Testing: broken.txt           Testing: shrunk.txt           Testing: fine.\ntxt       OK\n"
             : "\n    Inflating: broken.txt    Unshrinking: shrunk.txt     Extracting: fine.txt  \n";
    const size_t at = r.out.find("test.zip\n");
    ASSERT_NE(at, std::string::npos) << Describe(r);
    EXPECT_EQ(r.out.substr(at + 9), expected) << Describe(r);
    EXPECT_EQ(r.err,
              "VUZIP: (W11) Warning! Deflated file has bad compression block type\n"
              "VUZIP: (W18) Warning! Unknown compression method for file: shrunk.txt\n")
        << Describe(r);
  }
}

TEST_F(ExtractRun, StoredFilesAreCopiedAcrossManyBlocks) {
  std::string data;
  for (int i = 0; i < 40000; ++i) data += static_cast<char>((i * 131) & 0xFF);
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("blob.bin", data));
  a.entries.push_back(zt::FileEntry("blob8.bin", data + data, 8));
  zt::RunResult r = Run(a, {});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(dir.Read("out/blob.bin"), data);
  EXPECT_EQ(dir.Read("out/blob8.bin"), data + data);
}

}  // namespace

namespace {

TEST_F(ExtractRun, TextEntriesHaveTheirLineEndsTranslated) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "row " + std::to_string(i) + "\n";  // crosses decoder windows
  std::string bigDos;
  for (char c : big) bigDos += c == '\n' ? std::string("\r\n") : std::string(1, c);
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("text.txt", "one\ntwo\n"));
  a.entries.back().internalAttr = 1;  // a text file
  a.entries.push_back(zt::FileEntry("big.txt", big, 8));
  a.entries.back().internalAttr = 1;
  a.entries.push_back(zt::FileEntry("binary.bin", "one\ntwo\n"));
  {
    zt::RunResult r = Run(a, {"-translate=dos"});
    EXPECT_EQ(r.status, 0) << "the CRC is taken over the stored bytes\n" << Describe(r);
    EXPECT_EQ(dir.Read("out/text.txt"), "one\r\ntwo\r\n");
    EXPECT_EQ(dir.Read("out/big.txt"), bigDos);
    EXPECT_EQ(dir.Read("out/binary.bin"), "one\ntwo\n");
  }
  {
    zt::RunResult r = Run(a, {"-console", "-translate=mac", "-include=text.txt"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Has(r.out, "one\rtwo\r")) << Describe(r);
  }
}

// Stored data reaches the translation in 10240-byte pieces and nothing is
// carried from one piece to the next: a CR LF split by a piece edge is two
// line ends.
TEST_F(ExtractRun, StoredTextIsTranslatedPieceByPiece) {
  std::string text(10239, 'x');
  text += "\r\nend\r\n";
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("split.txt", text));
  a.entries.back().internalAttr = 1;
  zt::RunResult r = Run(a, {"-translate=unix"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(dir.Read("out/split.txt"), std::string(10239, 'x') + "\n\nend\n");
}

TEST_F(ExtractRun, AShortWriteEndsTheRunAndRemovesThePartialFile) {
  if (!zt::HaveTool("bash")) GTEST_SKIP() << "bash is needed to limit the file size";
  std::string zip = Archive([] {
    zt::Archive a;
    a.entries.push_back(zt::FileEntry("big.bin", std::string(100000, 'b')));
    a.entries.push_back(zt::FileEntry("later.txt", "later\n"));
    return a;
  }());
  // Files may grow to 4 KB; the signal is ignored, so the write comes up
  // short. bash, for exec -a: argv[0] names the archive.
  zt::RunResult r = zt::Sh("bash -c " + zt::ShQuote("trap '' XFSZ; ulimit -f 4; exec -a " + zt::ShQuote(zip) + " " +
                                                    zt::ShQuote(xt::kVusfx) + " </dev/null"),
                           dir.Path("out"));
  EXPECT_EQ(r.status, 11) << Describe(r);
  EXPECT_EQ(r.err, "\n\nVUZIP: (E11) Disk full, file: big.bin\n") << Describe(r);
  const std::string tail = "\n\n   Extracting: big.bin  ";
  ASSERT_GE(r.out.size(), tail.size()) << Describe(r);
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << Describe(r);
  EXPECT_FALSE(dir.Exists("out/big.bin"));
  EXPECT_FALSE(dir.Exists("out/later.txt"));
}

}  // namespace
