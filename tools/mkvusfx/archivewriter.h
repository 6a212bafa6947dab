// Writing a ZIP archive entry by entry to a file, behind whatever the file
// already holds (the stub): every stored offset counts from the start of the
// file, which is how the stub reads its own archive. Entry sizes or offsets
// past 32 bits, or more than 65,535 entries, get ZIP64 records; everything
// else is the plain format, so older readers keep reading small archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct z_stream_s;
struct ZSTD_CCtx_s;

namespace mkvusfx {

struct EntryRecord {
  std::string name;
  uint16_t versionMadeBy = (3 << 8) | 20;  // host 3 (Unix), format 2.0
  uint16_t method = 0;                     // 0 stored, 8 deflated, 93 zstd
  uint32_t dosTime = 0;                    // date in the high half
  uint32_t crc = 0;
  uint64_t compressedSize = 0, size = 0;
  uint16_t internalAttr = 0;
  uint32_t externalAttr = 0;
  std::string localExtra;    // its first block is the one the stub reads
  std::string centralExtra;  // ZIP64 data, when needed, is appended after it
};

class ArchiveWriter {
 public:
  // `fd` is open for writing at `start`, the bytes already written.
  ArchiveWriter(int fd, uint64_t start);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Bytes in front of the archive (the stub); before the first entry only.
  void WriteRaw(const std::string& bytes) { Put(bytes); }
  // Writes the local header and the data (compressedSize bytes).
  void Add(const EntryRecord& entry, const char* data);
  // Writes the local header; returns its offset in the file.
  uint64_t PutLocalHeader(const EntryRecord& entry, bool forceZip64 = false);
  // Writes the local header and then the `entry.size` bytes read from
  // `source`, deflated through zlib's stream at `level` (stored at 0, or when
  // deflating does not shrink them); CRC-32 and compressed size are put into
  // the header afterwards. For files too large to hold in memory. Throws when
  // the file does not hold exactly that many bytes.
  // With `zstdLevel` (1 to 19) the file becomes a zstd entry instead.
  void AddStreamed(EntryRecord entry, int source, int level, int zstdLevel = 0);
  // Changes the central extra field of the entry added as number `index`
  // (the seal puts its record there once every entry is known).
  void SetCentralExtra(size_t index, const std::string& extra);
  const std::vector<EntryRecord>& Entries() const { return entries_; }
  // Writes the central directory and the end records; flushes everything.
  void Finish();
  uint64_t Size() const { return position_; }

 private:
  void Put(const std::string& bytes);
  void Put(const char* data, size_t len);
  void Flush();
  void WriteOut(const char* data, size_t len);
  void PatchLe16(uint64_t at, uint16_t value);
  void PatchLe32(uint64_t at, uint32_t value);
  void PatchLe64(uint64_t at, uint64_t value);
  // Copies `size` bytes from `source` to the output, through `deflating`
  // when given; returns the bytes written and the CRC-32 of those read.
  // Copies `size` bytes of `source`, through `deflating` or `zstd` when given.
  uint64_t CopyData(const std::string& name, int source, uint64_t size, struct z_stream_s* deflating,
                    struct ZSTD_CCtx_s* zstd, uint32_t& crc);

  int fd_;
  uint64_t position_;
  std::string buffer_;
  std::vector<EntryRecord> entries_;
  std::vector<uint64_t> offsets_;
};

}  // namespace mkvusfx
