/*
 * Reads the input archive by absolute position with pread and writes the result strictly front to
 * back. Small appends gather in a pending buffer that is flushed once 64 KiB are waiting. Copy
 * flushes first, then streams an input range through one reusable 1 MiB buffer. position_ counts
 * every byte appended or copied, including bytes still pending. WriteAtomicallyWith wraps a fill
 * callback with creating a temporary file, setting its mode, fsync, close and rename, and unlinks
 * the temporary file on any failure.
 */
#include "fileio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mkvusfx {
namespace {

constexpr size_t kCopyBuffer = 1 << 20;
constexpr size_t kGather = 64 * 1024;  // small pieces written once this much is pending

}  // namespace

void InputFile::ReadAt(uint64_t pos, void* buf, size_t len) const {
  // The test is written as size_ - pos < len so pos + len cannot overflow: size 100, pos 90, len
  // 20 gives 10 < 20 and throws before any read.
  if (pos > size_ || size_ - pos < len) throw IoFailure(false, "it ends before the bytes its records point at");
  char* out = static_cast<char*>(buf);
  size_t done = 0;
  while (done < len) {
    // pread reads at an absolute offset and may return less than asked for; the loop continues
    // from where it stopped and retries on EINTR.
    ssize_t n = pread(fd_, out + done, len - done, static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IoFailure(false, std::strerror(errno));
    if (n == 0) throw IoFailure(false, "it shrank while being read");
    done += static_cast<size_t>(n);
  }
}

std::string InputFile::ReadAt(uint64_t pos, size_t len) const {
  std::string bytes(len, '\0');
  ReadAt(pos, bytes.data(), len);
  return bytes;
}

OutputFile::OutputFile(int fd) : fd_(fd) {}

void OutputFile::WriteAll(const char* bytes, size_t len) {
  while (len != 0) {
    ssize_t n = write(fd_, bytes, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IoFailure(true, std::strerror(errno));
    if (n == 0) throw IoFailure(true, "nothing written");
    bytes += n;
    len -= static_cast<size_t>(n);
  }
}

void OutputFile::Append(const char* bytes, size_t len) {
  pending_.append(bytes, len);
  // position_ is advanced here, before any flush, so Position() already counts bytes that are
  // still pending.
  position_ += len;
  if (pending_.size() >= kGather) Flush();
}

void OutputFile::Append(const std::string& bytes) { Append(bytes.data(), bytes.size()); }

void OutputFile::Flush() {
  WriteAll(pending_.data(), pending_.size());
  pending_.clear();
}

void OutputFile::Copy(const InputFile& in, uint64_t pos, uint64_t len) {
  // Pending bytes go out first; otherwise the copied range would land in front of them in the
  // file.
  Flush();
  if (buffer_.empty()) buffer_.resize(kCopyBuffer);
  while (len != 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(len, buffer_.size()));
    in.ReadAt(pos, buffer_.data(), piece);
    WriteAll(buffer_.data(), piece);
    pos += piece;
    len -= piece;
    position_ += piece;
  }
}

namespace {

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool WriteAtomicallyWith(const std::string& output, mode_t mode, std::string& why,
                         const std::function<bool(int)>& fill) {
  std::string temp = Folder(output) + "/." + LastName(output) + ".mkvusfx-XXXXXX";
  // mkstemp replaces the XXXXXX in place, which is why it gets the string's writable buffer and
  // why temp then names the real file.
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    why = "cannot create a temporary file in " + Folder(output) + ": " + std::strerror(errno);
    return false;
  }
  bool ok = fill(fd);
  if (ok && fchmod(fd, mode) != 0) {
    why = "cannot set the mode of " + output + ": " + std::strerror(errno);
    ok = false;
  }
  if (ok && fsync(fd) != 0) {
    why = "cannot write " + output + ": " + std::strerror(errno);
    ok = false;
  }
  // close runs on every path, but its error replaces `why` only when nothing failed before, so the
  // first reason is kept.
  if (close(fd) != 0 && ok) {
    why = "cannot write " + output + ": " + std::strerror(errno);
    ok = false;
  }
  if (ok && rename(temp.c_str(), output.c_str()) != 0) {
    why = "cannot create " + output + ": " + std::strerror(errno);
    ok = false;
  }
  // The temporary file is removed whatever failed, including a failed fill.
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace mkvusfx
