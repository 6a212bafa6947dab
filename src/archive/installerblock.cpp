// Writing and reading the installer block; see installerblock.h for the layout.
#include "archive/installerblock.h"

#include <cstring>
#include <stdexcept>

#include "archive/zipfile.h"
#include "extract/crc.h"
#include "extract/stream.h"
#include "system/byteorder.h"

namespace installer {
namespace {

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void PutField(std::string& out, uint16_t tag, const std::string& value) {
  if (value.size() > 0xFFFF) throw std::length_error("an installer setting is longer than 65535 bytes");
  Put16(out, tag);
  Put16(out, static_cast<uint32_t>(value.size()));
  out += value;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  CRC crc;
  crc.Calc(data, static_cast<uint32_t>(size));
  return ~crc.crc;
}

}  // namespace

std::string Encode(const Config& config) {
  std::string out(kMagic, sizeof kMagic);
  Put16(out, kVersion);
  uint16_t flags = 0;
  if (config.shell) flags |= kFlagShell;
  if (config.temp) flags |= kFlagTemp;
  if (config.keepTemp) flags |= kFlagKeepTemp;
  Put16(out, flags);
  Put32(out, 0);  // the length, set below
  for (const std::string& word : config.command) PutField(out, kTagCommandWord, word);
  if (!config.targetDir.empty()) PutField(out, kTagTargetDir, config.targetDir);
  if (!config.message.empty()) PutField(out, kTagMessage, config.message);
  const size_t total = out.size() + kCrcSize;
  if (total > kMaxBlock) throw std::length_error("the installer settings are longer than 65536 bytes");
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<char>((total >> (8 * i)) & 0xFF);
  Put32(out, Crc32(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  return out;
}

size_t BlockLength(const uint8_t* header, size_t available) {
  if (available < kHeaderSize || std::memcmp(header, kMagic, sizeof kMagic) != 0) return 0;
  const uint32_t length = GetLE32(header + 12);
  if (length < kHeaderSize + kCrcSize || length > kMaxBlock) return 0;
  return length;
}

DecodeResult Decode(const uint8_t* block, size_t size, Config& config) {
  if (BlockLength(block, size) != size) return DecodeResult::NotABlock;
  if (GetLE32(block + size - kCrcSize) != Crc32(block, size - kCrcSize)) return DecodeResult::Damaged;
  if (GetLE16(block + 8) != kVersion) return DecodeResult::NewerVersion;
  const uint16_t flags = GetLE16(block + 10);
  Config c;
  c.shell = (flags & kFlagShell) != 0;
  c.temp = (flags & kFlagTemp) != 0;
  c.keepTemp = (flags & kFlagKeepTemp) != 0;
  size_t at = kHeaderSize;
  const size_t end = size - kCrcSize;
  while (at < end) {
    if (end - at < 4) return DecodeResult::Damaged;
    const uint16_t tag = GetLE16(block + at);
    const size_t length = GetLE16(block + at + 2);
    at += 4;
    if (end - at < length) return DecodeResult::Damaged;
    std::string value(reinterpret_cast<const char*>(block + at), length);
    at += length;
    if (tag != kTagCommandWord && tag != kTagTargetDir && tag != kTagMessage) continue;
    // A zero byte could not reach the command or a path intact.
    if (value.find('\0') != std::string::npos) return DecodeResult::Damaged;
    if (tag == kTagCommandWord) c.command.push_back(std::move(value));
    else if (tag == kTagTargetDir) c.targetDir = std::move(value);
    else if (tag == kTagMessage) c.message = std::move(value);
  }
  if (c.shell && c.command.size() != 1) return DecodeResult::Damaged;
  config = std::move(c);
  return DecodeResult::Ok;
}

}  // namespace installer

uint32_t VuZipFile::InstallerBlockLength(uint32_t at) {
  if (at > ulZipSize || ulZipSize - at < installer::kHeaderSize) return 0;
  uint8_t header[installer::kHeaderSize];
  pZipStream->SeekStream(at, SYS_FPOS_BEGIN);
  if (ReadZip(header, sizeof header) != sizeof header) return 0;
  const size_t length = installer::BlockLength(header, sizeof header);
  if (length > ulZipSize - at) return 0;
  return static_cast<uint32_t>(length);
}

bool VuZipFile::ReadInstallerBlock(std::string& block) {
  const uint32_t at = ProgramImageEnd();
  if (at == 0) return false;
  const uint32_t length = InstallerBlockLength(at);
  if (length == 0) return false;
  block.resize(length);
  pZipStream->SeekStream(at, SYS_FPOS_BEGIN);
  return ReadZip(reinterpret_cast<uint8_t*>(block.data()), length) == length;
}
