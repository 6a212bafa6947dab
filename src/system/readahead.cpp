// Read-ahead for a file read only; see readahead.h.
#include "system/readahead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kSourceName = "readahead.cpp";  // the file named in assertion reports

constexpr uint32_t kReadAheadSize = 65536;
// A request with this much left after the buffered bytes is read straight
// into the caller's memory: the decoder asks for nearly 60 KB at a time, and
// copying all of it once more would buy nothing.
constexpr uint32_t kDirectRead = 32768;

// pread(2) until `len` bytes or the end of the file; -1 on an error.
ssize_t ReadAt(int fd, uint8_t* dst, size_t len, off_t pos) {
  size_t done = 0;
  while (done < len) {
    ssize_t r = pread(fd, dst + done, len - done, pos + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

bool ReadAhead::Attach(SYS_HANDLE h) {
  Detach();
  if (!SysIsRealHandle(h)) return false;
  const int fd = SysHandleFd(h);
  struct stat st;
  if (fd <= 2 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  data_ = static_cast<uint8_t*>(malloc(kReadAheadSize));
  if (data_ == nullptr) return false;
  fd_ = fd;
  base_ = 0;
  cur_ = end_ = 0;
  return true;
}

void ReadAhead::Detach() {
  free(data_);
  data_ = nullptr;
  fd_ = -1;
  base_ = 0;
  cur_ = end_ = 0;
}

int ReadAhead::Read(char* dst, uint32_t want, uint32_t* got) {
  SYS_ASSERT(dst != nullptr);
  SYS_ASSERT(got != nullptr);
  uint32_t done = 0;
  for (;;) {
    uint32_t take = end_ - cur_;
    if (take > want - done) take = want - done;
    if (take != 0) {
      memcpy(dst + done, data_ + cur_, take);
      cur_ += take;
      done += take;
    }
    if (done == want) break;
    // The buffer is used up: start a new one at the cursor.
    base_ += cur_;
    cur_ = end_ = 0;
    uint32_t rest = want - done;
    if (rest >= kDirectRead) {
      ssize_t r = ReadAt(fd_, reinterpret_cast<uint8_t*>(dst + done), rest, base_);
      if (r < 0) break;
      done += static_cast<uint32_t>(r);
      base_ += r;
      *got = done;
      return 0;
    }
    ssize_t r = ReadAt(fd_, data_, kReadAheadSize, base_);
    if (r < 0) break;
    if (r == 0) {
      *got = done;
      return 0;
    }
    end_ = static_cast<uint32_t>(r);
  }
  *got = done;
  return done == want ? 0 : 1;
}

int ReadAhead::Seek(uint32_t offset, uint32_t* newPos, uint32_t MoveType) {
  const int64_t off = MoveType == SYS_FPOS_BEGIN ? int64_t{offset} : int64_t{static_cast<int32_t>(offset)};
  uint64_t pos = 0;
  const int r = Seek64(off, newPos != nullptr ? &pos : nullptr, MoveType);
  if (r == 0) *newPos = static_cast<uint32_t>(pos);
  return r;
}

int ReadAhead::Seek64(int64_t offset, uint64_t* newPos, uint32_t MoveType) {
  SYS_ASSERT(MoveType <= SYS_FPOS_END);
  off_t target;
  if (MoveType == SYS_FPOS_BEGIN) {
    target = static_cast<off_t>(offset);
  } else if (MoveType == SYS_FPOS_CURRENT) {
    target = base_ + cur_ + offset;
  } else {
    struct stat st;
    if (fstat(fd_, &st) != 0) return 1;
    target = st.st_size + offset;
  }
  if (target < 0) {
    errno = EINVAL;  // as lseek(2) refuses it; the cursor stays
    return 1;
  }
  if (target >= base_ && target <= base_ + static_cast<off_t>(end_)) {
    cur_ = static_cast<uint32_t>(target - base_);
  } else {
    base_ = target;
    cur_ = end_ = 0;
  }
  if (newPos == nullptr) return 1;
  *newPos = static_cast<uint64_t>(target);
  return 0;
}
