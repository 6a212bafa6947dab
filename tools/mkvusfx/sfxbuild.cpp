#include "sfxbuild.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

#include "extract/crc.h"
#include "extract/inflate.h"
#include "system/byteorder.h"
#include "system/dates.h"
#include "system/records.h"

namespace mkvusfx {
namespace {

// The format's numbers and writers (system/zipformat.h), by the names used
// here.
constexpr uint32_t DESCRIPTOR_SIG = zipformat::kDescriptorSig;
constexpr uint16_t EXTRA_PKWARE_UNIX = zipformat::kExtraPkwareUnix;
constexpr uint16_t EXTRA_INFOZIP_UNIX = zipformat::kExtraInfoZipUnix;
constexpr uint16_t EXTRA_TIMESTAMP = zipformat::kExtraTimestamp;
constexpr uint16_t EXTRA_UNIX_IDS = zipformat::kExtraUnixIds;
constexpr unsigned HOST_UNIX = 3;
constexpr uint32_t TYPE_MASK = 0xF000;
constexpr uint32_t TYPE_LINK = 0xA000;
constexpr unsigned MAX_LINK_TARGET = 1023;  // what the stub keeps
using zipformat::PutLE16;
using zipformat::PutLE32;
using zipformat::PutLE64;
using zipformat::SetLE16;
using zipformat::SetLE32;
using zipformat::SetLE64;

constexpr uint32_t NO32 = 0xFFFFFFFFu;  // a 32-bit field whose value is in the ZIP64 records
constexpr uint16_t NO16 = 0xFFFF;

}  // namespace

struct Central {
  size_t at = 0;     // of the record, in the loaded directory
  uint64_t pos = 0;  // of the record, in the input
  size_t length = 0;
  uint16_t versionMadeBy = 0, flags = 0, method = 0, nameLength = 0, extraLength = 0;
  uint32_t timeDate = 0, crc = 0, externalAttr = 0;
  // The real values, from the ZIP64 field where the 32-bit one is 0xFFFFFFFF.
  uint64_t compressedSize = 0, uncompressedSize = 0, localOffset = 0;
  // The ZIP64 field's body, as an index into the record (0: none), and where
  // its offset value sits when the record keeps the offset there (0: it does not).
  size_t zip64Body = 0, zip64OffsetAt = 0;
  std::string name;
};

struct Local {
  uint64_t pos = 0;  // of the header, in the input
  uint16_t nameLength = 0, extraLength = 0;
  uint64_t dataPos = 0, dataEnd = 0, end = 0;  // end: after a data descriptor, if any
  bool zip64 = false;                          // a ZIP64 field: the descriptor's sizes are 8 bytes
  std::string newExtra;                        // what the result's local header carries
};

namespace {

struct Block {
  uint16_t id;
  std::string body;
};

// Splits an extra field into its blocks; nothing when it does not split cleanly.
std::optional<std::vector<Block>> SplitExtra(const std::string& extra) {
  std::vector<Block> blocks;
  zipformat::ExtraWalker walk(reinterpret_cast<const uint8_t*>(extra.data()), extra.size());
  uint16_t id = 0, size = 0;
  const uint8_t* body = nullptr;
  while (walk.Next(id, body, size)) blocks.push_back({id, std::string(reinterpret_cast<const char*>(body), size)});
  if (walk.Broken()) return std::nullopt;
  return blocks;
}

bool HasBlock(const std::string& extra, uint16_t wanted) {
  auto blocks = SplitExtra(extra);
  if (!blocks) return false;
  return std::any_of(blocks->begin(), blocks->end(), [&](const Block& b) { return b.id == wanted; });
}

const Block* FindBlock(const std::optional<std::vector<Block>>& blocks, uint16_t wanted) {
  if (!blocks) return nullptr;
  for (const Block& b : *blocks)
    if (b.id == wanted) return &b;
  return nullptr;
}

// A little-endian number of 1 to 4 bytes, or nothing.
std::optional<uint32_t> VarLE(const std::string& body, size_t at, size_t size) {
  if (size < 1 || size > 4 || at + size > body.size()) {
    // Wider ids are acceptable when they hold a small value.
    if (size > 4 && at + size <= body.size()) {
      for (size_t i = 4; i < size; ++i)
        if (body[at + i] != 0) return std::nullopt;
      size = 4;
    } else {
      return std::nullopt;
    }
  }
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(body[at + i])) << (8 * i);
  return v;
}

// The decoder reads the input where the data lie and keeps at most `limit` + 1
// output bytes, enough to tell a target that is too long.
class FileInflate : public InflateIO {
 public:
  FileInflate(const InputFile& in, uint64_t pos, uint64_t size, uint32_t limit)
      : in_(in), pos_(pos), left_(size), limit_(limit), inb_(61440), out_(InflateOutBufBytes(65536)), work_(10240) {
    InBuf = inb_.data();
    OutBuf = out_.data();
    WorkBuf = work_.data();
  }
  uint32_t Read(void* buf, uint32_t len) override {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(len, left_));
    in_.ReadAt(pos_, buf, n);
    pos_ += n;
    left_ -= n;
    return n;
  }
  uint32_t Write(const void* buf, uint32_t len) override {
    size_t room = limit_ + 1 - std::min<size_t>(result.size(), limit_ + 1);
    result.append(static_cast<const char*>(buf), std::min<size_t>(room, len));
    crc.Calc(buf, len);
    total += len;
    return len;
  }
  std::string result;
  CRC crc;
  uint64_t total = 0;

 private:
  const InputFile& in_;
  uint64_t pos_;
  uint64_t left_;
  uint32_t limit_;
  std::vector<uint8_t> inb_, out_, work_;
};

}  // namespace

class Builder {
 public:
  Builder(const InputFile& zip, const BuildSettings& settings, BuildReport& report)
      : zip_(zip), settings_(settings), report_(report) {}

  void Plan();
  void Write(const std::string& stub, OutputFile& out);

 private:
  void FindEnd();
  void FindZip64End();
  void ReadCentral();
  Central DecodeCentral(size_t at, uint64_t k) const;
  Local ReadLocal(const Central& c) const;
  std::string NewLocalExtra(const Central& c, const Local& l, const std::string& extra);
  std::optional<std::string> LinkTarget(const Central& c, const Local& l, std::string& why) const;
  std::string CentralRecord(const Central& c, uint64_t newOffset) const;
  void WriteEnd(OutputFile& out, uint64_t centralStart, uint64_t centralSize);
  void Warn(const Central& c, const std::string& text) { report_.warnings.push_back(c.name + ": " + text); }

  const InputFile& zip_;
  const BuildSettings& settings_;
  BuildReport& report_;
  uint64_t endPos_ = 0;
  size_t endLength_ = 0;
  std::string endRecord_;  // the end record with its comment
  uint64_t centralSize_ = 0, centralOffset_ = 0, totalEntries_ = 0;
  // The ZIP64 end record, when the archive has one: where it is, its length
  // (with any extensible data) and its fixed part.
  bool zip64_ = false;
  uint64_t zip64Pos_ = 0, zip64Length_ = 0;
  std::string zip64Fixed_;
  uint64_t dirEnd_ = 0;      // where the central directory's bytes end: the first end record
  uint64_t centralPos_ = 0;  // where the central directory really is
  uint64_t base_ = 0;        // where offset 0 of the archive is
  std::string central_;      // the central directory's bytes
  std::vector<Central> entries_;
  std::vector<Local> locals_;
  uint64_t centralEnd_ = 0;  // after the last central header
};

void Builder::FindEnd() {
  const uint64_t size = zip_.Size();
  if (size < END_FIXED) throw Refusal("not a ZIP archive (too short for an end of central directory record)");
  // The record and the longest comment it can have.
  const uint64_t lowest = size > END_FIXED + 0xFFFF ? size - END_FIXED - 0xFFFF : 0;
  const std::string tail = zip_.ReadAt(lowest, static_cast<size_t>(size - lowest));
  for (size_t i = tail.size() - END_FIXED + 1; i-- > 0;) {
    if (GetLE32(&tail[i]) != END_SIG) continue;
    const uint16_t commentLength = GetLE16(&tail[i + 20]);
    if (i + END_FIXED + commentLength > tail.size()) continue;
    endPos_ = lowest + i;
    endLength_ = END_FIXED + commentLength;
    endRecord_ = tail.substr(i, endLength_);
    const char* e = endRecord_.data();
    const uint16_t thisDisk = GetLE16(e + 4);
    const uint16_t centralDisk = GetLE16(e + 6);
    const uint16_t entriesThisDisk = GetLE16(e + 8);
    totalEntries_ = GetLE16(e + 10);
    centralSize_ = GetLE32(e + 12);
    centralOffset_ = GetLE32(e + 16);
    dirEnd_ = endPos_;
    const bool locator = endPos_ >= ZIP64_LOCATOR_SIZE &&
                         GetLE32(zip_.ReadAt(endPos_ - ZIP64_LOCATOR_SIZE, 4).data()) == ZIP64_LOCATOR_SIG;
    if (locator) {
      FindZip64End();
      return;
    }
    if (thisDisk == NO16 || centralDisk == NO16 || entriesThisDisk == NO16 || totalEntries_ == NO16 ||
        centralSize_ == NO32 || centralOffset_ == NO32)
      throw Refusal("damaged archive: the end record calls for ZIP64 records that are not there");
    if (thisDisk != 0 || centralDisk != 0 || entriesThisDisk != totalEntries_)
      throw Refusal("archives spread over several volumes are not supported");
    return;
  }
  throw Refusal("not a ZIP archive (no end of central directory record)");
}

// The locator just before the end record gives the ZIP64 end record's offset
// (the shared search, system/zipformat.h, which also looks right before the
// locator for a file whose offsets were never adjusted).
void Builder::FindZip64End() {
  const zipformat::ReadAt read = [this](uint64_t pos, void* buf, uint32_t len) {
    if (pos > zip_.Size() || zip_.Size() - pos < len) return false;
    zip_.ReadAt(pos, buf, len);
    return true;
  };
  zipformat::Zip64End found;
  switch (zipformat::FindZip64End(read, endPos_, found)) {
    case zipformat::Zip64Search::Found:
      break;
    case zipformat::Zip64Search::OtherDisks:
      throw Refusal("archives spread over several volumes are not supported");
    case zipformat::Zip64Search::None:
    case zipformat::Zip64Search::Missing:
      throw Refusal("damaged archive: the ZIP64 end record is not where its locator points");
  }
  zip64Pos_ = found.pos;
  zip64Length_ = found.length;
  zip64Fixed_ = zip_.ReadAt(zip64Pos_, ZIP64_END_FIXED);
  totalEntries_ = found.entries;
  centralSize_ = found.centralSize;
  centralOffset_ = found.centralOffset;
  zip64_ = true;
  dirEnd_ = zip64Pos_;
}

Central Builder::DecodeCentral(size_t at, uint64_t k) const {
  const char* h = &central_[at];
  Central c;
  c.at = at;
  c.pos = centralPos_ + at;
  c.versionMadeBy = GetLE16(h + 4);
  c.flags = GetLE16(h + 8);
  c.method = GetLE16(h + 10);
  c.timeDate = GetLE32(h + 12);
  c.crc = GetLE32(h + 16);
  c.compressedSize = GetLE32(h + 20);
  c.uncompressedSize = GetLE32(h + 24);
  c.nameLength = GetLE16(h + 28);
  c.extraLength = GetLE16(h + 30);
  const uint16_t commentLength = GetLE16(h + 32);
  const uint16_t diskStart = GetLE16(h + 34);
  c.externalAttr = GetLE32(h + 38);
  c.localOffset = GetLE32(h + 42);
  c.length = CENTRAL_FIXED + c.nameLength + c.extraLength + commentLength;
  if (central_.size() - at < c.length)
    throw Refusal("damaged archive: central directory entry " + std::to_string(k + 1) + " is cut short");
  c.name.assign(h + CENTRAL_FIXED, c.nameLength);

  // The ZIP64 field holds, in this order, the uncompressed size, the
  // compressed size, the local header's offset and the disk number, each
  // only when its 32-bit field is all ones.
  const size_t extraAt = at + CENTRAL_FIXED + c.nameLength;
  for (size_t p = 0; p + 4 <= c.extraLength;) {
    const uint16_t id = GetLE16(&central_[extraAt + p]);
    const uint16_t size = GetLE16(&central_[extraAt + p + 2]);
    if (c.extraLength - p - 4 < size) break;
    if (id == EXTRA_ZIP64) {
      c.zip64Body = CENTRAL_FIXED + c.nameLength + p + 4;
      break;
    }
    p += 4 + size;
  }
  const bool wide[3] = {c.uncompressedSize == NO32, c.compressedSize == NO32, c.localOffset == NO32};
  if (!wide[0] && !wide[1] && !wide[2] && diskStart != NO16) return c;
  if (c.zip64Body == 0)
    throw Refusal("damaged archive: entry " + c.name + " has no ZIP64 field for its 64-bit sizes or offset");
  const size_t bodySize = GetLE16(&central_[at + c.zip64Body - 2]);
  const size_t needed = 8 * (wide[0] + wide[1] + wide[2]) + (diskStart == NO16 ? 4 : 0);
  if (bodySize < needed) throw Refusal("damaged archive: the ZIP64 field of entry " + c.name + " is too short");
  size_t p = at + c.zip64Body;
  if (wide[0]) c.uncompressedSize = GetLE64(&central_[p]), p += 8;
  if (wide[1]) c.compressedSize = GetLE64(&central_[p]), p += 8;
  if (wide[2]) {
    c.localOffset = GetLE64(&central_[p]);
    c.zip64OffsetAt = p - at;
    p += 8;
  }
  if (diskStart == NO16 && GetLE32(&central_[p]) != 0)
    throw Refusal("archives spread over several volumes are not supported");
  return c;
}

void Builder::ReadCentral() {
  if (centralSize_ > dirEnd_) throw Refusal("damaged archive: the central directory is larger than the file");
  centralPos_ = dirEnd_ - centralSize_;
  if (centralOffset_ > centralPos_)
    throw Refusal("damaged archive: the central directory is not where the end record places it");
  base_ = centralPos_ - centralOffset_;
  central_ = zip_.ReadAt(centralPos_, static_cast<size_t>(centralSize_));

  size_t p = 0;
  // Every record takes at least its fixed part, so a count the directory
  // cannot hold ends at the first missing record.
  for (uint64_t k = 0; k < totalEntries_; ++k) {
    if (central_.size() - p < CENTRAL_FIXED || GetLE32(&central_[p]) != CENTRAL_SIG)
      throw Refusal("damaged archive: central directory entry " + std::to_string(k + 1) + " is missing");
    entries_.push_back(DecodeCentral(p, k));
    p += entries_.back().length;
  }
  centralEnd_ = centralPos_ + p;
}

Local Builder::ReadLocal(const Central& c) const {
  Local l;
  if (c.localOffset >= centralPos_ - base_) throw Refusal("damaged archive: no local header for " + c.name);
  l.pos = base_ + c.localOffset;
  if (centralPos_ - l.pos < LOCAL_FIXED) throw Refusal("damaged archive: no local header for " + c.name);
  const std::string fixed = zip_.ReadAt(l.pos, LOCAL_FIXED);
  if (GetLE32(fixed.data()) != LOCAL_SIG) throw Refusal("damaged archive: no local header for " + c.name);
  l.nameLength = GetLE16(&fixed[26]);
  l.extraLength = GetLE16(&fixed[28]);
  l.dataPos = l.pos + LOCAL_FIXED + l.nameLength + l.extraLength;
  if (l.dataPos > centralPos_ || centralPos_ - l.dataPos < c.compressedSize)
    throw Refusal("damaged archive: the data of " + c.name + " run into the central directory");
  l.dataEnd = l.dataPos + c.compressedSize;
  l.end = l.dataEnd;
  const std::string extra = zip_.ReadAt(l.pos + LOCAL_FIXED + l.nameLength, l.extraLength);
  l.zip64 = HasBlock(extra, EXTRA_ZIP64);
  if (c.flags & FLAG_DATA_DESCRIPTOR) {
    // CRC and the two sizes, 8 bytes each after a ZIP64 local header, with
    // or without the signature in front.
    const uint64_t bare = l.zip64 ? 20 : 12;
    uint64_t descriptor = bare;
    if (centralPos_ - l.dataEnd >= bare + 4 && GetLE32(zip_.ReadAt(l.dataEnd, 4).data()) == DESCRIPTOR_SIG)
      descriptor = bare + 4;
    if (centralPos_ - l.dataEnd < descriptor)
      throw Refusal("damaged archive: the data descriptor of " + c.name + " is missing");
    l.end += descriptor;
  }
  l.newExtra = extra;
  return l;
}

std::optional<std::string> Builder::LinkTarget(const Central& c, const Local& l, std::string& why) const {
  if (c.flags & FLAG_ENCRYPTED) {
    why = "its target is encrypted";
    return std::nullopt;
  }
  if (c.uncompressedSize == 0 || c.uncompressedSize > MAX_LINK_TARGET) {
    why = "its target is empty or longer than " + std::to_string(MAX_LINK_TARGET) + " bytes";
    return std::nullopt;
  }
  if (l.zip64) {
    // The target must be the whole local extra field, so the sizes the ZIP64
    // field carries would be lost.
    why = "its local header keeps its sizes in a ZIP64 field";
    return std::nullopt;
  }
  std::string target;
  CRC crc;
  if (c.method == 0) {
    if (c.compressedSize != c.uncompressedSize) {
      why = "its stored sizes disagree";
      return std::nullopt;
    }
    target = zip_.ReadAt(l.dataPos, static_cast<size_t>(c.compressedSize));
    crc.Calc(target.data(), static_cast<uint32_t>(target.size()));
  } else if (c.method == 8 || c.method == 9) {
    FileInflate io(zip_, l.dataPos, c.compressedSize, MAX_LINK_TARGET);
    Inflate decoder(&io);
    if (decoder.DoInflate(c.method == 8 ? 1 : 0) != 0 || io.total != c.uncompressedSize) {
      why = "its compressed target does not decode";
      return std::nullopt;
    }
    target = io.result;
    crc = io.crc;
  } else {
    why = "its target is compressed with method " + std::to_string(c.method);
    return std::nullopt;
  }
  if ((crc.crc ^ 0xFFFFFFFFu) != c.crc) {
    why = "its target fails the CRC check";
    return std::nullopt;
  }
  if (target.find('\0') != std::string::npos) {
    why = "its target holds a NUL byte";
    return std::nullopt;
  }
  return target;
}

std::string Builder::NewLocalExtra(const Central& c, const Local& l, const std::string& extra) {
  const uint32_t mode = c.externalAttr >> 16;
  if (settings_.keepExtra || (c.versionMadeBy >> 8) != HOST_UNIX || mode == 0) return extra;
  const bool isLink = (mode & TYPE_MASK) == TYPE_LINK;

  // Already in a form the stub reads.
  if (extra.size() >= 16 && GetLE16(&extra[2]) >= 12) {
    const uint16_t first = GetLE16(&extra[0]);
    if ((first == EXTRA_PKWARE_UNIX && (!isLink || extra.size() > 16)) || (first == EXTRA_INFOZIP_UNIX && !isLink))
      return extra;
  }

  const auto blocks = SplitExtra(extra);
  const std::string centralExtra = central_.substr(c.at + CENTRAL_FIXED + c.nameLength, c.extraLength);
  const auto centralBlocks = SplitExtra(centralExtra);

  // Times: the extended timestamp when there is one, else the DOS stamp.
  std::optional<uint32_t> mtime, atime;
  if (const Block* ut = FindBlock(blocks, EXTRA_TIMESTAMP); ut && !ut->body.empty()) {
    const uint8_t present = static_cast<uint8_t>(ut->body[0]);
    size_t at = 1;
    if ((present & 1) && at + 4 <= ut->body.size()) {
      mtime = GetLE32(&ut->body[at]);
      at += 4;
    }
    if ((present & 2) && at + 4 <= ut->body.size()) atime = GetLE32(&ut->body[at]);
  }
  if (!mtime) {
    if (const Block* ut = FindBlock(centralBlocks, EXTRA_TIMESTAMP);
        ut && ut->body.size() >= 5 && (static_cast<uint8_t>(ut->body[0]) & 1))
      mtime = GetLE32(&ut->body[1]);
  }
  if (!mtime) {
    time_t t = 0;
    if (sysDosDateTimeToFileTime(static_cast<uint16_t>(c.timeDate >> 16), static_cast<uint16_t>(c.timeDate), &t) == 0 &&
        t >= 0 && static_cast<uint64_t>(t) <= 0xFFFFFFFFull)
      mtime = static_cast<uint32_t>(t);
    else
      mtime = 0;
  }
  if (!atime) atime = mtime;

  // Owner and group: from the variable-size id block, when present and small
  // enough for the 16-bit fields; otherwise 0.
  uint32_t uid = 0, gid = 0;
  const Block* ids = FindBlock(blocks, EXTRA_UNIX_IDS);
  if (!ids) ids = FindBlock(centralBlocks, EXTRA_UNIX_IDS);
  if (ids && ids->body.size() >= 3 && ids->body[0] == 1) {
    const size_t uidSize = static_cast<uint8_t>(ids->body[1]);
    auto u = VarLE(ids->body, 2, uidSize);
    std::optional<uint32_t> g;
    if (2 + uidSize < ids->body.size()) g = VarLE(ids->body, 3 + uidSize, static_cast<uint8_t>(ids->body[2 + uidSize]));
    if (u && g && *u <= 0xFFFF && *g <= 0xFFFF) {
      uid = *u;
      gid = *g;
    } else {
      Warn(c, "owner or group does not fit 16 bits; stored as 0");
    }
  }

  std::string fixed;
  PutLE32(fixed, *atime);
  PutLE32(fixed, *mtime);
  PutLE16(fixed, uid);
  PutLE16(fixed, gid);

  std::string out;
  if (isLink) {
    std::string why;
    if (auto target = LinkTarget(c, l, why)) {
      // The stub takes everything after the block's fixed part as the target,
      // so this block must be the whole field.
      PutLE16(out, EXTRA_PKWARE_UNIX);
      PutLE16(out, static_cast<uint32_t>(12 + target->size()));
      out += fixed;
      out += *target;
      ++report_.linksCarried;
      ++report_.unixBlocksAdded;
      return out;
    }
    Warn(c, "symbolic link cannot be carried (" + why + "); it will be extracted as a file");
  }

  PutLE16(out, EXTRA_INFOZIP_UNIX);
  PutLE16(out, 12);
  out += fixed;
  if (blocks) {
    for (const Block& b : *blocks) {
      if (b.id == EXTRA_INFOZIP_UNIX || b.id == EXTRA_PKWARE_UNIX) continue;
      PutLE16(out, b.id);
      PutLE16(out, static_cast<uint32_t>(b.body.size()));
      out += b.body;
    }
  } else {
    out += extra;
  }
  if (out.size() > 0xFFFF) {
    Warn(c, "extra field would grow too large; left as it is");
    return extra;
  }
  ++report_.unixBlocksAdded;
  return out;
}

// The entry's central record with its local header's new offset. An offset
// that does not fit 32 bits goes into the ZIP64 field (made when there is
// none), and the record then asks for version 4.5.
std::string Builder::CentralRecord(const Central& c, uint64_t newOffset) const {
  std::string rec = central_.substr(c.at, c.length);
  if (c.zip64OffsetAt != 0) {
    SetLE64(rec, c.zip64OffsetAt, newOffset);
    return rec;
  }
  if (newOffset < NO32) {
    SetLE32(rec, 42, static_cast<uint32_t>(newOffset));
    return rec;
  }
  std::string value;
  PutLE64(value, newOffset);
  size_t insertAt;
  size_t grow = 8;
  if (c.zip64Body != 0) {
    // After the sizes the field holds, before a disk number.
    insertAt = c.zip64Body + 8 * ((GetLE32(&rec[24]) == NO32) + (GetLE32(&rec[20]) == NO32));
    const uint32_t bodySize = GetLE16(&rec[c.zip64Body - 2]) + 8u;
    if (bodySize > 0xFFFF) throw Refusal("the ZIP64 field of entry " + c.name + " has no room for its new offset");
    SetLE16(rec, c.zip64Body - 2, bodySize);
  } else {
    insertAt = CENTRAL_FIXED + c.nameLength + c.extraLength;
    std::string block;
    PutLE16(block, EXTRA_ZIP64);
    PutLE16(block, 8);
    value = block + value;
    grow = value.size();
  }
  if (c.extraLength + grow > 0xFFFF)
    throw Refusal("the extra field of entry " + c.name + " has no room for a 64-bit offset");
  rec.insert(insertAt, value);
  SetLE16(rec, 30, static_cast<uint32_t>(c.extraLength + grow));
  SetLE32(rec, 42, NO32);
  if (GetLE16(&rec[6]) < VERSION_ZIP64) SetLE16(rec, 6, VERSION_ZIP64);
  return rec;
}

// The end records. A ZIP64 end record and its locator are written when the
// archive had them or when the count, the directory's size or its offset no
// longer fit the 32-bit end record; its fields then say 0xFFFF(FFFF).
void Builder::WriteEnd(OutputFile& out, uint64_t centralStart, uint64_t centralSize) {
  const uint64_t count = entries_.size();
  std::string end = endRecord_;
  const bool wide = zip64_ || count >= NO16 || centralSize >= NO32 || centralStart >= NO32;
  if (!wide) {
    SetLE32(end, 12, static_cast<uint32_t>(centralSize));
    SetLE32(end, 16, static_cast<uint32_t>(centralStart));
    out.Append(end);
    return;
  }
  report_.zip64 = true;
  const uint64_t zip64At = out.Position();
  std::string record = zip64Fixed_;
  if (!zip64_) {
    PutLE32(record, ZIP64_END_SIG);
    PutLE64(record, ZIP64_END_FIXED - 12);
    PutLE16(record, VERSION_ZIP64);  // made by
    PutLE16(record, VERSION_ZIP64);  // needed
    PutLE32(record, 0);              // this disk
    PutLE32(record, 0);              // the directory's disk
    record.append(32, '\0');
  }
  SetLE64(record, 24, count);
  SetLE64(record, 32, count);
  SetLE64(record, 40, centralSize);
  SetLE64(record, 48, centralStart);
  out.Append(record);
  if (zip64_) out.Copy(zip_, zip64Pos_ + ZIP64_END_FIXED, zip64Length_ - ZIP64_END_FIXED);  // extensible data

  std::string locator;
  PutLE32(locator, ZIP64_LOCATOR_SIG);
  PutLE32(locator, 0);
  PutLE64(locator, zip64At);
  PutLE32(locator, 1);
  out.Append(locator);

  const auto fit16 = [&](size_t at, uint64_t v) {
    SetLE16(end, at, GetLE16(&end[at]) == NO16 || v >= NO16 ? NO16 : static_cast<uint32_t>(v));
  };
  const auto fit32 = [&](size_t at, uint64_t v) {
    SetLE32(end, at, GetLE32(&end[at]) == NO32 || v >= NO32 ? NO32 : static_cast<uint32_t>(v));
  };
  fit16(8, count);
  fit16(10, count);
  fit32(12, centralSize);
  fit32(16, centralStart);
  out.Append(end);
}

void Builder::Plan() {
  FindEnd();
  ReadCentral();
  report_.entries = entries_.size();
  for (const Central& c : entries_)
    report_.names.emplace_back(c.name, (c.versionMadeBy >> 8) == 3 ? c.externalAttr >> 16 : 0u);
  locals_.reserve(entries_.size());
  for (const Central& c : entries_) {
    locals_.push_back(ReadLocal(c));
    if (!settings_.keepExtra) locals_.back().newExtra = NewLocalExtra(c, locals_.back(), locals_.back().newExtra);
  }
}

void Builder::Write(const std::string& stub, OutputFile& out) {
  const uint64_t shift = stub.size();
  out.Append(stub);
  std::vector<uint64_t> newOffsets;
  newOffsets.reserve(entries_.size());
  if (settings_.keepExtra) {
    // The entries as they are, from the archive's first byte on.
    out.Copy(zip_, base_, centralPos_ - base_);
    for (const Central& c : entries_) newOffsets.push_back(c.localOffset + shift);
  } else {
    for (size_t k = 0; k < entries_.size(); ++k) {
      const Local& l = locals_[k];
      newOffsets.push_back(out.Position());
      std::string header = zip_.ReadAt(l.pos, LOCAL_FIXED + l.nameLength);
      SetLE16(header, 28, static_cast<uint32_t>(l.newExtra.size()));
      out.Append(header);
      out.Append(l.newExtra);
      out.Copy(zip_, l.dataPos, l.end - l.dataPos);
    }
  }
  const uint64_t centralStart = out.Position();
  for (size_t k = 0; k < entries_.size(); ++k) out.Append(CentralRecord(entries_[k], newOffsets[k]));
  // Whatever lies between the last header and the end records (a directory
  // signature) belongs to the directory and moves with it.
  out.Copy(zip_, centralEnd_, dirEnd_ - centralEnd_);
  WriteEnd(out, centralStart, out.Position() - centralStart);
  out.Flush();
}

SfxBuild::SfxBuild(const InputFile& zip, const BuildSettings& settings, BuildReport& report)
    : builder_(new Builder(zip, settings, report)) {
  try {
    builder_->Plan();
  } catch (...) {
    delete builder_;
    throw;
  }
}

SfxBuild::~SfxBuild() { delete builder_; }

void SfxBuild::Write(const std::string& stub, OutputFile& out) { builder_->Write(stub, out); }

}  // namespace mkvusfx
