/*
 * Turns a Zip64Archive description into ZIP bytes, either in a string or in a file where
 * zero-filled entry data is skipped and left to the file system. Write emits the prefix, then each
 * entry's local header, data and optional data descriptor, and remembers each CRC, size and
 * offset. A second pass builds the central directory from those remembered values. Then come the
 * optional ZIP64 end record with its locator and the classic end record. Many fields take claimed
 * or forced values, so a fixture's headers can disagree with its data.
 */
#include "zip64writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <stdexcept>

#include "zipwriter.h"

namespace zt {
namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Where the bytes go: a string, or a file in which runs of zeros are skipped.
class Sink {
 public:
  explicit Sink(int fd = -1) : fd_(fd) {}
  // In file mode each write lands at pos_ via pwrite, so any gap left by Zeros stays unwritten.
  void Put(const std::string& bytes) {
    if (fd_ < 0) {
      mem += bytes;
    } else {
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(pos_ + done));
        if (n <= 0) throw std::runtime_error("cannot write the ZIP64 fixture");
        done += static_cast<size_t>(n);
      }
    }
    pos_ += bytes.size();
  }
  void Zeros(uint64_t n) {
    if (fd_ < 0) mem.append(n, '\0');
    pos_ += n;
  }
  // Sets the file length to exactly pos_, so a file ending in skipped zeros still reaches its full
  // size.
  void Finish() {
    if (fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(pos_)) != 0)
      throw std::runtime_error("cannot size the ZIP64 fixture");
  }
  uint64_t Pos() const { return pos_; }
  std::string mem;

 private:
  int fd_;
  uint64_t pos_ = 0;
};

void Write(Sink& out, const Zip64Archive& a) {
  out.Put(a.prefix);
  // When adjustOffsets is false, the prefix size is subtracted, so every recorded offset counts
  // from the first local header instead of from the start of the file.
  const uint64_t bias = a.adjustOffsets ? 0 : a.prefix.size();
  struct Done {
    uint32_t crc;
    uint64_t csize, usize, offset;
  };
  std::vector<Done> done;
  for (const Zip64Entry& e : a.entries) {
    Done d{};
    d.offset = out.Pos() - bias;
    std::string payload;
    if (e.zeros != 0) {
      // Zero-filled entries are always stored as they are. Their CRC is computed arithmetically so
      // gigabytes of zeros never need to be held in memory.
      d.crc = ZerosCrc(e.zeros);
      d.csize = d.usize = e.zeros;
    } else {
      payload = e.method == 8 ? Deflate(e.data) : e.data;
      d.crc = Crc32(e.data);
      d.csize = payload.size();
      d.usize = e.data.size();
    }
    const uint64_t csize = e.claimedCompressed.value_or(d.csize);
    const uint64_t usize = e.claimedUncompressed.value_or(d.usize);
    std::string extra;
    if (e.localZip64) {
      // The local ZIP64 field holds the uncompressed size, then the compressed size. With a data
      // descriptor both are written as zero.
      extra = Le16(0x0001) + Le16(16) + Le64(e.dataDescriptor ? 0 : usize) + Le64(e.dataDescriptor ? 0 : csize);
    }
    const uint16_t flags = e.dataDescriptor ? 8 : 0;
    std::string h = Le32(0x04034B50) + Le16(e.versionNeeded) + Le16(flags) + Le16(e.method) + Le32(kDefaultDosTime);
    h += Le32(e.dataDescriptor ? 0 : d.crc);
    if (e.localZip64) {
      // All-ones sizes in the 32-bit fields point readers to the ZIP64 extra field.
      h += Le32(kAllOnes) + Le32(kAllOnes);
    } else {
      h += Le32(e.dataDescriptor ? 0 : static_cast<uint32_t>(csize)) +
           Le32(e.dataDescriptor ? 0 : static_cast<uint32_t>(usize));
    }
    h += Le16(static_cast<uint32_t>(e.name.size())) + Le16(static_cast<uint32_t>(extra.size())) + e.name + extra;
    out.Put(h);
    if (e.zeros != 0) {
      out.Zeros(e.zeros);
    } else {
      out.Put(payload);
    }
    // Flag bit 3 (value 8) announces this descriptor. The local CRC and sizes were written as
    // zero, and the real CRC plus any claimed sizes follow the data here, as 64-bit values when
    // localZip64 is set.
    if (e.dataDescriptor) {
      std::string dd = Le32(0x08074B50) + Le32(d.crc);
      dd += e.localZip64 ? Le64(csize) + Le64(usize)
                         : Le32(static_cast<uint32_t>(csize)) + Le32(static_cast<uint32_t>(usize));
      out.Put(dd);
    }
    // The claimed sizes replace the real ones, so the central directory repeats whatever the local
    // header claimed.
    d.csize = csize;
    d.usize = usize;
    done.push_back(d);
  }

  const uint64_t centralStart = out.Pos() - bias;
  for (size_t k = 0; k < a.entries.size(); ++k) {
    const Zip64Entry& e = a.entries[k];
    const Done& d = done[k];
    std::string body;
    if (e.centralSizes64) body += Le64(d.usize) + Le64(d.csize);
    if (e.centralOffset64) body += Le64(d.offset);
    // A supplied body replaces the computed one entirely, even an empty one, which still produces
    // a field of length zero.
    if (e.centralZip64Body) body = *e.centralZip64Body;
    const bool field = !e.omitCentralZip64 && (!body.empty() || e.centralZip64Body);
    const std::string extra = field ? Le16(0x0001) + Le16(static_cast<uint32_t>(body.size())) + body : "";
    std::string c = Le32(0x02014B50) + Le16(e.versionMadeBy) + Le16(e.versionNeeded);
    c += Le16(e.dataDescriptor ? 8 : 0) + Le16(e.method) + Le32(kDefaultDosTime) + Le32(d.crc);
    c += e.centralSizes64 ? Le32(kAllOnes) + Le32(kAllOnes)
                          : Le32(static_cast<uint32_t>(d.csize)) + Le32(static_cast<uint32_t>(d.usize));
    c += Le16(static_cast<uint32_t>(e.name.size())) + Le16(static_cast<uint32_t>(extra.size())) + Le16(0) + Le16(0) +
         Le16(0) + Le32(e.externalAttr);
    c += Le32(e.centralOffset64 ? kAllOnes : static_cast<uint32_t>(d.offset));
    out.Put(c + e.name + extra);
  }
  const uint64_t centralSize = out.Pos() - bias - centralStart;
  const uint64_t count = a.entries.size();

  if (a.zip64End) {
    // The locator written after the record points back to it by this offset, unless locatorOffset
    // overrides it.
    const uint64_t zip64At = out.Pos() - bias;
    std::string z = Le32(a.zip64EndSignature.value_or(0x06064B50)) + Le64(44) + Le16(0x032D) + Le16(45) +
                    Le32(a.diskNumber) + Le32(0);
    z += Le64(a.entriesOnDisk.value_or(a.totalEntries.value_or(count))) + Le64(a.totalEntries.value_or(count));
    z += Le64(a.centralSize.value_or(centralSize)) + Le64(a.centralOffset.value_or(centralStart));
    z += Le32(0x07064B50) + Le32(0) + Le64(a.locatorOffset.value_or(zip64At)) + Le32(1);
    out.Put(z);
  }
  // A value that does not fit, or classicAllOnes, becomes all ones, which defers readers to the
  // ZIP64 end record. For example, 70000 entries give 0xFFFF.
  const auto fit16 = [&](uint64_t v) { return a.classicAllOnes || v >= 0xFFFF ? 0xFFFFu : static_cast<uint32_t>(v); };
  const auto fit32 = [&](uint64_t v) {
    return a.classicAllOnes || v >= kAllOnes ? kAllOnes : static_cast<uint32_t>(v);
  };
  std::string end = Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(fit16(count)) + Le16(fit16(count));
  end += Le32(fit32(centralSize)) + Le32(fit32(centralStart));
  end += Le16(static_cast<uint32_t>(a.comment.size())) + a.comment;
  out.Put(end);
  out.Finish();
}

}  // namespace

std::string Le64(uint64_t v) { return Le32(static_cast<uint32_t>(v)) + Le32(static_cast<uint32_t>(v >> 32)); }

// Binary doubling: `block` is the CRC of blockLen zeros, and each set bit of n appends that block.
// For n = 5 (binary 101), result first becomes the CRC of 1 zero; block then doubles to 2 and then
// 4 zeros, and appending the 4-zero block gives the CRC of 5 zeros.
uint32_t ZerosCrc(uint64_t n) {
  // Doubling with zlib's combination of two CRCs: crc(2m zeros) from crc(m).
  uLong result = crc32(0L, Z_NULL, 0);
  uLong block = 0;
  const unsigned char zero = 0;
  block = crc32(0L, &zero, 1);  // one zero byte
  uint64_t blockLen = 1;
  while (n != 0) {
    if (n & 1) result = crc32_combine(result, block, static_cast<z_off_t>(blockLen));
    block = crc32_combine(block, block, static_cast<z_off_t>(blockLen));
    blockLen *= 2;
    n >>= 1;
  }
  return static_cast<uint32_t>(result);
}

std::string BuildZip64(const Zip64Archive& archive) {
  Sink out;
  Write(out, archive);
  return out.mem;
}

void WriteZip64(const std::string& path, const Zip64Archive& archive) {
  // O_TRUNC empties any earlier file, so the holes left by skipped zeros read back as zeros.
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  Sink out(fd);
  // The descriptor is closed before a write error is rethrown, so a failed fixture does not leak
  // it.
  try {
    Write(out, archive);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
}

}  // namespace zt
