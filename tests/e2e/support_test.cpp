// The fixture makers themselves: archives from zt::BuildZip must be accepted
// by independent readers (Info-ZIP unzip, Python's zipfile), or every other
// end-to-end verdict would be worthless.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/runner.h"
#include "support/zipwriter.h"

namespace {

using zt::Archive;
using zt::Entry;

// The lookup is cached in a function-local static, so the search for python3 runs once per
// process; without it, tests still check with unzip and skip only their Python part.
bool HavePython() {
  static const bool have = zt::HaveTool("python3");
  return have;
}

// Python's reading of an archive: "name|size|crc|contents-hex" per entry, after
// checking every CRC (testzip) with the given password.
std::string PythonRead(const std::string& zip, const std::string& password = "") {
  // An empty password argument is falsy in the script, so it reads without a password; testzip
  // returns the first member whose CRC fails, printed as "BAD name", and each entry then gives one
  // '|'-joined line.
  std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "pwd = sys.argv[2].encode() if len(sys.argv) > 2 and sys.argv[2] else None\n"
      "if pwd: z.setpassword(pwd)\n"
      "bad = z.testzip()\n"
      "print('BAD', bad) if bad else None\n"
      "for i in z.infolist():\n"
      "    print(i.filename, i.file_size, '%08x' % i.CRC, z.read(i).hex(), sep='|')\n";
  zt::TempDir t;
  t.Write("read.py", script);
  // The password is always passed as a fourth argument, even when empty; a failing script is
  // recorded as a test failure but its output is still returned.
  auto r = zt::Run("/usr/bin/env", {"env", "python3", t / "read.py", zip, password});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Lower-case, two digits per byte, high nibble first (bytes 0x00 0x1f give "001f"), which matches
// Python's bytes.hex() so the two outputs can be compared.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string o;
  for (unsigned char c : s) {
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o;
}

// The tests index entries[2] (deflated text) and entries[5] (the descriptor entry), so the order
// of the six pushes must be kept.
Archive Mixed() {
  Archive a;
  a.entries.push_back(zt::DirEntry("dir"));
  a.entries.push_back(zt::FileEntry("dir/stored.txt", "hello, stored\n"));
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + " of deflated text\n";
  a.entries.push_back(zt::FileEntry("dir/deflated.txt", big, 8));
  a.entries.push_back(zt::FileEntry("empty", ""));
  a.entries.push_back(zt::SymlinkEntry("link", "dir/stored.txt"));
  // The explicit length 10 keeps the leading NUL bytes: four control bytes plus "binary".
  Entry dd = zt::FileEntry("descriptor.bin", std::string("\0\1\2\3binary", 10), 8);
  dd.dataDescriptor = true;
  a.entries.push_back(dd);
  // Set through back() because dd was copied into the vector; changing dd itself here would not
  // reach the archive.
  a.entries.back().localExtra = zt::UnixExtra(0x5855, 1600000000, 1600000000, 1000, 1000);
  a.comment = "archive comment";
  return a;
}

TEST(ZipWriter, KnownValues) {
  // 0xCBF43926 is the standard CRC-32 check value for "123456789", and the CRC of nothing is 0.
  EXPECT_EQ(zt::Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(zt::Crc32(""), 0u);
  EXPECT_EQ(zt::DosTime(2020, 6, 15, 12, 30, 0), zt::kDefaultDosTime);
  std::string text(100000, 'x');
  std::string packed = zt::Deflate(text, 9);
  EXPECT_LT(packed.size(), 1000u);
  EXPECT_EQ(zt::Inflate(packed), text);
  // Little-endian: tag 0x000D, then data size 14 (two 32-bit times, two 16-bit ids, the 2 bytes
  // "ab"), for 4 + 14 = 18 bytes.
  EXPECT_EQ(zt::UnixExtra(0x000D, 1, 2, 3, 4, "ab"),
            std::string("\x0d\x00\x0e\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x04\x00"
                        "ab",
                        18));
}

TEST(ZipWriter, ByteLayoutOfASingleStoredEntry) {
  Archive a;
  a.entries.push_back(zt::FileEntry("a", "xyz"));
  std::string z = zt::BuildZip(a);
  // local 30+1+3, central 46+1, end 22
  ASSERT_EQ(z.size(), 34u + 47u + 22u);
  EXPECT_EQ(z.substr(0, 4), "PK\3\4");
  EXPECT_EQ(z.substr(34, 4), "PK\1\2");
  EXPECT_EQ(z.substr(81, 4), "PK\5\6");
  // In the end record, offset 16 holds where the central directory starts and offset 12 holds its
  // size.
  EXPECT_EQ(z.substr(81 + 16, 4), zt::Le32(34));  // central offset
  EXPECT_EQ(z.substr(81 + 12, 4), zt::Le32(47));  // central size

  a.prefix = "STUB";
  // A 4-byte prefix moves everything by 4: with offsets adjusted the stored central offset is 34 +
  // 4 = 38, otherwise it stays 34; omitting the end record leaves 4 + 81 bytes.
  EXPECT_EQ(zt::BuildZip(a).substr(4 + 81 + 16, 4), zt::Le32(38));
  a.adjustOffsets = false;
  EXPECT_EQ(zt::BuildZip(a).substr(4 + 81 + 16, 4), zt::Le32(34));
  a.omitEnd = true;
  EXPECT_EQ(zt::BuildZip(a).size(), 4u + 81u);
}

TEST(ZipWriter, UnzipAndPythonAcceptPlainArchives) {
  if (!zt::HaveTool("unzip")) GTEST_SKIP() << "no unzip";
  zt::TempDir t;
  Archive a = Mixed();
  std::string path = t.Write("m.zip", zt::BuildZip(a));
  auto r = zt::Sh("unzip -t " + zt::ShQuote(path));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No errors detected"), std::string::npos) << r.out;

  r = zt::Sh("unzip -q -d out " + zt::ShQuote(path), t.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(t.Read("out/dir/deflated.txt"), a.entries[2].data);
  EXPECT_EQ(t.Read("out/dir/stored.txt"), "hello, stored\n");
  EXPECT_TRUE(t.IsSymlink("out/link"));
  EXPECT_EQ(t.ReadLink("out/link"), "dir/stored.txt");

  if (HavePython()) {
    std::string py = PythonRead(path);
    EXPECT_EQ(py.find("BAD"), std::string::npos) << py;
    // Name plus size checks each entry's length, including 0 for the directory and the empty file.
    for (const Entry& e : a.entries)
      EXPECT_NE(py.find(e.name + "|" + std::to_string(e.data.size()) + "|"), std::string::npos) << py;
    // The binary entry is compared in hex; the leading '|' and trailing newline make it match the
    // whole contents field.
    EXPECT_NE(py.find("|" + Hex(a.entries[5].data) + "\n"), std::string::npos) << py;
  }
}

TEST(ZipWriter, UnzipAndPythonAcceptEncryptedEntries) {
  if (!zt::HaveTool("unzip")) GTEST_SKIP() << "no unzip";
  zt::TempDir t;
  Archive a;
  // Four entries, stored and deflated, each with and without a data descriptor: m0, m0d, m8, m8d.
  for (uint16_t method : {0, 8})
    for (bool descriptor : {false, true}) {
      Entry e = zt::FileEntry("m" + std::to_string(method) + (descriptor ? "d" : ""),
                              std::string(3000, 'q') + "secret contents", method);
      e.password = "s3cret";
      e.dataDescriptor = descriptor;
      a.entries.push_back(e);
    }
  std::string path = t.Write("e.zip", zt::BuildZip(a));
  auto r = zt::Sh("unzip -P s3cret -t " + zt::ShQuote(path));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No errors detected"), std::string::npos) << r.out;
  r = zt::Sh("unzip -P wrong -t " + zt::ShQuote(path));
  EXPECT_NE(r.status, 0) << r.out;

  if (HavePython()) {
    std::string py = PythonRead(path, "s3cret");
    EXPECT_EQ(py.find("BAD"), std::string::npos) << py;
    // 3000 'q' bytes plus the 15 of "secret contents" give 3015.
    EXPECT_NE(py.find("m8d|3015|"), std::string::npos) << py;
  }
}

TEST(ZipWriter, PrefixedArchiveIsReadable) {
  if (!zt::HaveTool("unzip")) GTEST_SKIP() << "no unzip";
  zt::TempDir t;
  Archive a = Mixed();
  // 4096 bytes before the archive, in the place a stub would occupy.
  a.prefix = std::string(4096, '\x7f');
  auto r = zt::Sh("unzip -t " + zt::ShQuote(t.Write("p.zip", zt::BuildZip(a))));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(ZipWriter, BrokenOnPurposeIsRejected) {
  if (!zt::HaveTool("unzip")) GTEST_SKIP() << "no unzip";
  zt::TempDir t;
  Archive a;
  a.entries.push_back(zt::FileEntry("f", "data"));
  a.entries.back().crc = 0x12345678;
  auto r = zt::Sh("unzip -t " + zt::ShQuote(t.Write("crc.zip", zt::BuildZip(a))));
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("bad CRC"), std::string::npos) << r.out;

  // reset() restores the computed CRC, so the bad local signature is the only fault.
  a.entries.back().crc.reset();
  a.entries.back().localSignature = 0x01020304;
  r = zt::Sh("unzip -t " + zt::ShQuote(t.Write("sig.zip", zt::BuildZip(a))));
  EXPECT_NE(r.status, 0) << r.out;
}

TEST(Runner, ArgvCwdStdinAndEnvironment) {
  zt::TempDir t;
  // argv[0] is shown as $0; the run checks cwd, stdin, separate stderr, the added variable and
  // exit code 7.
  auto r = zt::Run("/bin/sh", {"custom-name", "-c", "echo \"$0\"; pwd; cat; echo err >&2; echo $ZT_X; exit 7"},
                   t.path(), 20000, "from stdin\n", {"ZT_X=set"});
  EXPECT_EQ(r.status, 7);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "custom-name\n" + t.path() + "\nfrom stdin\nset\n");
  EXPECT_EQ(r.err, "err\n");

  // With no input given, cat sees end of input at once.
  r = zt::Run("/bin/sh", {"sh", "-c", "cat; echo done"});  // /dev/null on stdin
  EXPECT_EQ(r.out, "done\n");

  r = zt::Run("/bin/sh", {"sh", "-c", "(exec 3</dev/tty) 2>/dev/null && echo tty || echo notty"});
  EXPECT_EQ(r.out, "notty\n");
}

TEST(Runner, TimeoutKillsAndSignalsAreReported) {
  // The run is cut after 300 ms and reported as killed by SIGKILL, with the output written before
  // that kept.
  auto r = zt::Run("/bin/sh", {"sh", "-c", "echo before; sleep 30 & sleep 30"}, "", 300);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(r.out, "before\n");

  r = zt::Run("/bin/sh", {"sh", "-c", "kill -TERM $$"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 128 + SIGTERM);

  // A program that cannot be started gives 127, as a shell does.
  r = zt::Run("/nonexistent/program", {"x"});
  EXPECT_EQ(r.status, 127);
}

TEST(Runner, LargeOutputDoesNotDeadlock) {
  // 3 MB on each stream, beyond what a pipe buffer normally holds, so both must be drained while
  // the child runs or it would block.
  auto r = zt::Sh("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 3000000u);
}

TEST(TempDir, RemovesReadOnlyTrees) {
  std::string kept;
  {
    zt::TempDir t;
    kept = t.path();
    t.Write("a/b/c.txt", "x", 0400);
    t.Mkdir("ro/sub");
    // Read-only directories (0500) and a file (0400) must still be removable, and the link to
    // /etc/passwd must be removed, not followed.
    ASSERT_EQ(zt::Sh("chmod 0500 ro/sub ro && ln -s /etc/passwd lnk", t.path()).status, 0);
    EXPECT_TRUE(t.IsSymlink("lnk"));
    EXPECT_EQ(t.Mode("a/b/c.txt"), 0400u);
    EXPECT_EQ(t.Listing(), "a/\na/b/\na/b/c.txt\nlnk\nro/\nro/sub/\n");
  }
  struct stat st;
  // Once the TempDir is destroyed its path is gone, while /etc/passwd remains, so removal did not
  // follow the link.
  EXPECT_NE(lstat(kept.c_str(), &st), 0);
  EXPECT_EQ(access("/etc/passwd", F_OK), 0);
}

}  // namespace
