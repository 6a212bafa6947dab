// Byte streams through which the archive is read and entries are written.
// Status values: 0 success, 1 failure or short transfer, 3 device error.
#pragma once
#include <cstdint>

#include "system/readahead.h"
#include "system/sysfile.h"
#include "system/sysfind.h"

class VuStream {
 public:
  virtual ~VuStream() = default;
  virtual int ReadStream(void*, uint32_t, uint32_t*) { return 1; }
  virtual int WriteStream(const void*, uint32_t, uint32_t*, int) { return 1; }
  virtual int IsStreamOpen() { return 0; }
  virtual int IsStreamFull() { return 0; }
  virtual uint32_t StreamSize() { return 0; }
  // The new position; `offset` is a position from SYS_FPOS_BEGIN (archives
  // may pass 4 GiB) and a signed move otherwise.
  virtual uint64_t SeekStream(uint64_t, uint32_t) { return 0; }
  virtual int RewindStream() { return 0; }
  virtual void TruncateStream(const char*) {}
  virtual void CloseStream() {}
  uint64_t StreamOffset() const { return Offset; }

  uint64_t Offset = 0;
  char Name[_MAX_PATH] = {};
};

class StreamFile : public VuStream {
 public:
  StreamFile() = default;
  // `how` says how the file is described (FindData) and, with `ext`, what of
  // its metadata is restored as it is created.
  StreamFile(const FindSettings& how, const char* name, uint32_t access, uint32_t fallbackMode, uint32_t creation,
             uint32_t attributes, tExtdAttr* ext);
  // Creates or opens `leaf` in the directory `dirFd`; `name` is the whole
  // path, for what is shown and looked up by name later.
  StreamFile(const FindSettings& how, int dirFd, const char* leaf, const char* name, uint32_t access,
             uint32_t fallbackMode, uint32_t creation, uint32_t attributes, tExtdAttr* ext);
  ~StreamFile() override;
  int ReadStream(void* buf, uint32_t len, uint32_t* got) override;
  int WriteStream(const void* buf, uint32_t len, uint32_t* written, int flag) override;
  int IsStreamOpen() override;
  uint32_t StreamSize() override;
  uint64_t SeekStream(uint64_t offset, uint32_t origin) override;
  int RewindStream() override;
  void TruncateStream(const char* name) override;
  void CloseStream() override;
  SYS_HANDLE StreamHandle() const { return Handle; }

  SYS_HANDLE Handle = SYS_INVALID_HANDLE;
  SYS_FIND_DATA FindData{};
  // The file a creation made (both 0 otherwise): who it is, whatever its name
  // may be by now.
  uint64_t Device = 0;
  uint64_t Inode = 0;
  // A file opened only for reading (the archive) is read through its own
  // buffer, taken at the open and given back at the close.
  ReadAhead Ahead;
};

// A stream over a caller's memory. Kept because the design calls for it; the
// extractor itself always reads the archive file and writes files.
class StreamBuf : public VuStream {
 public:
  StreamBuf(void* buf, uint32_t size);
  ~StreamBuf() override;
  int ReadStream(void* buf, uint32_t len, uint32_t* got) override;
  int WriteStream(const void* buf, uint32_t len, uint32_t* written, int flag) override;
  int IsStreamFull() override { return Full; }
  uint32_t StreamSize() override { return Length; }
  int RewindStream() override;

  uint8_t* Base = nullptr;
  uint8_t* Start = nullptr;
  uint8_t* Cursor = nullptr;
  uint32_t Capacity = 0;
  uint32_t Used = 0;
  uint32_t Length = 0;
  int Full = 0;
};
