#include "extract/stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "system/sysfile.h"
#include "system/sysfind.h"

namespace {
// Memory is moved in pieces no larger than this.
constexpr uint32_t COPY_PIECE = 65520;

void CopyName(char* dst, const char* src) {
  size_t n = src ? std::strlen(src) : 0;
  if (n >= _MAX_PATH) n = _MAX_PATH - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}
}  // namespace

// ---- StreamFile ----

StreamFile::StreamFile(const FindSettings& how, const char* name, uint32_t access, uint32_t fallbackMode,
                       uint32_t creation, uint32_t attributes, tExtdAttr* ext)
    : StreamFile(how, AT_FDCWD, name, name, access, fallbackMode, creation, attributes, ext) {}

StreamFile::StreamFile(const FindSettings& how, int dirFd, const char* leaf, const char* name, uint32_t access,
                       uint32_t fallbackMode, uint32_t creation, uint32_t attributes, tExtdAttr* ext) {
  Offset = 0;
  CopyName(Name, name);
  struct stat st;
  bool described = false;  // st already holds the new file, as its creation left it
  Handle = sysOpenFileAt(how.Policy, dirFd, leaf, access, fallbackMode, creation, attributes, ext, &st, &described);
  if (Handle == SYS_INVALID_HANDLE) return;
  if (creation == SYS_CREATE_NONE && access == SYS_ACCESS_READ) Ahead.Attach(Handle);
  // A file made here (O_EXCL, never through a link) is the very thing its
  // name denotes: its descriptor answers without another path lookup.
  if (creation != SYS_CREATE_NONE && SysIsRealHandle(Handle) && (described || fstat(SysHandleFd(Handle), &st) == 0)) {
    Device = st.st_dev;
    Inode = st.st_ino;
    if (SetFileDataFromStat(how, Name, &st, &FindData) != SYS_FIND_FOUND) FindData = SYS_FIND_DATA{};
    return;
  }
  // A single-name lookup: a name that happens to hold '*' is still this
  // one file, not a pattern over its directory.
  if (SetFileData(how, Name, &FindData) != SYS_FIND_FOUND) FindData = SYS_FIND_DATA{};
}

StreamFile::~StreamFile() { CloseStream(); }

void StreamFile::CloseStream() {
  Ahead.Detach();
  if (Handle != SYS_INVALID_HANDLE && sysCloseFile(Handle) == 0) Handle = SYS_INVALID_HANDLE;
}

int StreamFile::IsStreamOpen() { return Handle != SYS_INVALID_HANDLE; }

int StreamFile::ReadStream(void* buf, uint32_t len, uint32_t* got) {
  *got = 0;
  if (!SysIsRealHandle(Handle)) return 1;
  if (len == 0) return 0;
  int r = Ahead.Active() ? Ahead.Read(static_cast<char*>(buf), len, got)
                         : sysReadFile(Handle, static_cast<char*>(buf), len, got);
  Offset += *got;
  return r;
}

int StreamFile::WriteStream(const void* buf, uint32_t len, uint32_t* written, int) {
  // A created link or pipe has no stream behind it: what such an entry
  // carries is dropped (writing to the pipe would wait for a reader).
  if (!SysIsRealHandle(Handle)) {
    *written = Handle == SYS_INVALID_HANDLE ? 0 : len;
    return Handle == SYS_INVALID_HANDLE ? 3 : 0;
  }
  *written = 0;
  if (len == 0) return 0;
  int r = sysWriteFile(Handle, static_cast<const char*>(buf), len, written);
  Offset += *written;
  if (r == 3) return 3;
  return *written != len ? 1 : 0;
}

uint32_t StreamFile::StreamSize() { return FindData.FileSize; }

uint64_t StreamFile::SeekStream(uint64_t offset, uint32_t origin) {
  if (Ahead.Active())
    Ahead.Seek64(static_cast<int64_t>(offset), &Offset, origin);
  else if (SysIsRealHandle(Handle))
    sysFileSeek64(Handle, static_cast<int64_t>(offset), &Offset, origin);
  return Offset;
}

int StreamFile::RewindStream() {
  SeekStream(0, SYS_FPOS_BEGIN);
  Offset = 0;
  return 1;
}

void StreamFile::TruncateStream(const char* name) {
  if (SysIsRealHandle(Handle)) sysSetEndOfFile(Handle, name);
}

// ---- StreamBuf ----

StreamBuf::StreamBuf(void* buf, uint32_t size) {
  Base = Start = Cursor = static_cast<uint8_t*>(buf);
  Capacity = size;
  Used = Length = 0;
  Full = 0;
}

StreamBuf::~StreamBuf() { Base = Start = Cursor = nullptr; }

int StreamBuf::ReadStream(void* buf, uint32_t len, uint32_t* got) {
  if (Base == nullptr) return 1;
  uint32_t room = Capacity > Used ? Capacity - Used : 0;
  uint32_t n = len < room ? len : room;
  *got = n;
  if (n == 0) return 1;
  uint8_t* dst = static_cast<uint8_t*>(buf);
  while (n > 0) {
    uint32_t piece = n < COPY_PIECE ? n : COPY_PIECE;
    std::memcpy(dst, Cursor, piece);
    dst += piece;
    n -= piece;
    Used += piece;
    Cursor = Base + Used;
  }
  return 0;
}

int StreamBuf::WriteStream(const void* buf, uint32_t len, uint32_t* written, int) {
  uint32_t room = Capacity > Used ? Capacity - Used : 0;
  if (room < len) {
    // Overflow is kept for the owner to ask about, not reported per write.
    Full = 1;
    *written = len;
    return 0;
  }
  if (Base == nullptr) return 1;
  if (len == 0) {
    *written = 0;
    return 1;
  }
  const uint8_t* src = static_cast<const uint8_t*>(buf);
  uint32_t n = len;
  while (n > 0) {
    uint32_t piece = n < COPY_PIECE ? n : COPY_PIECE;
    std::memcpy(Cursor, src, piece);
    src += piece;
    n -= piece;
    Used += piece;
    Length += piece;
    Cursor = Base + Length;
  }
  *written = len;
  return 0;
}

int StreamBuf::RewindStream() {
  if (Base) Cursor = Start;
  return 1;
}
