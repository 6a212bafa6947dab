// Where the program in front of a self-extracting archive ends, read from
// its ELF headers: the bytes before it are never part of the archive.
#include "archive/programimage.h"

#include <sys/stat.h>

#include "archive_fixture.h"

namespace {

using archive_test::ArchiveTest;

std::string Be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

// A 32-bit big-endian program: header, two program headers, a section table
// at 200..280 and the second segment's bytes at 300..1000, the farthest.
std::string BigEndian32() {
  std::string h = std::string(
                      "\x7f"
                      "ELF\x01\x02\x01",
                      7) +
                  std::string(9, '\0');
  h += Be16(2) + Be16(2) + Be32(1) + Be32(0);  // type, machine (SPARC), version, entry
  h += Be32(52) + Be32(200) + Be32(0);         // program headers, section headers, flags
  h += Be16(52) + Be16(32) + Be16(2) + Be16(40) + Be16(2) + Be16(0);
  auto segment = [](uint32_t offset, uint32_t size) {
    return Be32(1) + Be32(offset) + Be32(0) + Be32(0) + Be32(size) + Be32(size) + Be32(5) + Be32(4);
  };
  h += segment(0, 100) + segment(300, 700);
  return h + std::string(1000 - h.size(), '\0');
}

// A 64-bit little-endian program whose one segment (40..6000) reaches past
// its section table (at 64..128).
std::string LittleEndian64() {
  std::string h = std::string(
                      "\x7f"
                      "ELF\x02\x01\x01",
                      7) +
                  std::string(9, '\0');
  h += zt::Le16(2) + zt::Le16(62) + zt::Le32(1) + zt::Le32(0) + zt::Le32(0);
  h += zt::Le32(128) + zt::Le32(0) + zt::Le32(64) + zt::Le32(0) + zt::Le32(0);  // phoff, shoff, flags
  h += zt::Le16(64) + zt::Le16(56) + zt::Le16(1) + zt::Le16(64) + zt::Le16(1) + zt::Le16(0);
  h += std::string(64, '\0');                                                           // the section table
  h += zt::Le32(1) + zt::Le32(5) + zt::Le32(40) + zt::Le32(0) + std::string(16, '\0');  // type, flags, offset
  h += zt::Le32(5960) + zt::Le32(0) + zt::Le32(5960) + zt::Le32(0) + zt::Le32(0x1000) + zt::Le32(0);
  return h + std::string(6000 - h.size(), '\0');
}

std::string SmallZip() {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("x", "y"));
  return zt::BuildZip(a);
}

// This file's tests, under a suite name of their own.
class ProgramImage : public ArchiveTest {};

TEST_F(ProgramImage, ProgramImageEndComesFromTheElfHeaders) {
  struct Case {
    std::string label, bytes;
    uint32_t end;
  };
  std::string beyond = LittleEndian64();
  beyond.replace(32, 4, zt::Le32(90000));  // program headers said to lie past the file
  const std::vector<Case> cases = {
      {"32-bit big-endian, a segment last", BigEndian32() + SmallZip(), 1000},
      {"64-bit little-endian, a segment last", LittleEndian64() + SmallZip(), 6000},
      {"tables beyond the file", beyond + SmallZip(), 0},
      {"no program in front", std::string(5000, '\x7f') + SmallZip(), 0},
      {"a plain archive", SmallZip(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Open(c.bytes);
    EXPECT_EQ(ProgramImageEnd(ZipFile->pZipStream, ZipFile->ulZipSize), c.end);
  }
}

TEST_F(ProgramImage, ProgramImageEndOfTheBuiltProgramIsItsSize) {
  struct stat st {};
  ASSERT_EQ(stat(VUSFX_BIN, &st), 0);
  Open(zt::ReadFile(VUSFX_BIN) + SmallZip());
  EXPECT_EQ(ProgramImageEnd(ZipFile->pZipStream, ZipFile->ulZipSize), static_cast<uint32_t>(st.st_size));
}

}  // namespace
