// Writing and reading the installer block; see installerblock.h for the layout.
#include "archive/installerblock.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "archive/programimage.h"
#include "archive/zip64.h"
#include "archive/zipfile.h"
#include "extract/crc.h"
#include "extract/stream.h"
#include "options/options.h"
#include "system/byteorder.h"
#include "system/zipformat.h"

namespace installer {
namespace {

// Appends one field as a 16-bit little-endian tag, a 16-bit little-endian length and the value's
// bytes; a 2-byte value thus takes 6 bytes. A value too long for the 16-bit length throws rather
// than being cut.
void PutField(std::string& out, uint16_t tag, const std::string& value) {
  if (value.size() > 0xFFFF) throw std::length_error("an installer setting is longer than 65535 bytes");
  zipformat::PutLE16(out, tag);
  zipformat::PutLE16(out, static_cast<uint32_t>(value.size()));
  out += value;
}

// Inverts the running register at the end, so the result matches the finished CRC-32 stored in the
// block.
uint32_t Crc32(const uint8_t* data, size_t size) {
  CRC crc;
  crc.Calc(data, static_cast<uint32_t>(size));
  return ~crc.crc;
}

}  // namespace

// Lays out the magic, version, flags and a 32-bit length placeholder, then the fields in a fixed
// order, then a CRC over every byte before it. Empty optional strings are left out, while each
// command and option word is written even when empty.
std::string Encode(const Config& config) {
  std::string out(kMagic, sizeof kMagic);
  zipformat::PutLE16(out, kVersion);
  uint16_t flags = 0;
  if (config.shell) flags |= kFlagShell;
  if (config.temp) flags |= kFlagTemp;
  if (config.keepTemp) flags |= kFlagKeepTemp;
  if (config.needRoot) flags |= kFlagNeedRoot;
  if (config.progress) flags |= kFlagProgress;
  zipformat::PutLE16(out, flags);
  zipformat::PutLE32(out, 0);  // the length, set below
  for (const std::string& word : config.command) PutField(out, kTagCommandWord, word);
  if (!config.targetDir.empty()) PutField(out, kTagTargetDir, config.targetDir);
  if (!config.message.empty()) PutField(out, kTagMessage, config.message);
  for (const std::string& word : config.options) PutField(out, kTagOption, word);
  if (!config.license.empty()) PutField(out, kTagLicense, config.license);
  // The length counts the whole block, including the CRC that is appended last.
  const size_t total = out.size() + kCrcSize;
  if (total > kMaxBlock) throw std::length_error("the installer settings are longer than 65536 bytes");
  // The placeholder at offset 12 is patched byte by byte, little-endian. This must happen before
  // the CRC is taken, because the CRC covers it.
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<char>((total >> (8 * i)) & 0xFF);
  zipformat::PutLE32(out, Crc32(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  return out;
}

// Returns the declared length only when the magic matches and the length is between an empty block
// (header plus CRC) and kMaxBlock; otherwise 0. It does not check the length against `available`;
// callers compare it with the bytes they have.
size_t BlockLength(const uint8_t* header, size_t available) {
  if (available < kHeaderSize || std::memcmp(header, kMagic, sizeof kMagic) != 0) return 0;
  const uint32_t length = GetLE32(header + 12);
  if (length < kHeaderSize + kCrcSize || length > kMaxBlock) return 0;
  return length;
}

// The size must equal the declared length exactly. The CRC is checked before the version, so a
// damaged block reports Damaged rather than NewerVersion. Fields are parsed into a local Config,
// so `config` is left untouched on every failure.
DecodeResult Decode(const uint8_t* block, size_t size, Config& config) {
  if (BlockLength(block, size) != size) return DecodeResult::NotABlock;
  if (GetLE32(block + size - kCrcSize) != Crc32(block, size - kCrcSize)) return DecodeResult::Damaged;
  if (GetLE16(block + 8) != kVersion) return DecodeResult::NewerVersion;
  const uint16_t flags = GetLE16(block + 10);
  Config c;
  c.shell = (flags & kFlagShell) != 0;
  c.temp = (flags & kFlagTemp) != 0;
  c.keepTemp = (flags & kFlagKeepTemp) != 0;
  c.needRoot = (flags & kFlagNeedRoot) != 0;
  c.progress = (flags & kFlagProgress) != 0;
  size_t at = kHeaderSize;
  const size_t end = size - kCrcSize;
  while (at < end) {
    // A field header or value cut off by the CRC makes the whole block Damaged.
    if (end - at < 4) return DecodeResult::Damaged;
    const uint16_t tag = GetLE16(block + at);
    const size_t length = GetLE16(block + at + 2);
    at += 4;
    if (end - at < length) return DecodeResult::Damaged;
    std::string value(reinterpret_cast<const char*>(block + at), length);
    at += length;
    // Tags outside the known range are skipped once their bounds are checked, so later fields are
    // still read.
    if (tag < kTagCommandWord || tag > kTagLicense) continue;
    // A zero byte could not reach the command or a path intact.
    if (value.find('\0') != std::string::npos) return DecodeResult::Damaged;
    if (tag == kTagCommandWord)
      c.command.push_back(std::move(value));
    else if (tag == kTagTargetDir)
      c.targetDir = std::move(value);
    else if (tag == kTagMessage)
      c.message = std::move(value);
    else if (tag == kTagOption)
      c.options.push_back(std::move(value));
    else
      c.license = std::move(value);
  }
  // In shell mode the whole command must be one word.
  if (c.shell && c.command.size() != 1) return DecodeResult::Damaged;
  config = std::move(c);
  return DecodeResult::Ok;
}

}  // namespace installer

namespace {

// True only when the seek and read succeed and the full `len` bytes come back.
bool ReadWhole(VuStream* stream, uint64_t at, void* buf, uint32_t len) {
  uint32_t got = 0;
  stream->SeekStream(at, SYS_FPOS_BEGIN);
  return stream->ReadStream(buf, len, &got) == 0 && got == len;
}

}  // namespace

// Returns 0 when the header is absent, malformed, or declares a block running past the end of the
// file. The cast is safe because BlockLength never exceeds kMaxBlock.
uint32_t InstallerBlockLength(VuStream* stream, uint64_t size, uint32_t at) {
  if (at > size || size - at < installer::kHeaderSize) return 0;
  uint8_t header[installer::kHeaderSize];
  if (!ReadWhole(stream, at, header, sizeof header)) return 0;
  const size_t length = installer::BlockLength(header, sizeof header);
  if (length > size - at) return 0;
  return static_cast<uint32_t>(length);
}

namespace {

// True when the archive's directory offset counts every byte in front of it:
// the directory, where the offset puts it, ends exactly where the end record
// (or the ZIP64 one) begins. mkvusfx and `zip -A` write such offsets. A ZIP
// merely appended to a program (`cat stub some.zip`) has offsets that count
// from its own first byte, so whatever stands there, even bytes that read as
// a settings block, was never placed by the builder and carries no command.
bool OffsetsCountTheProgram(VuStream* stream, uint64_t size) {
  constexpr uint32_t kEndSearch = END_FIXED + 65535;  // the record and its longest comment
  if (size < END_FIXED) return false;
  const uint32_t window = size < kEndSearch ? static_cast<uint32_t>(size) : kEndSearch;
  std::vector<uint8_t> tail(window);
  uint32_t got = 0;
  stream->SeekStream(size - window, SYS_FPOS_BEGIN);
  if (stream->ReadStream(tail.data(), window, &got) != 0 || got != window) return false;
  // FindLastSig tries positions up to n - 4. Passing window - (END_FIXED - 4) makes the last
  // candidate window - END_FIXED, so every candidate's fixed fields lie inside `tail`.
  const uint8_t* end = VuZipFile::FindLastSig(END_SIG, tail.data(), window - (END_FIXED - 4));
  if (end == nullptr) return false;
  const uint64_t endPos = size - window + static_cast<uint64_t>(end - tail.data());
  uint64_t dirSize = GetLE32(end + 12), dirOffset = GetLE32(end + 16), dirEnd = endPos;
  Zip64End zip64;
  switch (FindZip64End(stream, size, endPos, zip64)) {
    case Zip64Found::Found:
      dirSize = zip64.centralSize;
      dirOffset = zip64.centralOffset;
      dirEnd = zip64.pos;
      break;
    case Zip64Found::Damaged:
      return false;
    case Zip64Found::None:
      break;
  }
  // For example, a directory at 5000 of size 300 before an end record at 5300 passes. The same
  // archive appended behind a 4096-byte stub stores offset 904, and 5300 - 904 is not 300.
  return dirOffset <= dirEnd && dirEnd - dirOffset == dirSize;
}

}  // namespace

// The block is looked for right where the program image ends. It is read only if the archive's
// offsets count the program, and it is returned undecoded.
bool ReadInstallerBlock(VuStream* stream, uint64_t size, std::string& block) {
  const uint32_t at = ProgramImageEnd(stream, size);
  if (at == 0) return false;
  const uint32_t length = InstallerBlockLength(stream, size, at);
  if (length == 0) return false;
  if (!OffsetsCountTheProgram(stream, size)) return false;
  block.resize(length);
  return ReadWhole(stream, at, block.data(), length);
}

bool ReadInstallerBlockOf(const char* path, std::string& block) {
  StreamFile file(RunFindSettings(), path, SYS_ACCESS_READ, 292, SYS_CREATE_NONE, 128, nullptr);
  if (!file.IsStreamOpen()) return false;
  // The file size is taken by seeking to the end; ReadInstallerBlock seeks again before each read.
  const uint64_t size = file.SeekStream(0, SYS_FPOS_END);
  return ReadInstallerBlock(&file, size, block);
}
