#include "archivewriter.h"

#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mkvusfx {
namespace {

constexpr uint32_t kLocalSig = 0x04034B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kZip64EndSig = 0x06064B50;
constexpr uint32_t kZip64LocatorSig = 0x07064B50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFF;
constexpr uint16_t kNeeded = 20;    // deflate and folders
constexpr uint16_t kNeeded64 = 45;  // ZIP64 records
constexpr size_t kBufferSize = 1 << 20;

void Le16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Le32(std::string& out, uint32_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}
void Le64(std::string& out, uint64_t v) {
  Le32(out, static_cast<uint32_t>(v));
  Le32(out, static_cast<uint32_t>(v >> 32));
}
uint32_t Clip32(uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<uint32_t>(v); }

// The ZIP64 extra block holds, in this order, only the values whose 32-bit
// field says 0xFFFFFFFF.
std::string Zip64Block(const std::vector<uint64_t>& values) {
  std::string body;
  for (uint64_t v : values) Le64(body, v);
  std::string block;
  Le16(block, kZip64ExtraId);
  Le16(block, static_cast<uint32_t>(body.size()));
  return block + body;
}

}  // namespace

ArchiveWriter::ArchiveWriter(int fd, uint64_t start) : fd_(fd), position_(start) { buffer_.reserve(kBufferSize); }

ArchiveWriter::~ArchiveWriter() = default;

void ArchiveWriter::WriteOut(const char* data, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd_, data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("cannot write: ") + (n < 0 ? std::strerror(errno) : "no space"));
    done += static_cast<size_t>(n);
  }
}

void ArchiveWriter::Flush() {
  WriteOut(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void ArchiveWriter::Put(const char* data, size_t len) {
  position_ += len;
  if (buffer_.size() + len <= kBufferSize) {
    buffer_.append(data, len);
    return;
  }
  Flush();
  // Large data goes straight out rather than through the buffer.
  if (len >= kBufferSize)
    WriteOut(data, len);
  else
    buffer_.append(data, len);
}

void ArchiveWriter::Put(const std::string& bytes) { Put(bytes.data(), bytes.size()); }

uint64_t ArchiveWriter::PutLocalHeader(const EntryRecord& entry, bool forceZip64) {
  if (entry.name.size() > kMax16 || entry.localExtra.size() + 20 > kMax16)
    throw std::runtime_error("the name " + entry.name + " is too long");
  const bool big = forceZip64 || entry.size >= kMax32 || entry.compressedSize >= kMax32;
  std::string extra = entry.localExtra;
  if (big) extra += Zip64Block({entry.size, entry.compressedSize});
  std::string h;
  Le32(h, kLocalSig);
  Le16(h, big ? kNeeded64 : kNeeded);
  Le16(h, 0);  // flags: sizes and CRC are in the header, names are bytes
  Le16(h, entry.method);
  Le32(h, entry.dosTime);
  Le32(h, entry.crc);
  Le32(h, big ? kMax32 : static_cast<uint32_t>(entry.compressedSize));
  Le32(h, big ? kMax32 : static_cast<uint32_t>(entry.size));
  Le16(h, static_cast<uint32_t>(entry.name.size()));
  Le16(h, static_cast<uint32_t>(extra.size()));
  const uint64_t at = position_;
  offsets_.push_back(at);
  entries_.push_back(entry);
  Put(h);
  Put(entry.name);
  Put(extra);
  return at;
}

void ArchiveWriter::Add(const EntryRecord& entry, const char* data) {
  PutLocalHeader(entry);
  Put(data, static_cast<size_t>(entry.compressedSize));
}

void ArchiveWriter::PatchLe16(uint64_t at, uint16_t value) {
  std::string bytes;
  Le16(bytes, value);
  if (pwrite(fd_, bytes.data(), 2, static_cast<off_t>(at)) != 2)
    throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
}

void ArchiveWriter::PatchLe32(uint64_t at, uint32_t value) {
  PatchLe16(at, static_cast<uint16_t>(value & 0xFFFF));
  PatchLe16(at + 2, static_cast<uint16_t>(value >> 16));
}

void ArchiveWriter::PatchLe64(uint64_t at, uint64_t value) {
  PatchLe32(at, static_cast<uint32_t>(value));
  PatchLe32(at + 4, static_cast<uint32_t>(value >> 32));
}

uint64_t ArchiveWriter::CopyData(const std::string& name, int source, uint64_t size, z_stream* deflating,
                                 uint32_t& crc) {
  std::vector<unsigned char> in(kBufferSize), out(kBufferSize);
  uint64_t left = size, written = 0;
  crc = 0;
  auto emit = [&](const unsigned char* data, size_t n) {
    WriteOut(reinterpret_cast<const char*>(data), n);
    written += n;
  };
  for (;;) {
    ssize_t n = 0;
    if (left > 0) {
      n = read(source, in.data(), static_cast<size_t>(std::min<uint64_t>(left, in.size())));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
      if (n == 0) throw std::runtime_error(name + " shrank while it was read");
      crc = libdeflate_crc32(crc, in.data(), static_cast<size_t>(n));
      left -= static_cast<uint64_t>(n);
    }
    if (deflating == nullptr) {
      emit(in.data(), static_cast<size_t>(n));
    } else {
      deflating->next_in = in.data();
      deflating->avail_in = static_cast<uInt>(n);
      const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      do {
        deflating->next_out = out.data();
        deflating->avail_out = static_cast<uInt>(out.size());
        rc = deflate(deflating, flush);
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("cannot compress " + name);
        emit(out.data(), out.size() - deflating->avail_out);
      } while (deflating->avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    if (left == 0) break;
  }
  char probe;
  if (read(source, &probe, 1) > 0) throw std::runtime_error(name + " grew while it was read");
  return written;
}

void ArchiveWriter::AddStreamed(EntryRecord entry, int source, int level) {
  entry.method = level > 0 ? 8 : 0;
  entry.compressedSize = entry.size;
  entry.crc = 0;
  // Deflate may add a little to data that does not shrink: near 4 GiB the
  // compressed size could pass 32 bits, so such an entry gets ZIP64 fields.
  const bool big = entry.size >= 0xFF000000u;
  const uint64_t header = PutLocalHeader(entry, big);
  Flush();
  const uint64_t dataStart = position_;
  uint32_t crc = 0;
  uint64_t written;
  if (entry.method == 8) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("cannot compress " + entry.name);
    try {
      written = CopyData(entry.name, source, entry.size, &zs, crc);
    } catch (...) {
      deflateEnd(&zs);
      throw;
    }
    deflateEnd(&zs);
    if (written >= entry.size) {
      // It did not shrink: back to the start of the data, stored instead.
      if (lseek(fd_, static_cast<off_t>(dataStart), SEEK_SET) < 0 || ftruncate(fd_, static_cast<off_t>(dataStart)) != 0 ||
          lseek(source, 0, SEEK_SET) < 0)
        throw std::runtime_error(std::string("cannot store ") + entry.name + ": " + std::strerror(errno));
      entry.method = 0;
      PatchLe16(header + 8, 0);  // the method
      written = CopyData(entry.name, source, entry.size, nullptr, crc);
    }
  } else {
    written = CopyData(entry.name, source, entry.size, nullptr, crc);
  }
  position_ = dataStart + written;
  entry.crc = crc;
  entry.compressedSize = written;
  PatchLe32(header + 14, crc);
  if (big) {
    // The ZIP64 block follows the other local blocks: size, then compressed size.
    PatchLe64(header + 30 + entry.name.size() + entry.localExtra.size() + 4 + 8, written);
  } else {
    PatchLe32(header + 18, static_cast<uint32_t>(written));
  }
  entries_.back() = entry;
}

void ArchiveWriter::SetCentralExtra(size_t index, const std::string& extra) { entries_.at(index).centralExtra = extra; }

void ArchiveWriter::Finish() {
  const uint64_t centralStart = position_;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const EntryRecord& e = entries_[i];
    std::vector<uint64_t> wide;
    if (e.size >= kMax32) wide.push_back(e.size);
    if (e.compressedSize >= kMax32) wide.push_back(e.compressedSize);
    if (offsets_[i] >= kMax32) wide.push_back(offsets_[i]);
    std::string extra = e.centralExtra;
    if (!wide.empty()) extra += Zip64Block(wide);
    if (extra.size() > kMax16) throw std::runtime_error("the central extra field of " + e.name + " is too long");
    std::string h;
    Le32(h, kCentralSig);
    Le16(h, e.versionMadeBy);
    Le16(h, wide.empty() ? kNeeded : kNeeded64);
    Le16(h, 0);
    Le16(h, e.method);
    Le32(h, e.dosTime);
    Le32(h, e.crc);
    Le32(h, Clip32(e.compressedSize));
    Le32(h, Clip32(e.size));
    Le16(h, static_cast<uint32_t>(e.name.size()));
    Le16(h, static_cast<uint32_t>(extra.size()));
    Le16(h, 0);  // comment
    Le16(h, 0);  // disk
    Le16(h, e.internalAttr);
    Le32(h, e.externalAttr);
    Le32(h, Clip32(offsets_[i]));
    Put(h);
    Put(e.name);
    Put(extra);
  }
  const uint64_t centralSize = position_ - centralStart;
  const uint64_t count = entries_.size();
  const bool zip64 = count >= kMax16 || centralStart >= kMax32 || centralSize >= kMax32;
  if (zip64) {
    const uint64_t zip64End = position_;
    std::string r;
    Le32(r, kZip64EndSig);
    Le64(r, 44);  // size of the rest of this record
    Le16(r, (3 << 8) | kNeeded64);
    Le16(r, kNeeded64);
    Le32(r, 0);  // this disk
    Le32(r, 0);  // disk of the central directory
    Le64(r, count);
    Le64(r, count);
    Le64(r, centralSize);
    Le64(r, centralStart);
    Le32(r, kZip64LocatorSig);
    Le32(r, 0);
    Le64(r, zip64End);
    Le32(r, 1);  // disks in all
    Put(r);
  }
  std::string end;
  Le32(end, kEndSig);
  Le16(end, 0);
  Le16(end, 0);
  Le16(end, count >= kMax16 ? kMax16 : static_cast<uint32_t>(count));
  Le16(end, count >= kMax16 ? kMax16 : static_cast<uint32_t>(count));
  Le32(end, Clip32(centralSize));
  Le32(end, Clip32(centralStart));
  Le16(end, 0);  // comment
  Put(end);
  Flush();
}

}  // namespace mkvusfx
