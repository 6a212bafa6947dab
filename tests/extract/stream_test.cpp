// The byte streams: a memory stream that records overflow instead of failing,
// and a file stream over the system layer's handles.
#include "extract/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "options/options.h"
#include "support/tempdir.h"
#include "system/sysfile.h"

namespace {

// A 10-byte buffer filled by a 10-byte write is not yet full. Only a write that finds no room sets
// IsStreamFull, and that write still returns 0 and reports its whole length in n while copying
// nothing. Callers therefore learn of the overflow from IsStreamFull, not from the return value.
TEST(StreamBuf, WriteUpToCapacityThenOverflowIsRecordedNotReported) {
  char mem[10] = {};
  StreamBuf s(mem, sizeof mem);
  // n starts at 99 so the check below proves that WriteStream sets the count instead of leaving
  // it.
  uint32_t n = 99;
  EXPECT_EQ(s.WriteStream("0123456789", 10, &n, 0), 0);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(s.StreamSize(), 10u);
  EXPECT_FALSE(s.IsStreamFull());
  EXPECT_EQ(std::string(mem, 10), "0123456789");

  n = 0;
  EXPECT_EQ(s.WriteStream("X", 1, &n, 0), 0);  // success, nothing copied
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(s.IsStreamFull());
  EXPECT_EQ(s.StreamSize(), 10u);
  EXPECT_EQ(std::string(mem, 10), "0123456789");
}

// Each read gives the lesser of what was asked and what is left. With 8 bytes, asking 5 gives 5
// and then asking 16 gives the last 3. Once nothing is left, the read returns 1.
TEST(StreamBuf, ReadStopsAtWhatIsLeftThenFails) {
  char mem[8];
  std::memcpy(mem, "abcdefgh", 8);
  StreamBuf s(mem, sizeof mem);
  char out[16] = {};
  uint32_t got = 0;
  EXPECT_EQ(s.ReadStream(out, 5, &got), 0);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(out, 5), "abcde");
  EXPECT_EQ(s.ReadStream(out, 16, &got), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(out, 3), "fgh");
  // got is preset to 77 so the check below shows that a failing read still sets the count, here to
  // 0.
  got = 77;
  EXPECT_EQ(s.ReadStream(out, 4, &got), 1);
  EXPECT_EQ(got, 0u);
}

// A zero-length write fails with 1 and sets n to 0. With a null buffer, write, read and rewind all
// return 1, and that failed write leaves n as it was.
TEST(StreamBuf, EdgeCasesOfEmptyAndMissingBuffers) {
  char mem[4] = {};
  StreamBuf s(mem, sizeof mem);
  uint32_t n = 5;
  EXPECT_EQ(s.WriteStream("", 0, &n, 0), 1);  // nothing to write
  EXPECT_EQ(n, 0u);

  StreamBuf none(nullptr, 4);
  n = 5;
  EXPECT_EQ(none.WriteStream("ab", 2, &n, 0), 1);
  EXPECT_EQ(n, 5u);  // untouched
  uint32_t got = 9;
  EXPECT_EQ(none.ReadStream(mem, 2, &got), 1);
  EXPECT_EQ(none.RewindStream(), 1);
}

// RewindStream reports success as 1, unlike the 0 of read and write. It moves only Cursor back to
// Start, so Used and Length keep the 3 bytes written.
TEST(StreamBuf, RewindMovesTheCursorOnlyAndDestructionFreesNothing) {
  char mem[6] = {};
  {
    StreamBuf s(mem, sizeof mem);
    uint32_t n;
    ASSERT_EQ(s.WriteStream("abc", 3, &n, 0), 0);
    EXPECT_EQ(s.RewindStream(), 1);
    EXPECT_EQ(s.Cursor, s.Start);
    EXPECT_EQ(s.Used, 3u);
    EXPECT_EQ(s.Length, 3u);
  }
  // mem is read after the StreamBuf's scope has ended, so its destructor must leave the caller's
  // memory alone.
  EXPECT_EQ(std::string(mem, 3), "abc");  // the buffer stays the caller's
}

// One 200000-byte call each way must carry every byte in order, whatever the stream does inside.
TEST(StreamBuf, LargeTransfersCrossThePieceSize) {
  std::string src(200000, '\0');
  // i*7 taken to a char cycles through all 256 byte values. A block moved by any distance that is
  // not a multiple of 256 would then compare unequal.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<char>(i * 7);
  std::string mem(src.size(), '\0');
  StreamBuf w(mem.data(), static_cast<uint32_t>(mem.size()));
  uint32_t n = 0;
  ASSERT_EQ(w.WriteStream(src.data(), static_cast<uint32_t>(src.size()), &n, 0), 0);
  EXPECT_EQ(mem, src);

  // A second stream over the same memory starts its cursor at the beginning, because w's cursor
  // now sits at the end.
  StreamBuf r(mem.data(), static_cast<uint32_t>(mem.size()));
  std::string back(src.size(), '\0');
  ASSERT_EQ(r.ReadStream(back.data(), static_cast<uint32_t>(back.size()), &n), 0);
  EXPECT_EQ(n, src.size());
  EXPECT_EQ(back, src);
}

// A path under directories that do not exist cannot be opened. The stream then stays closed, holds
// SYS_INVALID_HANDLE, and a read returns nonzero.
TEST(StreamFile, NameThatCannotBeOpenedIsNotOpen) {
  zt::TempDir dir;
  auto* s = new StreamFile(RunFindSettings(), dir.Path("missing/dir/file").c_str(), SYS_ACCESS_READ, 292,
                           SYS_CREATE_NONE, 128, nullptr);
  EXPECT_FALSE(s->IsStreamOpen());
  EXPECT_EQ(s->StreamHandle(), SYS_INVALID_HANDLE);
  uint32_t got = 3;
  char buf[4];
  EXPECT_NE(s->ReadStream(buf, sizeof buf, &got), 0);
  delete s;  // closes nothing
}

// The file holds 13 bytes. SeekStream returns the new offset, and a read that asks for 32 bytes at
// offset 7 returns 0 with the 6 bytes left.
TEST(StreamFile, ReadSeekAndSize) {
  zt::TempDir dir;
  std::string path = dir.Write("data.bin", "hello, stream");
  StreamFile s(RunFindSettings(), path.c_str(), SYS_ACCESS_READ, 292, SYS_CREATE_NONE, 128, nullptr);
  ASSERT_TRUE(s.IsStreamOpen());
  EXPECT_STREQ(s.Name, path.c_str());
  EXPECT_EQ(s.StreamSize(), 13u);
  EXPECT_EQ(s.SeekStream(0, SYS_FPOS_END), 13u);
  EXPECT_EQ(s.StreamOffset(), 13u);
  EXPECT_EQ(s.SeekStream(7, SYS_FPOS_BEGIN), 7u);
  char buf[32] = {};
  uint32_t got = 0;
  EXPECT_EQ(s.ReadStream(buf, sizeof buf, &got), 0);  // a short read at the end is no failure
  EXPECT_EQ(std::string(buf, got), "stream");
  EXPECT_EQ(s.StreamOffset(), 13u);
  // Rewind on a file stream also reports success as 1 and puts the offset back to 0.
  EXPECT_EQ(s.RewindStream(), 1);
  EXPECT_EQ(s.StreamOffset(), 0u);
  EXPECT_EQ(s.ReadStream(buf, 5, &got), 0);
  EXPECT_EQ(std::string(buf, got), "hello");
  s.CloseStream();
  EXPECT_FALSE(s.IsStreamOpen());
}

// SYS_CREATE_ALWAYS on an existing 26-byte file empties it before "new" is written. A second
// read-write open then cuts the file at offset 1.
TEST(StreamFile, WriteCreatesAndReplacesAndTruncates) {
  zt::TempDir dir;
  std::string path = dir.Write("out.txt", "old contents that are long");
  {
    StreamFile s(RunFindSettings(), path.c_str(), SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, 0x80, nullptr);
    ASSERT_TRUE(s.IsStreamOpen());
    uint32_t n = 0;
    EXPECT_EQ(s.WriteStream("new", 3, &n, 0), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(s.StreamOffset(), 3u);
    EXPECT_EQ(s.StreamSize(), 0u);  // as found right after the open
  }
  EXPECT_EQ(zt::ReadFile(path), "new");

  {
    StreamFile s(RunFindSettings(), path.c_str(), SYS_ACCESS_RDWR, 0, SYS_CREATE_NONE, 0x80, nullptr);
    ASSERT_TRUE(s.IsStreamOpen());
    s.SeekStream(1, SYS_FPOS_BEGIN);
    // TruncateStream ends the file at the current offset, so after the seek to 1 only "n" remains
    // of "new".
    s.TruncateStream(path.c_str());
  }
  EXPECT_EQ(zt::ReadFile(path), "n");
}

TEST(StreamFile, AnExistingLinkIsReplacedNotWrittenThrough) {
  zt::TempDir dir;
  std::string outside = dir.Write("outside.txt", "keep me");
  dir.Mkdir("out");
  // out/f is made a symbolic link to outside.txt before the stream opens that path for writing.
  ASSERT_EQ(symlink(outside.c_str(), dir.Path("out/f").c_str()), 0);
  {
    StreamFile s(RunFindSettings(), dir.Path("out/f").c_str(), SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, 0x80, nullptr);
    ASSERT_TRUE(s.IsStreamOpen());
    uint32_t n;
    EXPECT_EQ(s.WriteStream("x", 1, &n, 0), 0);
  }
  EXPECT_EQ(zt::ReadFile(outside), "keep me");
  EXPECT_FALSE(dir.IsSymlink("out/f"));
  EXPECT_EQ(dir.Read("out/f"), "x");
}

// A default-built StreamFile is given the special link and fifo handles by hand. Both count as
// open, and writes to them return 0 and report their full length.
TEST(StreamFile, DataForACreatedLinkIsDropped) {
  zt::TempDir dir;
  StreamFile s;
  s.Handle = SYS_LINK_HANDLE;  // what the open leaves for a link
  EXPECT_TRUE(s.IsStreamOpen());
  uint32_t n = 0;
  EXPECT_EQ(s.WriteStream("target", 6, &n, 0), 0);
  EXPECT_EQ(n, 6u);
  s.Handle = SYS_FIFO_HANDLE;
  EXPECT_TRUE(s.IsStreamOpen());
  EXPECT_EQ(s.WriteStream("data", 4, &n, 0), 0);
  s.CloseStream();
  EXPECT_FALSE(s.IsStreamOpen());
}

// A buffered stream serves what it has read ahead: bytes changed on disk
// behind it after the first read are not seen until the buffer is used up,
// while an unbuffered read would see them at once. Every one of several
// streams open at the same time is buffered, the fifth and sixth as well.
TEST(StreamFile, EveryOpenReaderHasItsOwnReadAhead) {
  // Six files of 4096 'a' bytes each. Every stream reads its first 10 bytes before anything
  // changes on disk.
  zt::TempDir tmp;
  const std::string before(4096, 'a');
  std::vector<std::unique_ptr<StreamFile>> streams;
  for (int i = 0; i < 6; ++i) {
    std::string path = tmp.Write("f" + std::to_string(i), before);
    streams.push_back(
        std::make_unique<StreamFile>(RunFindSettings(), path.c_str(), SYS_ACCESS_READ, 0, SYS_CREATE_NONE, 0, nullptr));
    ASSERT_TRUE(streams.back()->IsStreamOpen());
    char first[10];
    uint32_t got = 0;
    ASSERT_EQ(streams.back()->ReadStream(first, sizeof first, &got), 0);
    ASSERT_EQ(got, 10u);
  }
  for (int i = 0; i < 6; ++i) {
    // A separate descriptor changes each file behind its stream's back.
    int fd = open(tmp.Path("f" + std::to_string(i)).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The write covers bytes 10 to 19, exactly the range each stream's next 10-byte read will ask
    // for.
    ASSERT_EQ(pwrite(fd, "ZZZZZZZZZZ", 10, 10), 10);
    close(fd);
  }
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    char next[10];
    uint32_t got = 0;
    ASSERT_EQ(streams[i]->ReadStream(next, sizeof next, &got), 0);
    EXPECT_EQ(std::string(next, got), "aaaaaaaaaa");
    // The offset counts bytes handed out, 10 + 10 = 20, not how far the stream has read ahead.
    EXPECT_EQ(streams[i]->StreamOffset(), 20u);
  }
  // A seek back to the start then reads from the file again, the change
  // included: the buffer is dropped when the cursor leaves it.
  EXPECT_EQ(streams[4]->SeekStream(5000, SYS_FPOS_BEGIN), 5000u);
  // The earlier seek went to 5000, past the 4096-byte file, so the return to 0 reads the file
  // afresh. The 20 bytes then show the Z bytes written at offset 10.
  EXPECT_EQ(streams[4]->SeekStream(0, SYS_FPOS_BEGIN), 0u);
  char again[20];
  uint32_t got = 0;
  ASSERT_EQ(streams[4]->ReadStream(again, sizeof again, &got), 0);
  EXPECT_EQ(std::string(again, got), "aaaaaaaaaaZZZZZZZZZZ");
}

// Streams written to, and readers of pipes, read nothing ahead.
TEST(StreamFile, ReadAheadOnlyForRegularFilesOpenedToRead) {
  // Attach refuses the read end of a pipe, descriptor 0 and the invalid handle. It returns false
  // each time and leaves the read-ahead inactive.
  ReadAhead ra;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(ra.Attach(SysFdHandle(fds[0])));
  EXPECT_FALSE(ra.Active());
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(ra.Attach(SysFdHandle(0)));
  EXPECT_FALSE(ra.Attach(SYS_INVALID_HANDLE));

  zt::TempDir tmp;
  // A stream opened to write keeps Ahead inactive, while one opened to read an existing regular
  // file turns it on.
  StreamFile out(RunFindSettings(), tmp.Path("new").c_str(), SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, 0, nullptr);
  ASSERT_TRUE(out.IsStreamOpen());
  EXPECT_FALSE(out.Ahead.Active());
  StreamFile in(RunFindSettings(), tmp.Write("old", "x").c_str(), SYS_ACCESS_READ, 0, SYS_CREATE_NONE, 0, nullptr);
  ASSERT_TRUE(in.IsStreamOpen());
  EXPECT_TRUE(in.Ahead.Active());
}

}  // namespace
