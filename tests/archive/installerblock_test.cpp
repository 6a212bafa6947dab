// The installer block as both sides read it: the exact bytes mkvusfx writes,
// and every way a block can be broken or newer than this reader.
#include "archive/installerblock.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/zipwriter.h"

namespace {

using installer::Config;
using installer::DecodeResult;

// Views the string's storage as bytes without copying; the pointer is valid only while the string
// lives unchanged.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A block laid down by hand: header with the given version and flags, the
// fields as given, the length and the CRC (zlib's) computed here.
std::string HandBlock(const std::string& fields, uint16_t version = 1, uint16_t flags = 0) {
  // A 16-byte header (magic, version, flags, total length) whose length also counts the fields and
  // the 4-byte CRC, so a block with no fields is 20 bytes.
  std::string b = "VUSFXCFG" + zt::Le16(version) + zt::Le16(flags) + zt::Le32(16 + fields.size() + 4) + fields;
  // The CRC covers every byte before it, header included.
  return b + zt::Le32(zt::Crc32(b));
}

std::string Field(uint16_t tag, const std::string& value) { return zt::Le16(tag) + zt::Le16(value.size()) + value; }

TEST(InstallerBlock, WrittenByteForByte) {
  Config c;
  c.command = {"./a", "b"};
  c.temp = true;
  c.keepTemp = true;
  c.message = "hi";
  // Each command word is its own tag-1 field, in order, and the message is tag 3; temp with
  // keepTemp must give flags 6, and the empty targetDir writes no field.
  EXPECT_EQ(installer::Encode(c), HandBlock(Field(1, "./a") + Field(1, "b") + Field(3, "hi"), 1, 6));

  Config d;
  d.command = {"echo $1"};
  d.shell = true;
  d.targetDir = "opt/x";
  EXPECT_EQ(installer::Encode(d), HandBlock(Field(1, "echo $1") + Field(2, "opt/x"), 1, 1));
}

TEST(InstallerBlock, ReadsWhatWasWritten) {
  Config c;
  // The empty middle word must come back, so empty command words are written even though an empty
  // directory or message is not.
  c.command = {"./setup.sh", "", "two words"};
  c.targetDir = "dir";
  c.message = "Installing";
  const std::string b = installer::Encode(c);
  Config back;
  ASSERT_EQ(installer::Decode(Bytes(b), b.size(), back), DecodeResult::Ok);
  EXPECT_EQ(back.command, c.command);
  EXPECT_EQ(back.targetDir, "dir");
  EXPECT_EQ(back.message, "Installing");
  EXPECT_FALSE(back.shell || back.temp || back.keepTemp);
}

TEST(InstallerBlock, BrokenOrNewerBlocksAreTold) {
  std::string badCrc = HandBlock(Field(1, "./a"));
  // Offset 20 is the first value byte of the only field (16 header bytes, then its 4-byte tag and
  // length), so the body changes under an unchanged CRC.
  badCrc[16 + 4] ^= 1;
  // Claims 9 value bytes but carries 3, under a valid CRC, so only the walk over the fields can
  // see the fault.
  std::string shortField = HandBlock(zt::Le16(1) + zt::Le16(9) + "./a");
  struct Case {
    const char* name;
    std::string block;
    DecodeResult want;
  } cases[] = {
      {"CRC does not fit", badCrc, DecodeResult::Damaged},
      {"field runs past the end", shortField, DecodeResult::Damaged},
      {"half a field header", HandBlock(Field(1, "./a") + "\x01"), DecodeResult::Damaged},
      {"shell command of two words", HandBlock(Field(1, "a") + Field(1, "b"), 1, 1), DecodeResult::Damaged},
      {"zero byte in a word", HandBlock(Field(1, std::string("a\0b", 3))), DecodeResult::Damaged},
      {"zero byte in the directory", HandBlock(Field(2, std::string("a\0b", 3))), DecodeResult::Damaged},
      {"version 2", HandBlock(Field(1, "./a"), 2), DecodeResult::NewerVersion},
      {"no magic", "VUSFXCFH" + HandBlock("").substr(8), DecodeResult::NotABlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config out;
    // A refused block must leave the output Config exactly as it was.
    out.message = "untouched";
    EXPECT_EQ(installer::Decode(Bytes(c.block), c.block.size(), out), c.want);
    EXPECT_EQ(out.message, "untouched");
  }
}

TEST(InstallerBlock, FieldsOfUnknownKindsAreSkipped) {
  // Tag 77 is unknown: its length is used to step over it, and its zero bytes are not damage as
  // they would be in tags 1 and 2.
  const std::string b = HandBlock(Field(77, std::string("\0\0PK", 4)) + Field(1, "./a") + Field(3, "m"));
  Config out;
  ASSERT_EQ(installer::Decode(Bytes(b), b.size(), out), DecodeResult::Ok);
  EXPECT_EQ(out.command, std::vector<std::string>{"./a"});
  EXPECT_EQ(out.message, "m");
}

// A length comes back only with 16 header bytes available, the magic in place and a value from 20
// to 65536; every failing case here must get 0.
TEST(InstallerBlock, LengthIsTakenOnlyFromAPlausibleHeader) {
  struct Case {
    const char* name;
    std::string header;
    size_t available;
    size_t want;
  } cases[] = {
      {"smallest block", "VUSFXCFG" + zt::Le16(1) + zt::Le16(0) + zt::Le32(20), 16, 20},
      {"largest block", "VUSFXCFG" + zt::Le16(1) + zt::Le16(0) + zt::Le32(65536), 16, 65536},
      {"too short for its CRC", "VUSFXCFG" + zt::Le16(1) + zt::Le16(0) + zt::Le32(19), 16, 0},
      {"too long", "VUSFXCFG" + zt::Le16(1) + zt::Le16(0) + zt::Le32(65537), 16, 0},
      {"header cut short", "VUSFXCFG" + zt::Le16(1) + zt::Le16(0) + zt::Le32(20), 15, 0},
      {"a ZIP, not a block", "PK\x03\x04" + std::string(12, '\0'), 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installer::BlockLength(Bytes(c.header), c.available), c.want);
  }
}

TEST(InstallerBlock, OversizedSettingsAreRefusedWhenWriting) {
  Config c;
  // One byte more than the 65535 that a 16-bit field length can hold.
  c.message = std::string(65536, 'm');
  EXPECT_THROW(installer::Encode(c), std::length_error);
  Config d;
  // 20 fields of 4004 bytes each come to 80080, past the 65536-byte block limit.
  d.command.assign(20, std::string(4000, 'w'));  // each fits, the whole does not
  EXPECT_THROW(installer::Encode(d), std::length_error);
}

}  // namespace
