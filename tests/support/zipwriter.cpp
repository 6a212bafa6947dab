/*
 * Builds ZIP files byte by byte for tests, using its own table CRC-32 and traditional cipher, and
 * zlib for raw deflate and inflate. BuildZip walks the entries once. It appends each local header,
 * body and optional data descriptor to one string while building the matching central record in
 * another, then adds the end record and puts the prefix in front. Each Entry and Archive override
 * is applied field by field, so a fixture can disagree with itself on purpose. DirEntry, FileEntry
 * and SymlinkEntry only fill in Entry fields; nothing is written until BuildZip.
 */
#include "zipwriter.h"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace zt {
namespace {

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// One step of the table-driven CRC: the low byte of crc mixed with b picks the entry, and the rest
// of crc moves down eight bits. It does no inversion of its own; Crc32 adds that, while CryptKeys
// uses it bare.
uint32_t CrcByte(uint32_t crc, uint8_t b) { return CrcTable()[(crc ^ b) & 0xFF] ^ (crc >> 8); }

struct CryptKeys {
  uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
  explicit CryptKeys(std::string_view password) {
    for (char c : password) Update(static_cast<uint8_t>(c));
  }
  void Update(uint8_t plain) {
    k0 = CrcByte(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = CrcByte(k2, static_cast<uint8_t>(k1 >> 24));
  }
  // Derives the next keystream byte from k2 alone without changing state, so the caller must call
  // Update after each byte or every byte gets the same key.
  uint8_t Stream() const {
    const uint32_t t = (k2 | 2u) & 0xFFFFu;
    return static_cast<uint8_t>((t * (t ^ 1u)) >> 8);
  }
};

std::string Name(const Entry& e, bool local) { return local && e.localName ? *e.localName : e.name; }

}  // namespace

std::string Le16(uint32_t v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v & 0xFF);
  s[1] = static_cast<char>((v >> 8) & 0xFF);
  return s;
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// No range checks; each field is shifted into place as given. 2020-06-15 12:30:00 gives date
// (40<<9)|(6<<5)|15 = 0x50CF and time (12<<11)|(30<<5) = 0x63C0, hence 0x50CF63C0, and an odd
// second drops to the even one below.
uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date =
      (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(month) << 5) | static_cast<uint32_t>(day);
  uint32_t time =
      (static_cast<uint32_t>(hour) << 11) | (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
  return (date << 16) | time;
}

uint32_t Crc32(std::string_view data) {
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) c = CrcByte(c, static_cast<uint8_t>(ch));
  return c ^ 0xFFFFFFFFu;
}

// Negative window bits select raw deflate, and the output is sized from deflateBound so that a
// single Z_FINISH call can finish.
std::string Deflate(std::string_view data, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t n = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(n);
  return out;
}

std::string Inflate(std::string_view compressed) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw std::runtime_error("inflate failed");
    }
    out.append(buf, sizeof buf - zs.avail_out);
    // All input consumed, room still left in the buffer and no stream end means the data stopped
    // mid-stream, so this is reported as truncation instead of looping again.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      throw std::runtime_error("inflate: truncated input");
    }
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// Each plaintext byte is XORed with the current keystream byte and then fed to Update, so the
// output has the length of plain and byte i depends on the password and on plain[0..i-1].
std::string ZipCrypt(std::string_view password, std::string_view plain) {
  CryptKeys keys(password);
  std::string out(plain.size(), '\0');
  for (size_t i = 0; i < plain.size(); ++i) {
    uint8_t p = static_cast<uint8_t>(plain[i]);
    out[i] = static_cast<char>(p ^ keys.Stream());
    keys.Update(p);
  }
  return out;
}

std::string ExtraBlock(uint16_t id, const std::string& body) { return Le16(id) + Le16(body.size()) + body; }

std::string UnixExtra(uint16_t id, uint32_t atime, uint32_t mtime, uint16_t uid, uint16_t gid,
                      const std::string& tail) {
  return ExtraBlock(id, Le32(atime) + Le32(mtime) + Le16(uid) + Le16(gid) + tail);
}

// An empty name becomes "/". The attribute holds the Unix directory type and mode in the high half
// and the DOS directory bit 0x10 in the low byte; mode 0755 gives (040755 << 16) | 0x10.
Entry DirEntry(const std::string& name, uint32_t mode) {
  Entry e;
  e.name = name.empty() || name.back() != '/' ? name + "/" : name;
  e.versionNeeded = 10;
  e.externalAttr = ((040000u | mode) << 16) | 0x10u;
  return e;
}

Entry FileEntry(const std::string& name, const std::string& data, uint16_t method, uint32_t mode) {
  Entry e;
  e.name = name;
  e.data = data;
  e.method = method;
  e.versionNeeded = method == 0 ? 10 : 20;
  e.externalAttr = (0100000u | mode) << 16;
  return e;
}

Entry SymlinkEntry(const std::string& name, const std::string& target) {
  Entry e;
  e.name = name;
  e.data = target;
  e.versionNeeded = 10;
  e.externalAttr = 0120777u << 16;
  // Readers differ: Info-ZIP takes the target from the data, others only from
  // a PKWARE Unix block, so the entry carries both.
  e.localExtra = UnixExtra(0x000D, 1600000000u, 1600000000u, 0, 0, target);
  return e;
}

std::string BuildZip(const Archive& archive) {
  std::string zip;  // the archive proper, without the prefix
  std::string central;
  // Offsets are 32-bit and count the prefix only when adjustOffsets is set; otherwise they are
  // relative to the start of the archive proper.
  const uint32_t base = archive.adjustOffsets ? static_cast<uint32_t>(archive.prefix.size()) : 0;

  for (const Entry& e : archive.entries) {
    const uint32_t offset = base + static_cast<uint32_t>(zip.size());
    uint16_t flags = e.flags;
    if (e.dataDescriptor) flags |= 0x0008;
    if (e.password) flags |= 0x0001;

    // The CRC is of e.data even when rawCompressed replaces the body, unless crc overrides it.
    const uint32_t crc = e.crc ? *e.crc : Crc32(e.data);
    std::string body;
    // rawCompressed wins over method, and any method other than 8 stores data unchanged.
    if (e.rawCompressed)
      body = *e.rawCompressed;
    else if (e.method == 8)
      body = Deflate(e.data);
    else
      body = e.data;
    if (e.password) {
      // Fixed filler keeps fixtures reproducible; the last byte is the check byte.
      std::string header = "\x5a\xa5\x11\xee\x42\x24\x99\x66\x0f\xf0\x7c";
      // With a data descriptor the check byte is bits 8 to 15 of the time half of dosTimeDate,
      // otherwise the CRC's top byte; the 11 filler bytes plus it form the 12-byte header,
      // enciphered together with the body.
      const uint8_t check =
          (flags & 0x0008) ? static_cast<uint8_t>((e.dosTimeDate >> 8) & 0xFF) : static_cast<uint8_t>(crc >> 24);
      header.push_back(static_cast<char>(check));
      body = ZipCrypt(*e.password, header + body);
    }
    // body is measured after encryption, so the compressed size includes the 12-byte header.
    const uint32_t csize = e.compressedSize ? *e.compressedSize : static_cast<uint32_t>(body.size());
    const uint32_t usize = e.uncompressedSize ? *e.uncompressedSize : static_cast<uint32_t>(e.data.size());

    const std::string lname = Name(e, true);
    // With a data descriptor the local CRC and sizes start at 0 and the real ones follow the data;
    // the local overrides apply on top of either.
    uint32_t lcrc = e.dataDescriptor ? 0 : crc, lcsize = e.dataDescriptor ? 0 : csize,
             lusize = e.dataDescriptor ? 0 : usize;
    if (e.localCrc) lcrc = *e.localCrc;
    if (e.localCompressedSize) lcsize = *e.localCompressedSize;
    if (e.localUncompressedSize) lusize = *e.localUncompressedSize;

    // A centralOnly entry adds nothing here, so its central offset points at whatever comes next:
    // the following local header, afterEntries or the central directory.
    if (!e.centralOnly) {
      zip += Le32(e.localSignature ? *e.localSignature : 0x04034b50u);
      zip += Le16(e.versionNeeded) + Le16(flags) + Le16(e.method);
      zip += Le16(e.dosTimeDate & 0xFFFF) + Le16(e.dosTimeDate >> 16);
      zip += Le32(lcrc) + Le32(lcsize) + Le32(lusize);
      zip += Le16(lname.size()) + Le16(e.localExtra.size());
      zip += lname + e.localExtra;
      zip += body;
      if (e.dataDescriptor) zip += Le32(0x08074b50u) + Le32(crc) + Le32(csize) + Le32(usize);
    }

    central += Le32(0x02014b50u);
    central += Le16(e.versionMadeBy) + Le16(e.versionNeeded) + Le16(flags) + Le16(e.method);
    central += Le16(e.dosTimeDate & 0xFFFF) + Le16(e.dosTimeDate >> 16);
    central += Le32(crc) + Le32(csize) + Le32(usize);
    central += Le16(e.name.size()) + Le16(e.centralExtra.size()) + Le16(e.comment.size());
    central += Le16(0) + Le16(e.internalAttr) + Le32(e.externalAttr) + Le32(e.localOffset ? *e.localOffset : offset);
    central += e.name + e.centralExtra + e.comment;
  }

  zip += archive.afterEntries;
  const uint32_t centralOffset = base + static_cast<uint32_t>(zip.size());
  zip += central;
  if (!archive.omitEnd) {
    // The same count fills both this disk's and the total field, cut to 16 bits, so 65536 entries
    // would be written as 0.
    const uint16_t count = archive.totalEntries ? *archive.totalEntries : static_cast<uint16_t>(archive.entries.size());
    // The two zeros are this disk's number and the disk where the central directory starts.
    zip += Le32(0x06054b50u) + Le16(0) + Le16(0) + Le16(count) + Le16(count);
    zip += Le32(archive.centralSize ? *archive.centralSize : static_cast<uint32_t>(central.size()));
    zip += Le32(archive.centralOffset ? *archive.centralOffset : centralOffset);
    zip += Le16(archive.comment.size()) + archive.comment;
  }
  return archive.prefix + zip;
}

}  // namespace zt
