#include "sfxbuild.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

#include "archive/records.h"
#include "extract/crc.h"
#include "extract/inflate.h"
#include "system/byteorder.h"
#include "system/dates.h"

namespace mkvusfx {
namespace {

constexpr uint32_t ZIP64_LOCATOR_SIG = 0x07064B50;
constexpr uint32_t DESCRIPTOR_SIG = 0x08074B50;
constexpr uint16_t EXTRA_ZIP64 = 0x0001;
constexpr uint16_t EXTRA_PKWARE_UNIX = 0x000D;
constexpr uint16_t EXTRA_INFOZIP_UNIX = 0x5855;  // "UX": times and 16-bit ids
constexpr uint16_t EXTRA_TIMESTAMP = 0x5455;     // "UT": extended timestamps
constexpr uint16_t EXTRA_UNIX_IDS = 0x7875;      // "ux": variable-size ids
constexpr unsigned HOST_UNIX = 3;
constexpr uint32_t TYPE_MASK = 0xF000;
constexpr uint32_t TYPE_LINK = 0xA000;
constexpr unsigned MAX_LINK_TARGET = 1023;  // what the stub keeps

void PutLE16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutLE32(std::string& out, uint32_t v) {
  PutLE16(out, v & 0xFFFF);
  PutLE16(out, v >> 16);
}
void SetLE32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Central {
  size_t pos = 0;  // of the header, in the input
  size_t length = 0;
  uint16_t versionMadeBy = 0, flags = 0, method = 0, nameLength = 0, extraLength = 0;
  uint32_t timeDate = 0, crc = 0, compressedSize = 0, uncompressedSize = 0;
  uint16_t diskStart = 0;
  uint32_t externalAttr = 0, localOffset = 0;
  std::string name;
};

struct Local {
  size_t pos = 0;  // of the header, in the input
  uint16_t nameLength = 0, extraLength = 0;
  size_t dataPos = 0, dataEnd = 0, end = 0;  // end: after a data descriptor, if any
};

struct Block {
  uint16_t id;
  std::string body;
};

// Splits an extra field into its blocks; nothing when it does not split cleanly.
std::optional<std::vector<Block>> SplitExtra(const std::string& extra) {
  std::vector<Block> blocks;
  size_t p = 0;
  while (p < extra.size()) {
    if (extra.size() - p < 4) return std::nullopt;
    uint16_t id = GetLE16(&extra[p]);
    uint16_t size = GetLE16(&extra[p + 2]);
    if (extra.size() - p - 4 < size) return std::nullopt;
    blocks.push_back({id, extra.substr(p + 4, size)});
    p += 4 + size;
  }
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

// The decoder reads from memory and keeps at most `limit` + 1 output bytes,
// enough to tell a target that is too long.
class MemoryInflate : public InflateIO {
 public:
  MemoryInflate(const char* data, uint32_t size, uint32_t limit)
      : src_(data), left_(size), limit_(limit), in_(61440), out_(65536), work_(10240) {
    InBuf = in_.data();
    OutBuf = out_.data();
    WorkBuf = work_.data();
  }
  uint32_t Read(void* buf, uint32_t len) override {
    uint32_t n = std::min(len, left_);
    std::memcpy(buf, src_, n);
    src_ += n;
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
  const char* src_;
  uint32_t left_;
  uint32_t limit_;
  std::vector<uint8_t> in_, out_, work_;
};

class Builder {
 public:
  Builder(const std::string& zip, const BuildSettings& settings, BuildReport& report)
      : zip_(zip), settings_(settings), report_(report) {}

  std::string Build(const std::string& stub);

 private:
  void FindEnd();
  void ReadCentral();
  Local ReadLocal(const Central& c) const;
  std::string NewLocalExtra(const Central& c, const Local& l, const std::string& extra);
  std::optional<std::string> LinkTarget(const Central& c, const Local& l, std::string& why) const;
  void Warn(const Central& c, const std::string& text) { report_.warnings.push_back(c.name + ": " + text); }

  const std::string& zip_;
  const BuildSettings& settings_;
  BuildReport& report_;
  size_t endPos_ = 0, endLength_ = 0;
  uint32_t centralSize_ = 0, centralOffset_ = 0;
  uint16_t totalEntries_ = 0;
  size_t centralPos_ = 0;  // where the central directory really is
  size_t base_ = 0;        // where offset 0 of the archive is
  std::vector<Central> entries_;
  size_t centralEnd_ = 0;  // after the last central header
};

void Builder::FindEnd() {
  const size_t size = zip_.size();
  if (size < END_FIXED) throw Refusal("not a ZIP archive (too short for an end of central directory record)");
  const size_t lowest = size > END_FIXED + 0xFFFF ? size - END_FIXED - 0xFFFF : 0;
  for (size_t i = size - END_FIXED + 1; i-- > lowest;) {
    if (GetLE32(&zip_[i]) != END_SIG) continue;
    uint16_t commentLength = GetLE16(&zip_[i + 20]);
    if (i + END_FIXED + commentLength > size) continue;
    endPos_ = i;
    endLength_ = END_FIXED + commentLength;
    const uint16_t thisDisk = GetLE16(&zip_[i + 4]);
    const uint16_t centralDisk = GetLE16(&zip_[i + 6]);
    const uint16_t entriesThisDisk = GetLE16(&zip_[i + 8]);
    totalEntries_ = GetLE16(&zip_[i + 10]);
    centralSize_ = GetLE32(&zip_[i + 12]);
    centralOffset_ = GetLE32(&zip_[i + 16]);
    if ((i >= 20 && GetLE32(&zip_[i - 20]) == ZIP64_LOCATOR_SIG) || thisDisk == 0xFFFF || centralDisk == 0xFFFF ||
        entriesThisDisk == 0xFFFF || totalEntries_ == 0xFFFF || centralSize_ == 0xFFFFFFFFu ||
        centralOffset_ == 0xFFFFFFFFu)
      throw Refusal("ZIP64 archives are not supported: the self-extractor reads 32-bit records only");
    if (thisDisk != 0 || centralDisk != 0 || entriesThisDisk != totalEntries_)
      throw Refusal("archives spread over several volumes are not supported");
    return;
  }
  throw Refusal("not a ZIP archive (no end of central directory record)");
}

void Builder::ReadCentral() {
  if (centralSize_ > endPos_) throw Refusal("damaged archive: the central directory is larger than the file");
  centralPos_ = endPos_ - centralSize_;
  if (centralOffset_ > centralPos_)
    throw Refusal("damaged archive: the central directory is not where the end record places it");
  base_ = centralPos_ - centralOffset_;

  size_t p = centralPos_;
  for (unsigned k = 0; k < totalEntries_; ++k) {
    if (endPos_ - p < CENTRAL_FIXED || GetLE32(&zip_[p]) != CENTRAL_SIG)
      throw Refusal("damaged archive: central directory entry " + std::to_string(k + 1) + " is missing");
    const char* h = &zip_[p];
    Central c;
    c.pos = p;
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
    c.diskStart = GetLE16(h + 34);
    c.externalAttr = GetLE32(h + 38);
    c.localOffset = GetLE32(h + 42);
    c.length = CENTRAL_FIXED + c.nameLength + c.extraLength + commentLength;
    if (endPos_ - p < c.length)
      throw Refusal("damaged archive: central directory entry " + std::to_string(k + 1) + " is cut short");
    c.name.assign(h + CENTRAL_FIXED, c.nameLength);
    const std::string extra(h + CENTRAL_FIXED + c.nameLength, c.extraLength);
    if (c.compressedSize == 0xFFFFFFFFu || c.uncompressedSize == 0xFFFFFFFFu || c.localOffset == 0xFFFFFFFFu ||
        c.diskStart == 0xFFFF || HasBlock(extra, EXTRA_ZIP64))
      throw Refusal("ZIP64 archives are not supported: entry " + c.name + " has 64-bit sizes or offsets");
    entries_.push_back(std::move(c));
    p += entries_.back().length;
  }
  centralEnd_ = p;
}

Local Builder::ReadLocal(const Central& c) const {
  Local l;
  l.pos = base_ + c.localOffset;
  if (l.pos >= centralPos_ || centralPos_ - l.pos < LOCAL_FIXED || GetLE32(&zip_[l.pos]) != LOCAL_SIG)
    throw Refusal("damaged archive: no local header for " + c.name);
  l.nameLength = GetLE16(&zip_[l.pos + 26]);
  l.extraLength = GetLE16(&zip_[l.pos + 28]);
  l.dataPos = l.pos + LOCAL_FIXED + l.nameLength + l.extraLength;
  if (l.dataPos > centralPos_ || centralPos_ - l.dataPos < c.compressedSize)
    throw Refusal("damaged archive: the data of " + c.name + " run into the central directory");
  l.dataEnd = l.dataPos + c.compressedSize;
  l.end = l.dataEnd;
  if (c.flags & FLAG_DATA_DESCRIPTOR) {
    size_t descriptor = centralPos_ - l.dataEnd >= 16 && GetLE32(&zip_[l.dataEnd]) == DESCRIPTOR_SIG ? 16 : 12;
    if (centralPos_ - l.dataEnd < descriptor)
      throw Refusal("damaged archive: the data descriptor of " + c.name + " is missing");
    l.end += descriptor;
  }
  const std::string localExtra = zip_.substr(l.pos + LOCAL_FIXED + l.nameLength, l.extraLength);
  if (HasBlock(localExtra, EXTRA_ZIP64))
    throw Refusal("ZIP64 archives are not supported: entry " + c.name + " has 64-bit sizes");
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
  std::string target;
  CRC crc;
  const char* data = zip_.data() + l.dataPos;
  if (c.method == 0) {
    if (c.compressedSize != c.uncompressedSize) {
      why = "its stored sizes disagree";
      return std::nullopt;
    }
    target.assign(data, c.compressedSize);
    crc.Calc(target.data(), static_cast<uint32_t>(target.size()));
  } else if (c.method == 8 || c.method == 9) {
    MemoryInflate io(data, c.compressedSize, MAX_LINK_TARGET);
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
  const std::string centralExtra = zip_.substr(c.pos + CENTRAL_FIXED + c.nameLength, c.extraLength);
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
    if (sysDosDateTimeToFileTime(static_cast<uint16_t>(c.timeDate >> 16), static_cast<uint16_t>(c.timeDate), &t) ==
            0 &&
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

std::string Builder::Build(const std::string& stub) {
  FindEnd();
  ReadCentral();
  report_.entries = static_cast<unsigned>(entries_.size());
  std::vector<Local> locals;
  locals.reserve(entries_.size());
  for (const Central& c : entries_) locals.push_back(ReadLocal(c));

  const uint64_t shift = stub.size();
  std::string out = stub;

  if (settings_.keepExtra) {
    // The archive as it is, from its first byte to its end record.
    out.append(zip_, base_, endPos_ + endLength_ - base_);
    if (out.size() > kMaxOutput) throw Refusal("the result would be larger than 4 GiB");
    for (const Central& c : entries_) SetLE32(out, shift + (c.pos - base_) + 42, static_cast<uint32_t>(c.localOffset + shift));
    SetLE32(out, shift + (endPos_ - base_) + 16, static_cast<uint32_t>(centralOffset_ + shift));
    return out;
  }

  std::vector<uint64_t> newOffsets;
  newOffsets.reserve(entries_.size());
  for (size_t k = 0; k < entries_.size(); ++k) {
    const Central& c = entries_[k];
    const Local& l = locals[k];
    const std::string extra = zip_.substr(l.pos + LOCAL_FIXED + l.nameLength, l.extraLength);
    const std::string newExtra = NewLocalExtra(c, l, extra);
    newOffsets.push_back(out.size());
    const size_t header = out.size();
    out.append(zip_, l.pos, LOCAL_FIXED + l.nameLength);
    out[header + 28] = static_cast<char>(newExtra.size() & 0xFF);
    out[header + 29] = static_cast<char>(newExtra.size() >> 8);
    out += newExtra;
    out.append(zip_, l.dataPos, l.end - l.dataPos);
    if (out.size() > kMaxOutput) throw Refusal("the result would be larger than 4 GiB");
  }
  const uint64_t centralStart = out.size();
  for (size_t k = 0; k < entries_.size(); ++k) {
    const size_t at = out.size();
    out.append(zip_, entries_[k].pos, entries_[k].length);
    if (out.size() > kMaxOutput) throw Refusal("the result would be larger than 4 GiB");
    SetLE32(out, at + 42, static_cast<uint32_t>(newOffsets[k]));
  }
  // Whatever lies between the last header and the end record (a directory
  // signature) belongs to the directory and moves with it.
  out.append(zip_, centralEnd_, endPos_ - centralEnd_);
  const uint64_t centralSize = out.size() - centralStart;
  const size_t end = out.size();
  out.append(zip_, endPos_, endLength_);
  if (out.size() > kMaxOutput) throw Refusal("the result would be larger than 4 GiB");
  SetLE32(out, end + 12, static_cast<uint32_t>(centralSize));
  SetLE32(out, end + 16, static_cast<uint32_t>(centralStart));
  return out;
}

}  // namespace

std::string BuildSfx(const std::string& stub, const std::string& zip, const BuildSettings& settings,
                     BuildReport& report) {
  Builder builder(zip, settings, report);
  return builder.Build(stub);
}

}  // namespace mkvusfx
