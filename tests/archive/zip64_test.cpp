// The ZIP64 extended information field: which values it holds follows from
// which 32-bit fields of the central record are all ones, in the order
// uncompressed size, compressed size, local header offset, disk number.
#include "archive/zip64.h"

#include <gtest/gtest.h>

#include <string>

#include "support/zip64writer.h"
#include "support/zipwriter.h"
#include "system/records.h"

namespace {

using zt::Le16;
using zt::Le32;
using zt::Le64;

// The marker value: a field holding it takes its real value from the ZIP64 extra field.
constexpr uint32_t kOnes = 0xFFFFFFFFu;

// A central record with the given 32-bit sizes, offset and disk number.
std::string Central(uint32_t compressed, uint32_t uncompressed, uint32_t offset, uint16_t disk,
                    const std::string& extra) {
  std::string h = Le32(CENTRAL_SIG) + Le16(0x032D) + Le16(45) + Le16(0) + Le16(0) + Le32(0) + Le32(0x12345678);
  h += Le32(compressed) + Le32(uncompressed) + Le16(1) + Le16(static_cast<uint32_t>(extra.size())) + Le16(0);
  h += Le16(disk) + Le16(0) + Le32(0) + Le32(offset);
  // The one-byte name puts the extra field at offset 47 of the record.
  return h + "n" + extra;
}

// Wraps a body in the ZIP64 tag and its 16-bit length.
std::string Field(const std::string& body) {
  return Le16(EXTRA_ZIP64) + Le16(static_cast<uint32_t>(body.size())) + body;
}

// One record to decode, whether ApplyZip64Field must accept it, and the three 64-bit values
// expected when it does.
struct FieldCase {
  const char* label;
  uint32_t compressed, uncompressed, offset;
  uint16_t disk;
  std::string extra;
  bool ok;
  uint64_t wantCompressed, wantUncompressed, wantOffset;
};

TEST(Zip64Field, ValuesFollowTheAllOnesFieldsInOrder) {
  // Values above 32 bits, each different, so that a swapped pair shows.
  const uint64_t big = 0x123456789ull, bigger = 0x2000000001ull, far = 0x300000000ull;
  // An unrelated 5-byte extra block that the reader must step over.
  const std::string other = Le16(0x5455) + Le16(5) + std::string("\x01\0\0\0\0", 5);
  // In "both sizes" bigger comes first and lands in uncompressed, big second in compressed; "short
  // for the disk" needs 4 bytes but gets 2, and the cut block claims 40 bytes where only 2 remain.
  const FieldCase cases[] = {
      {"nothing wide, field ignored", 10, 20, 30, 0, Field(Le64(1) + Le64(2)), true, 10, 20, 30},
      {"nothing wide, no field", 10, 20, 30, 0, "", true, 10, 20, 30},
      {"both sizes", kOnes, kOnes, 30, 0, Field(Le64(bigger) + Le64(big)), true, big, bigger, 30},
      {"uncompressed only", 10, kOnes, 30, 0, Field(Le64(bigger)), true, 10, bigger, 30},
      {"compressed only", kOnes, 20, 30, 0, Field(Le64(big)), true, big, 20, 30},
      {"offset only", 10, 20, kOnes, 0, Field(Le64(far)), true, 10, 20, far},
      {"all three and the disk", kOnes, kOnes, kOnes, 0xFFFF, Field(Le64(bigger) + Le64(big) + Le64(far) + Le32(0)),
       true, big, bigger, far},
      {"after another block", kOnes, kOnes, kOnes, 0, other + Field(Le64(bigger) + Le64(big) + Le64(far)), true, big,
       bigger, far},
      {"longer than needed", 10, 20, kOnes, 0, Field(Le64(far) + Le64(99)), true, 10, 20, far},
      {"short by one value", kOnes, kOnes, kOnes, 0, Field(Le64(bigger) + Le64(big)), false, 0, 0, 0},
      {"short for the disk", 10, 20, 30, 0xFFFF, Field(Le16(0)), false, 0, 0, 0},
      {"missing", kOnes, 20, 30, 0, other, false, 0, 0, 0},
      {"cut block before it", kOnes, 20, 30, 0, Le16(0x5455) + Le16(40) + "xx", false, 0, 0, 0},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string raw = Central(c.compressed, c.uncompressed, c.offset, c.disk, c.extra);
    central_fib* rec = UxRead_Cntrl(raw.data());
    // ApplyZip64Field rewrites the record's fields in place and says whether the extra held every
    // value the all-ones fields call for.
    EXPECT_EQ(ApplyZip64Field(rec), c.ok);
    // After a refusal only the answer is checked.
    if (c.ok) {
      EXPECT_EQ(rec->compressed_size, c.wantCompressed);
      EXPECT_EQ(rec->uncompressed_size, c.wantUncompressed);
      EXPECT_EQ(rec->local_header_offset, c.wantOffset);
    }
    FreeCentral(rec);
  }
}

// VersionReadable takes version, method and flags: version 45 passes with methods 0, 8 and 9 but
// not 12, and not once flag bit 0x40 is set; 26, 46 and 63 are refused while 20 and 25 pass.
TEST(Zip64Field, Version45IsReadForZip64AloneOnly) {
  EXPECT_TRUE(VersionReadable(20, 8, 0));
  EXPECT_TRUE(VersionReadable(25, 12, 0));  // the method decides later (warning 18)
  EXPECT_TRUE(VersionReadable(45, 0, 0));
  EXPECT_TRUE(VersionReadable(45, 8, 1));  // traditional encryption is 2.0
  EXPECT_TRUE(VersionReadable(45, 9, 8));
  EXPECT_FALSE(VersionReadable(45, 12, 0));    // bzip2
  EXPECT_FALSE(VersionReadable(45, 8, 0x41));  // strong encryption
  EXPECT_FALSE(VersionReadable(26, 8, 0));
  EXPECT_FALSE(VersionReadable(46, 8, 0));
  EXPECT_FALSE(VersionReadable(63, 0, 0));
}

// ZerosCrc gives the CRC of n zero bytes without a buffer; each length is checked against Crc32
// over a real string of zeros, including 0 and both sides of 65536.
TEST(Zip64Crc, ZerosWithoutReadingThem) {
  // The writer's shortcut against the plain sum, for lengths around powers of two.
  for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 1000ull, 65535ull, 65536ull, 65537ull}) {
    // The length is streamed into the failure message to name the case.
    EXPECT_EQ(zt::ZerosCrc(n), zt::Crc32(std::string(n, '\0'))) << n;
  }
}

}  // namespace
