/*
 * Writes a ZIP archive to a file descriptor, and the position given at construction is the offset
 * of its first byte. Each entry begins with PutLocalHeader, which records the entry and its
 * offset. Add then appends data that is already compressed, while AddStreamed reads a source,
 * compresses it with zstd or deflate, keeps the stored form when that is not smaller, and patches
 * the header with pwrite. Bytes pass through a 1 MiB buffer, and position_ tracks where the next
 * byte lands. Finish writes the central directory, the ZIP64 end record and locator when needed,
 * then the classic end record, and must come last.
 */
#include "archivewriter.h"

#include "pool.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "system/zipformat.h"

namespace mkvusfx {
namespace {

using zipformat::kCentralSig;
using zipformat::kEndSig;
using zipformat::kLocalSig;
using zipformat::kZip64EndSig;
using zipformat::kZip64LocatorSig;
constexpr uint16_t kZip64ExtraId = zipformat::kExtraZip64;
// In a 32-bit field, 0xFFFFFFFF means that the value is held in the ZIP64 block.
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFF;
constexpr uint16_t kNeeded = 20;    // deflate and folders
constexpr uint16_t kNeeded64 = 45;  // ZIP64 records

// The version an entry needs: zstd's, whatever else it has, then ZIP64's.
uint16_t Needed(uint16_t method, bool zip64) {
  if (method == zipformat::kMethodZstd) return zipformat::kVersionZstd;
  return zip64 ? kNeeded64 : kNeeded;
}
// 1 MiB; Put sends data of at least this size straight to the file instead of into the buffer.
constexpr size_t kBufferSize = 1 << 20;

// A value of exactly 0xFFFFFFFF is clipped too, since it could not be told apart from the marker;
// this matches the >= tests in Finish.
uint32_t Clip32(uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<uint32_t>(v); }

// The ZIP64 extra block holds, in this order, only the values whose 32-bit
// field says 0xFFFFFFFF.
std::string Zip64Block(const std::vector<uint64_t>& values) {
  std::string body;
  for (uint64_t v : values) zipformat::PutLE64(body, v);
  std::string block;
  zipformat::PutLE16(block, kZip64ExtraId);
  // Eight bytes per value, so two values give a 16-byte body and a 20-byte block.
  zipformat::PutLE16(block, static_cast<uint32_t>(body.size()));
  return block + body;
}

}  // namespace

// Offsets are counted from start, and pwrite patches use them as file positions, so start must be
// the descriptor's current position.
ArchiveWriter::ArchiveWriter(int fd, uint64_t start) : fd_(fd), position_(start) { buffer_.reserve(kBufferSize); }

ArchiveWriter::~ArchiveWriter() = default;

void ArchiveWriter::WriteOut(const char* data, size_t len) {
  size_t done = 0;
  while (done < len) {
    // write may take fewer bytes than asked; the loop goes on from where it stopped and retries on
    // EINTR.
    ssize_t n = write(fd_, data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is reported as no space.
    if (n <= 0) throw std::runtime_error(std::string("cannot write: ") + (n < 0 ? std::strerror(errno) : "no space"));
    done += static_cast<size_t>(n);
  }
}

void ArchiveWriter::Flush() {
  WriteOut(buffer_.data(), buffer_.size());
  buffer_.clear();
}

// position_ grows by len before any write, whether the bytes are buffered or written.
void ArchiveWriter::Put(const char* data, size_t len) {
  position_ += len;
  if (buffer_.size() + len <= kBufferSize) {
    buffer_.append(data, len);
    return;
  }
  // The buffer is flushed first so that earlier bytes reach the file before this data. For
  // example, with 900 KiB buffered and 200 KiB more to add, the buffer is flushed and the 200 KiB
  // are then buffered.
  Flush();
  // Large data goes straight out rather than through the buffer.
  if (len >= kBufferSize)
    WriteOut(data, len);
  else
    buffer_.append(data, len);
}

void ArchiveWriter::Put(const std::string& bytes) { Put(bytes.data(), bytes.size()); }

uint64_t ArchiveWriter::PutLocalHeader(const EntryRecord& entry, bool forceZip64) {
  // The extra field must leave 20 bytes for a ZIP64 block of two values.
  if (entry.name.size() > kMax16 || entry.localExtra.size() + 20 > kMax16)
    throw std::runtime_error("the name " + entry.name + " is too long");
  // forceZip64 lets a caller reserve the ZIP64 block before the sizes are known.
  const bool big = forceZip64 || entry.size >= kMax32 || entry.compressedSize >= kMax32;
  std::string extra = entry.localExtra;
  // The local ZIP64 block holds both sizes, the uncompressed size first.
  if (big) extra += Zip64Block({entry.size, entry.compressedSize});
  std::string h;
  zipformat::PutLE32(h, kLocalSig);
  zipformat::PutLE16(h, Needed(entry.method, big));
  zipformat::PutLE16(h, 0);  // flags: sizes and CRC are in the header, names are bytes
  zipformat::PutLE16(h, entry.method);
  zipformat::PutLE32(h, entry.dosTime);
  zipformat::PutLE32(h, entry.crc);
  zipformat::PutLE32(h, big ? kMax32 : static_cast<uint32_t>(entry.compressedSize));
  zipformat::PutLE32(h, big ? kMax32 : static_cast<uint32_t>(entry.size));
  zipformat::PutLE16(h, static_cast<uint32_t>(entry.name.size()));
  zipformat::PutLE16(h, static_cast<uint32_t>(extra.size()));
  // Taken before Put, so it is the header's first byte; AddStreamed patches fields relative to it.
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
  // data must hold compressedSize bytes.
  Put(data, static_cast<size_t>(entry.compressedSize));
}

void ArchiveWriter::PatchLe16(uint64_t at, uint16_t value) {
  std::string bytes;
  zipformat::PutLE16(bytes, value);
  // pwrite writes at an absolute offset, leaves the descriptor's position alone and bypasses the
  // buffer, so the patched bytes must already be flushed.
  if (pwrite(fd_, bytes.data(), 2, static_cast<off_t>(at)) != 2)
    throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
}

void ArchiveWriter::PatchLe32(uint64_t at, uint32_t value) {
  // Two 16-bit writes, with the low half at the lower offset, so the whole value is little-endian.
  PatchLe16(at, static_cast<uint16_t>(value & 0xFFFF));
  PatchLe16(at + 2, static_cast<uint16_t>(value >> 16));
}

void ArchiveWriter::PatchLe64(uint64_t at, uint64_t value) {
  PatchLe32(at, static_cast<uint32_t>(value));
  PatchLe32(at + 4, static_cast<uint32_t>(value >> 32));
}

uint64_t ArchiveWriter::CopyData(const std::string& name, int source, uint64_t size, z_stream* deflating,
                                 ZSTD_CCtx* zstd, uint32_t& crc) {
  // The CRC covers the raw input; the output goes out through WriteOut, past the buffer and
  // without moving position_.
  std::vector<unsigned char> in(kBufferSize), out(kBufferSize);
  uint64_t left = size, written = 0;
  crc = 0;
  auto emit = [&](const unsigned char* data, size_t n) {
    WriteOut(reinterpret_cast<const char*>(data), n);
    written += n;
  };
  for (;;) {
    ssize_t n = 0;
    // When nothing is left to read, including for an empty source, n stays 0 and the compressor
    // still gets its final call.
    if (left > 0) {
      n = read(source, in.data(), static_cast<size_t>(std::min<uint64_t>(left, in.size())));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
      // Fewer bytes than size means that the source shrank.
      if (n == 0) throw std::runtime_error(name + " shrank while it was read");
      crc = libdeflate_crc32(crc, in.data(), static_cast<size_t>(n));
      left -= static_cast<uint64_t>(n);
    }
    if (zstd != nullptr) {
      ZSTD_inBuffer zin{in.data(), static_cast<size_t>(n), 0};
      // The end directive goes with the last chunk so that zstd closes the frame.
      const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
      size_t pending;
      do {
        ZSTD_outBuffer zout{out.data(), out.size(), 0};
        pending = ZSTD_compressStream2(zstd, &zout, &zin, mode);
        if (ZSTD_isError(pending)) throw std::runtime_error("cannot compress " + name);
        emit(out.data(), zout.pos);
      } while (zin.pos < zin.size || (mode == ZSTD_e_end && pending != 0));
    } else if (deflating == nullptr) {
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
  // Any byte past size means that the source grew after its size was taken.
  char probe;
  if (read(source, &probe, 1) > 0) throw std::runtime_error(name + " grew while it was read");
  return written;
}

void ArchiveWriter::AddStreamed(EntryRecord entry, int source, int level, int zstdLevel) {
  // A zstd level above 0 wins; otherwise a level above 0 gives deflate (8), and otherwise the
  // entry is stored (0).
  entry.method = zstdLevel > 0 ? zipformat::kMethodZstd : level > 0 ? 8 : 0;
  // The sizes are provisional; the CRC and the compressed size are patched once the data is
  // written.
  entry.compressedSize = entry.size;
  entry.crc = 0;
  // Deflate may add a little to data that does not shrink: near 4 GiB the
  // compressed size could pass 32 bits, so such an entry gets ZIP64 fields.
  const bool big = entry.size >= 0xFF000000u;
  const uint64_t header = PutLocalHeader(entry, big);
  // The header must reach the file before CopyData writes past the buffer, and before pwrite
  // patches it.
  Flush();
  const uint64_t dataStart = position_;
  uint32_t crc = 0;
  uint64_t written;
  if (entry.method != 0) {
    z_stream zs{};
    ZSTD_CCtx* zstd = nullptr;
    if (entry.method == zipformat::kMethodZstd) {
      zstd = ZSTD_createCCtx();
      if (zstd == nullptr || ZSTD_isError(ZSTD_CCtx_setParameter(zstd, ZSTD_c_compressionLevel, zstdLevel)) ||
          ZSTD_isError(ZSTD_CCtx_setParameter(zstd, ZSTD_c_windowLog, kZstdWindowLog)) ||
          ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(zstd, entry.size))) {
        ZSTD_freeCCtx(zstd);
        throw std::runtime_error("cannot compress " + entry.name);
      }
    } else if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("cannot compress " + entry.name);
    }
    // Frees whichever compressor was created; it runs on success and before the rethrow.
    auto release = [&] {
      if (zstd != nullptr)
        ZSTD_freeCCtx(zstd);
      else
        deflateEnd(&zs);
    };
    try {
      written = CopyData(entry.name, source, entry.size, zstd != nullptr ? nullptr : &zs, zstd, crc);
    } catch (...) {
      release();
      throw;
    }
    release();
    // For example, a 100-byte source whose deflate output is 104 bytes is stored instead; equal
    // sizes are stored too.
    if (written >= entry.size) {
      // It did not shrink: back to the start of the data, stored instead.
      if (lseek(fd_, static_cast<off_t>(dataStart), SEEK_SET) < 0 ||
          ftruncate(fd_, static_cast<off_t>(dataStart)) != 0 || lseek(source, 0, SEEK_SET) < 0)
        throw std::runtime_error(std::string("cannot store ") + entry.name + ": " + std::strerror(errno));
      entry.method = 0;
      // In the local header, the version needed is at 4, the method at 8, the CRC at 14, the
      // compressed size at 18 and the name at 30.
      PatchLe16(header + 4, Needed(0, big));
      PatchLe16(header + 8, 0);  // the method
      written = CopyData(entry.name, source, entry.size, nullptr, nullptr, crc);
    }
  } else {
    written = CopyData(entry.name, source, entry.size, nullptr, nullptr, crc);
  }
  // CopyData bypassed Put, so position_ is set here.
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
  // PutLocalHeader pushed this entry last; Finish needs the final method, CRC and size from it.
  entries_.back() = entry;
}

// The index follows the order in which entries were added; at() throws for an index past the end,
// and the call only counts before Finish.
void ArchiveWriter::SetCentralExtra(size_t index, const std::string& extra) { entries_.at(index).centralExtra = extra; }

void ArchiveWriter::Finish() {
  const uint64_t centralStart = position_;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const EntryRecord& e = entries_[i];
    std::vector<uint64_t> wide;
    // Only the values that do not fit are added, in this fixed order, with the offset last.
    if (e.size >= kMax32) wide.push_back(e.size);
    if (e.compressedSize >= kMax32) wide.push_back(e.compressedSize);
    if (offsets_[i] >= kMax32) wide.push_back(offsets_[i]);
    std::string extra = e.centralExtra;
    if (!wide.empty()) extra += Zip64Block(wide);
    if (extra.size() > kMax16) throw std::runtime_error("the central extra field of " + e.name + " is too long");
    std::string h;
    zipformat::PutLE32(h, kCentralSig);
    zipformat::PutLE16(h, e.versionMadeBy);
    zipformat::PutLE16(h, Needed(e.method, !wide.empty()));
    zipformat::PutLE16(h, 0);
    zipformat::PutLE16(h, e.method);
    zipformat::PutLE32(h, e.dosTime);
    zipformat::PutLE32(h, e.crc);
    zipformat::PutLE32(h, Clip32(e.compressedSize));
    zipformat::PutLE32(h, Clip32(e.size));
    zipformat::PutLE16(h, static_cast<uint32_t>(e.name.size()));
    zipformat::PutLE16(h, static_cast<uint32_t>(extra.size()));
    zipformat::PutLE16(h, 0);  // comment
    zipformat::PutLE16(h, 0);  // disk
    zipformat::PutLE16(h, e.internalAttr);
    zipformat::PutLE32(h, e.externalAttr);
    zipformat::PutLE32(h, Clip32(offsets_[i]));
    Put(h);
    Put(e.name);
    Put(extra);
  }
  const uint64_t centralSize = position_ - centralStart;
  const uint64_t count = entries_.size();
  // 0xFFFF entries or more, or a start or size of 0xFFFFFFFF or more, need the ZIP64 records.
  const bool zip64 = count >= kMax16 || centralStart >= kMax32 || centralSize >= kMax32;
  if (zip64) {
    const uint64_t zip64End = position_;
    std::string r;
    zipformat::PutLE32(r, kZip64EndSig);
    zipformat::PutLE64(r, 44);  // size of the rest of this record
    // Version made by: host 3 in the high byte and 45 in the low byte.
    zipformat::PutLE16(r, (3 << 8) | kNeeded64);
    zipformat::PutLE16(r, kNeeded64);
    zipformat::PutLE32(r, 0);  // this disk
    zipformat::PutLE32(r, 0);  // disk of the central directory
    zipformat::PutLE64(r, count);
    zipformat::PutLE64(r, count);
    zipformat::PutLE64(r, centralSize);
    zipformat::PutLE64(r, centralStart);
    zipformat::PutLE32(r, kZip64LocatorSig);
    zipformat::PutLE32(r, 0);
    // The absolute offset of the ZIP64 end record, as position_ gives it.
    zipformat::PutLE64(r, zip64End);
    zipformat::PutLE32(r, 1);  // disks in all
    Put(r);
  }
  std::string end;
  zipformat::PutLE32(end, kEndSig);
  zipformat::PutLE16(end, 0);
  zipformat::PutLE16(end, 0);
  // 0xFFFF tells readers to take the count from the ZIP64 record.
  zipformat::PutLE16(end, count >= kMax16 ? kMax16 : static_cast<uint32_t>(count));
  zipformat::PutLE16(end, count >= kMax16 ? kMax16 : static_cast<uint32_t>(count));
  zipformat::PutLE32(end, Clip32(centralSize));
  zipformat::PutLE32(end, Clip32(centralStart));
  zipformat::PutLE16(end, 0);  // comment
  Put(end);
  // The last bytes stay in the buffer until this flush.
  Flush();
}

}  // namespace mkvusfx
