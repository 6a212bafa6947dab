// Read-ahead for a file read only: the archive is read as a header of a few
// dozen bytes, a seek past a name, an extra field and the data, and one
// read(2) then serves many of those. Every transfer is a pread(2) at the
// caller's cursor, so a seek costs no system call at all; the descriptor's
// own position is never used. The positions reported are those of the
// caller's cursor, never the buffer's.
//
// The owner (the stream the archive is read through) keeps one of these per
// open handle, so any number of handles are buffered at once.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include "system/sysfile.h"

class ReadAhead {
 public:
  ReadAhead() = default;
  ~ReadAhead() { Detach(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Takes the buffer (once, here: reads allocate nothing) when `h` is a
  // regular file other than a standard handle. False leaves the handle to be
  // read unbuffered: pipes and devices cannot be read by position, and the
  // standard handles are never closed, so a buffer could outlive their file.
  bool Attach(SYS_HANDLE h);
  // Gives the buffer back; the caller closes the handle itself.
  void Detach();
  bool Active() const { return data_ != nullptr; }

  // The contracts of sysReadFile and sysFileSeek: a short read at the end of
  // the file is a success, and a move in front of the file is refused with
  // the cursor left where it was.
  int Read(char* dst, uint32_t want, uint32_t* got);
  int Seek(uint32_t offset, uint32_t* newPos, uint32_t MoveType);
  // The same with 64-bit positions (sysFileSeek64's contract).
  int Seek64(int64_t offset, uint64_t* newPos, uint32_t MoveType);

 private:
  int fd_ = -1;
  off_t base_ = 0;    // file position of data_[0]
  uint32_t cur_ = 0;  // the cursor: base_ + cur_ is the position reported
  uint32_t end_ = 0;  // bytes valid in data_
  uint8_t* data_ = nullptr;
};
