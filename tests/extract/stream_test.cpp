// The byte streams: a memory stream that records overflow instead of failing,
// and a file stream over the system layer's handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "extract/stream.h"
#include "support/tempdir.h"
#include "system/sysfile.h"

namespace {

TEST(StreamBuf, WriteUpToCapacityThenOverflowIsRecordedNotReported) {
  char mem[10] = {};
  StreamBuf s(mem, sizeof mem);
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
  got = 77;
  EXPECT_EQ(s.ReadStream(out, 4, &got), 1);
  EXPECT_EQ(got, 0u);
}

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
  EXPECT_EQ(std::string(mem, 3), "abc");  // the buffer stays the caller's
}

TEST(StreamBuf, LargeTransfersCrossThePieceSize) {
  std::string src(200000, '\0');
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<char>(i * 7);
  std::string mem(src.size(), '\0');
  StreamBuf w(mem.data(), static_cast<uint32_t>(mem.size()));
  uint32_t n = 0;
  ASSERT_EQ(w.WriteStream(src.data(), static_cast<uint32_t>(src.size()), &n, 0), 0);
  EXPECT_EQ(mem, src);

  StreamBuf r(mem.data(), static_cast<uint32_t>(mem.size()));
  std::string back(src.size(), '\0');
  ASSERT_EQ(r.ReadStream(back.data(), static_cast<uint32_t>(back.size()), &n), 0);
  EXPECT_EQ(n, src.size());
  EXPECT_EQ(back, src);
}

TEST(StreamFile, NameThatCannotBeOpenedIsNotOpen) {
  zt::TempDir dir;
  auto* s = new StreamFile(dir.Path("missing/dir/file").c_str(), SYS_ACCESS_READ, 292, SYS_CREATE_NONE, 128,
                           nullptr);
  EXPECT_FALSE(s->IsStreamOpen());
  EXPECT_EQ(s->StreamHandle(), SYS_INVALID_HANDLE);
  uint32_t got = 3;
  char buf[4];
  EXPECT_NE(s->ReadStream(buf, sizeof buf, &got), 0);
  delete s;  // closes nothing
}

TEST(StreamFile, ReadSeekAndSize) {
  zt::TempDir dir;
  std::string path = dir.Write("data.bin", "hello, stream");
  StreamFile s(path.c_str(), SYS_ACCESS_READ, 292, SYS_CREATE_NONE, 128, nullptr);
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
  EXPECT_EQ(s.RewindStream(), 1);
  EXPECT_EQ(s.StreamOffset(), 0u);
  EXPECT_EQ(s.ReadStream(buf, 5, &got), 0);
  EXPECT_EQ(std::string(buf, got), "hello");
  s.CloseStream();
  EXPECT_FALSE(s.IsStreamOpen());
}

TEST(StreamFile, WriteCreatesAndReplacesAndTruncates) {
  zt::TempDir dir;
  std::string path = dir.Write("out.txt", "old contents that are long");
  {
    StreamFile s(path.c_str(), SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, 0x80, nullptr);
    ASSERT_TRUE(s.IsStreamOpen());
    uint32_t n = 0;
    EXPECT_EQ(s.WriteStream("new", 3, &n, 0), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(s.StreamOffset(), 3u);
    EXPECT_EQ(s.StreamSize(), 0u);  // as found right after the open
  }
  EXPECT_EQ(zt::ReadFile(path), "new");

  {
    StreamFile s(path.c_str(), SYS_ACCESS_RDWR, 0, SYS_CREATE_NONE, 0x80, nullptr);
    ASSERT_TRUE(s.IsStreamOpen());
    s.SeekStream(1, SYS_FPOS_BEGIN);
    s.TruncateStream(path.c_str());
  }
  EXPECT_EQ(zt::ReadFile(path), "n");
}

TEST(StreamFile, AnExistingLinkIsReplacedNotWrittenThrough) {
  zt::TempDir dir;
  std::string outside = dir.Write("outside.txt", "keep me");
  dir.Mkdir("out");
  ASSERT_EQ(symlink(outside.c_str(), dir.Path("out/f").c_str()), 0);
  {
    StreamFile s(dir.Path("out/f").c_str(), SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, 0x80, nullptr);
    ASSERT_TRUE(s.IsStreamOpen());
    uint32_t n;
    EXPECT_EQ(s.WriteStream("x", 1, &n, 0), 0);
  }
  EXPECT_EQ(zt::ReadFile(outside), "keep me");
  EXPECT_FALSE(dir.IsSymlink("out/f"));
  EXPECT_EQ(dir.Read("out/f"), "x");
}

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

}  // namespace
