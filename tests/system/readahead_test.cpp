// Read-ahead over a read-only handle: whatever mix of small reads, large
// reads and seeks a caller makes, the bytes and the positions are those of
// the file, as they are for a handle read unbuffered.
#include "system/readahead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "support/tempdir.h"
#include "system/sysfile.h"

namespace {

std::string Pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Applies one step to the handle and to a model cursor over `data`.
struct Walker {
  ReadAhead& ra;
  const std::string& data;
  int64_t pos = 0;

  void Read(uint32_t len) {
    std::string buf(len, '\0');
    uint32_t got = 12345;
    ASSERT_EQ(ra.Read(buf.data(), len, &got), 0) << "at " << pos << " len " << len;
    size_t start = pos < static_cast<int64_t>(data.size()) ? static_cast<size_t>(pos) : data.size();
    std::string want = data.substr(start, len);
    ASSERT_EQ(got, want.size()) << "at " << pos << " len " << len;
    ASSERT_EQ(buf.substr(0, got), want) << "at " << pos << " len " << len;
    pos += got;
  }
  void Seek(int64_t to, uint32_t how) {
    uint32_t arg = static_cast<uint32_t>(how == SYS_FPOS_BEGIN     ? to
                                         : how == SYS_FPOS_CURRENT ? to - pos
                                                                   : to - static_cast<int64_t>(data.size()));
    uint32_t now = 7;
    ASSERT_EQ(ra.Seek(arg, &now, how), 0);
    ASSERT_EQ(now, static_cast<uint32_t>(to));
    pos = to;
  }
};

TEST(ReadAhead, MixedReadsAndSeeksMatchTheFile) {
  zt::TempDir tmp;
  const std::string data = Pattern(700001, 1);
  std::string path = tmp.Write("big", data);
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    SYS_HANDLE h = CreateFile(path.c_str(), SYS_ACCESS_READ, 0444, SYS_CREATE_NONE, 0);
    ASSERT_TRUE(SysIsRealHandle(h));
    ReadAhead ra;
    ASSERT_TRUE(ra.Attach(h));
    Walker w{ra, data};
    std::mt19937 rng(seed);
    for (int step = 0; step < 400; ++step) {
      switch (rng() % 8) {
        case 0:  // a local header
          w.Read(30);
          break;
        case 1:  // the decoder's refill, around and across the read-ahead size
          w.Read(61440 - rng() % 64);
          break;
        case 2:
          w.Read(1 + rng() % 100000);
          break;
        case 3:  // past a name: usually inside what is buffered
          w.Seek(w.pos + rng() % 300, rng() % 2 ? SYS_FPOS_BEGIN : SYS_FPOS_CURRENT);
          break;
        case 4:  // backwards, a little or a lot
          w.Seek(w.pos - static_cast<int64_t>(rng() % 70000 % (w.pos + 1)), SYS_FPOS_CURRENT);
          break;
        case 5:
          w.Seek(rng() % (data.size() + 100), SYS_FPOS_BEGIN);
          break;
        case 6:
          w.Seek(static_cast<int64_t>(data.size()) - rng() % 2000, SYS_FPOS_END);
          break;
        default:
          w.Read(1 + rng() % 40);
          break;
      }
      if (::testing::Test::HasFatalFailure()) break;
    }
    sysCloseFile(h);
  }
}

TEST(ReadAhead, EndOfFileFailedSeeksAndTwoHandles) {
  zt::TempDir tmp;
  const std::string a = Pattern(100000, 2), b = Pattern(5000, 3);
  SYS_HANDLE ha = CreateFile(tmp.Write("a", a).c_str(), SYS_ACCESS_READ, 0444, SYS_CREATE_NONE, 0);
  SYS_HANDLE hb = CreateFile(tmp.Write("b", b).c_str(), SYS_ACCESS_READ, 0444, SYS_CREATE_NONE, 0);
  ASSERT_TRUE(SysIsRealHandle(ha));
  ASSERT_TRUE(SysIsRealHandle(hb));
  ReadAhead ra, rb;
  ASSERT_TRUE(ra.Attach(ha));
  ASSERT_TRUE(rb.Attach(hb));
  Walker wa{ra, a}, wb{rb, b};
  wa.Read(10);
  wb.Read(4000);
  wa.Read(10);
  wb.Read(4000);  // short at the end of the file: a success
  wb.Read(10);    // nothing left: still a success, no bytes
  wa.Seek(99990, SYS_FPOS_BEGIN);
  wa.Read(100);

  // A move in front of the file is refused and the cursor stays.
  uint32_t now = 5;
  EXPECT_EQ(ra.Seek(static_cast<uint32_t>(-200000), &now, SYS_FPOS_CURRENT), 1);
  EXPECT_EQ(now, 5u);
  wa.Read(1);
  // Without a place for the position the move is made but reported as 1.
  EXPECT_EQ(ra.Seek(42, nullptr, SYS_FPOS_BEGIN), 1);
  wa.pos = 42;
  wa.Read(50);
  // Past the end: allowed, and reads give nothing.
  wa.Seek(200000, SYS_FPOS_BEGIN);
  wa.Read(70000);
  ra.Detach();
  rb.Detach();
  sysCloseFile(ha);
  sysCloseFile(hb);

  // One object serves handle after handle: each attach starts afresh.
  ReadAhead again;
  for (int i = 0; i < 10; ++i) {
    SYS_HANDLE h = CreateFile(tmp.Path("a").c_str(), SYS_ACCESS_READ, 0444, SYS_CREATE_NONE, 0);
    ASSERT_TRUE(SysIsRealHandle(h));
    ASSERT_TRUE(again.Attach(h));
    Walker w{again, a};
    w.Seek(1000 * i, SYS_FPOS_BEGIN);
    w.Read(33000);
    sysCloseFile(h);
  }
}

}  // namespace
