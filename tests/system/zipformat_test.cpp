// The format module both sides share: little-endian writers, and the ZIP64
// end-record search with the reason it gives for each way it can fail.
#include "system/zipformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zipformat::Zip64Search;

// The three Put calls append 2, 4 and 8 bytes, so the Set calls at offsets 0, 2 and 6 overwrite
// exactly those three values in place and the length stays 14.
TEST(ZipFormat, LittleEndianWritersPutTheLowByteFirst) {
  std::string out;
  zipformat::PutLE16(out, 0x1234);
  zipformat::PutLE32(out, 0x89ABCDEFu);
  zipformat::PutLE64(out, 0x0102030405060708ull);
  // 0x1234 becomes 34 12 and 0x89ABCDEF becomes EF CD AB 89, so each value's lowest byte comes
  // first.
  EXPECT_EQ(out, std::string("\x34\x12\xEF\xCD\xAB\x89\x08\x07\x06\x05\x04\x03\x02\x01", 14));
  zipformat::SetLE16(out, 0, 0xBEEF);
  zipformat::SetLE32(out, 2, 0x11223344u);
  zipformat::SetLE64(out, 6, 0xA1A2A3A4A5A6A7A8ull);
  EXPECT_EQ(out, std::string("\xEF\xBE\x44\x33\x22\x11\xA8\xA7\xA6\xA5\xA4\xA3\xA2\xA1", 14));
  // Reads back the 8 bytes written at offset 6, checking GetLE64 against SetLE64.
  EXPECT_EQ(zipformat::GetLE64(out.data() + 6), 0xA1A2A3A4A5A6A7A8ull);
}

// Bytes in front, a ZIP64 end record (56 bytes), its locator, and the place
// of the classic end record right after.
struct Tail {
  // The whole tail: the filler, the 56-byte ZIP64 end record and the 20-byte locator.
  std::string bytes;
  // Offset just past the locator, where a classic end record would start; with 100 bytes of filler
  // it is 100 + 56 + 20 = 176.
  uint64_t endPos = 0;
};

// A statedAt of UINT64_MAX makes the locator give the record's true offset; any other value is
// written into the locator as given, so a locator that points elsewhere can be tested.
Tail Make(size_t front, uint64_t statedAt, uint32_t locatorDisk, uint64_t onThisDisk, uint64_t total) {
  Tail t;
  t.bytes.assign(front, 'x');
  const uint64_t at = t.bytes.size();
  zipformat::PutLE32(t.bytes, zipformat::kZip64EndSig);
  // 44 is the record's length less its first 12 bytes, the signature and this field: 56 - 12.
  zipformat::PutLE64(t.bytes, 44);
  zipformat::PutLE16(t.bytes, 45);
  zipformat::PutLE16(t.bytes, 45);
  zipformat::PutLE32(t.bytes, 0);
  zipformat::PutLE32(t.bytes, 0);
  zipformat::PutLE64(t.bytes, onThisDisk);
  zipformat::PutLE64(t.bytes, total);
  // Forty-six bytes per entry, so 3 entries give the central size of 138 checked below.
  zipformat::PutLE64(t.bytes, 46 * total);
  zipformat::PutLE64(t.bytes, 7);
  zipformat::PutLE32(t.bytes, zipformat::kZip64LocatorSig);
  zipformat::PutLE32(t.bytes, locatorDisk);
  zipformat::PutLE64(t.bytes, statedAt == UINT64_MAX ? at : statedAt);
  zipformat::PutLE32(t.bytes, 1);
  t.endPos = t.bytes.size();
  return t;
}

Zip64Search Search(const Tail& t, zipformat::Zip64End& out) {
  const zipformat::ReadAt read = [&t](uint64_t pos, void* buf, uint32_t len) {
    // Written as a subtraction so that pos + len cannot overflow; a read that reaches past the end
    // fails.
    if (pos > t.bytes.size() || t.bytes.size() - pos < len) return false;
    std::memcpy(buf, t.bytes.data() + pos, len);
    return true;
  };
  // FindZip64End is given the place of the classic end record and looks back from it for the
  // locator.
  return zipformat::FindZip64End(read, t.endPos, out);
}

TEST(ZipFormat, Zip64EndRecordSearchAndItsReasons) {
  zipformat::Zip64End found;
  // Where the locator says, and (offsets short of a prefix) right before it.
  ASSERT_EQ(Search(Make(100, UINT64_MAX, 0, 3, 3), found), Zip64Search::Found);
  EXPECT_EQ(found.pos, 100u);
  EXPECT_EQ(found.length, 56u);
  EXPECT_EQ(found.entries, 3u);
  EXPECT_EQ(found.centralSize, 138u);
  EXPECT_EQ(found.centralOffset, 7u);
  // The locator says 40, but the record lies at 100, 60 bytes later; it is still found 76 bytes
  // before the classic end record, which is right before the locator.
  ASSERT_EQ(Search(Make(100, 40, 0, 3, 3), found), Zip64Search::Found);
  EXPECT_EQ(found.pos, 100u);

  // The locator names disk 1.
  EXPECT_EQ(Search(Make(100, UINT64_MAX, 1, 3, 3), found), Zip64Search::OtherDisks);
  // Two entries on this disk against 3 in all.
  EXPECT_EQ(Search(Make(100, UINT64_MAX, 0, 2, 3), found), Zip64Search::OtherDisks);
  Tail missing = Make(100, UINT64_MAX, 0, 3, 3);
  // Byte 100 starts the record's signature, which is both the stated place and the place right
  // before the locator.
  missing.bytes[100] = 'Q';  // no record at either place
  EXPECT_EQ(Search(missing, found), Zip64Search::Missing);
  Tail classic = Make(100, UINT64_MAX, 0, 3, 3);
  // endPos - 20 is the first byte of the locator's signature.
  classic.bytes[classic.endPos - 20] = 'Q';  // no locator
  EXPECT_EQ(Search(classic, found), Zip64Search::None);
  // Five bytes cannot hold a locator.
  EXPECT_EQ(Search(Tail{"short", 5}, found), Zip64Search::None);
}

TEST(ZipFormat, ExtraFieldWalkGivesWholeBlocksAndTellsABrokenEnd) {
  struct Case {
    const char* label;
    std::string field;
    std::string blocks;  // "id:size" of each block given, in order
    bool broken;
  };
  // Block id 1 with the 2 bytes "xy", then id 0x5455 (21589) with no body: 10 bytes in all.
  const std::string twoBlocks = std::string("\x01\x00\x02\x00xy", 6) + std::string("\x55\x54\x00\x00", 4);
  const Case cases[] = {
      {"empty", "", "", false},
      {"two whole blocks", twoBlocks, "1:2 21589:0 ", false},
      {"a size one past the field", std::string("\x01\x00\x03\x00xy", 6), "", true},
      {"a whole block, then three bytes", twoBlocks + std::string("\x07\x00\x00", 3), "1:2 21589:0 ", true},
      {"a whole block, then one byte", std::string("\x07\x00\x00\x00", 4) + "z", "7:0 ", true},
      {"a size that fills the field exactly", std::string("\x0d\x00\x01\x00q", 5), "13:1 ", false},
  };
  for (const Case& c : cases) {
    zipformat::ExtraWalker walk(reinterpret_cast<const uint8_t*>(c.field.data()), c.field.size());
    std::string seen;
    uint16_t id = 0, size = 0;
    const uint8_t* body = nullptr;
    // Next gives one block per call and returns false both at the end and at a broken tail; Broken
    // tells the two apart.
    while (walk.Next(id, body, size)) {
      seen += std::to_string(id) + ":" + std::to_string(size) + " ";
      // Each body starts after a 4-byte header of id and size and ends inside the field.
      EXPECT_GE(body, reinterpret_cast<const uint8_t*>(c.field.data()) + 4) << c.label;
      EXPECT_LE(body + size, reinterpret_cast<const uint8_t*>(c.field.data()) + c.field.size()) << c.label;
    }
    EXPECT_EQ(seen, c.blocks) << c.label;
    EXPECT_EQ(walk.Broken(), c.broken) << c.label;
  }
}

}  // namespace
