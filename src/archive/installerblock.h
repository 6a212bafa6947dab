// The installer settings of a self-extracting file: a small block written by
// mkvusfx between the program and the archive. The program finds it where its
// own ELF image ends (never by searching), and the archive behind it stays a
// plain ZIP whose offsets simply count the block as part of the program.
//
// Layout, every number little-endian:
//
//   offset  size  field
//   0       8     magic "VUSFXCFG"
//   8       2     version (1)
//   10      2     flags: bit 0 run the command through /bin/sh -c,
//                 bit 1 extract into a fresh private temporary directory,
//                 bit 2 keep that directory afterwards,
//                 bit 3 refuse to extract unless run as root,
//                 bit 4 one progress line on a terminal instead of a line per entry
//   12      4     length of the whole block, magic and CRC included
//   16      ...   fields, each: 2-byte tag, 2-byte length, that many bytes
//   end-4   4     CRC-32 (the ZIP one) of every byte before it
//
// Field tags: 1 one word of the command (repeated, in order; with bit 0 the
// single word is the shell's command text), 2 the default output directory,
// 3 a line shown before extraction, 4 one default option word (repeated, in
// order, each as typed with its '-'; applied before the command line's), 5
// a licence the user accepts before anything is written. Readers skip tags they do not know, so a
// later writer may add fields without a new version; a new version means the
// fields can no longer be read this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace installer {

constexpr char kMagic[8] = {'V', 'U', 'S', 'F', 'X', 'C', 'F', 'G'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 16;
constexpr size_t kCrcSize = 4;
// Large enough for any sensible command, small enough to read in one go.
constexpr size_t kMaxBlock = 65536;

constexpr uint16_t kFlagShell = 1;
constexpr uint16_t kFlagTemp = 2;
constexpr uint16_t kFlagKeepTemp = 4;
constexpr uint16_t kFlagNeedRoot = 8;
constexpr uint16_t kFlagProgress = 16;

constexpr uint16_t kTagCommandWord = 1;
constexpr uint16_t kTagTargetDir = 2;
constexpr uint16_t kTagMessage = 3;
constexpr uint16_t kTagOption = 4;
constexpr uint16_t kTagLicense = 5;

struct Config {
  std::vector<std::string> command;  // empty: nothing is run
  bool shell = false;
  bool temp = false;
  bool keepTemp = false;
  std::string targetDir;
  std::string message;
  std::vector<std::string> options;  // default option words, "-directories" and the like
  std::string license;               // empty: none to accept
  bool needRoot = false;
  bool progress = false;
};

// The block for `config`; throws std::length_error when a field or the whole
// block would not fit its length field or kMaxBlock.
std::string Encode(const Config& config);

// The whole block's length from its first kHeaderSize bytes: 0 when they do
// not start a block (no magic, or a length outside kHeaderSize + kCrcSize ..
// kMaxBlock).
size_t BlockLength(const uint8_t* header, size_t available);

enum class DecodeResult { Ok, NotABlock, Damaged, NewerVersion };

// Reads a whole block (as BlockLength measured it) into `config`.
DecodeResult Decode(const uint8_t* block, size_t size, Config& config);

}  // namespace installer

class VuStream;

// Length of the block at position `at` of the file `stream` (of `size`
// bytes); 0 when none starts there.
uint32_t InstallerBlockLength(VuStream* stream, uint64_t size, uint32_t at);
// The block behind the file's program, read whole; false when the file has
// none, or has one the builder did not place (its archive's offsets do not
// count the program in front).
bool ReadInstallerBlock(VuStream* stream, uint64_t size, std::string& block);
// The same for the file `path`, opened for reading and closed again.
bool ReadInstallerBlockOf(const char* path, std::string& block);
