// Reading the input archive where it lies and writing the result in order,
// through fixed buffers: the builder's memory does not grow with the size of
// the archive's data.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mkvusfx {

// A read or write of the files themselves failed; the text is the system's
// reason (strerror) or a short description.
class IoFailure : public std::runtime_error {
 public:
  IoFailure(bool writing, const std::string& why) : std::runtime_error(why), writing_(writing) {}
  bool Writing() const { return writing_; }

 private:
  bool writing_;
};

// The input archive, read by position.
class InputFile {
 public:
  InputFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t Size() const { return size_; }
  // Exactly `len` bytes at `pos`; IoFailure when the file ends first.
  void ReadAt(uint64_t pos, void* buf, size_t len) const;
  std::string ReadAt(uint64_t pos, size_t len) const;
  int Fd() const { return fd_; }

 private:
  int fd_;
  uint64_t size_;
};

// The result, written front to back. Small pieces are gathered; data are
// copied through one buffer of fixed size.
class OutputFile {
 public:
  explicit OutputFile(int fd);
  uint64_t Position() const { return position_; }
  void Append(const std::string& bytes);
  void Append(const char* bytes, size_t len);
  // Copies `len` bytes of the input from `pos`.
  void Copy(const InputFile& in, uint64_t pos, uint64_t len);
  void Flush();

 private:
  void WriteAll(const char* bytes, size_t len);
  int fd_;
  uint64_t position_ = 0;
  std::string pending_;
  std::vector<char> buffer_;
};

// Has `fill` write `output` into a new temporary file beside it, created
// exclusively (mkstemp: never through a name someone planted there), gives it
// `mode` and renames it into place, so a failure never leaves a partial
// OUTPUT behind. False with `why` set on failure.
bool WriteAtomicallyWith(const std::string& output, mode_t mode, std::string& why,
                         const std::function<bool(int)>& fill);

}  // namespace mkvusfx
