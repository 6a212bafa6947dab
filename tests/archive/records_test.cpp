// Decoding of the on-disk ZIP records and the signature search.
#include "system/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/zipfile.h"
#include "archive_fixture.h"
#include "support/zipwriter.h"

using namespace archive_test;

namespace {

// Builds a central directory record: a fixed 46-byte part followed by the name, extra and comment,
// whose three lengths are written from the arguments.
std::string CentralHeader(const std::string& name, const std::string& extra, const std::string& comment) {
  using zt::Le16;
  using zt::Le32;
  std::string h = Le32(CENTRAL_SIG) + Le16(0x031E) + Le16(20) + Le16(0x0009) + Le16(8);
  // Raw bytes for a little-endian time 0x6000 and then a date 0x2521, which read back as the
  // single 32-bit value 0x25216000.
  h += std::string("\x00\x60\x21\x25", 4);  // time 0x6000, date 0x2521
  h += Le32(0xCAFEBABE) + Le32(1234) + Le32(56789);
  h += Le16(name.size()) + Le16(extra.size()) + Le16(comment.size());
  h += Le16(3) + Le16(0x0006) + Le32(0x81A40000u) + Le32(0x01020304);
  return h + name + extra + comment;
}

TEST(Records, CentralHeaderDecodesEveryField) {
  std::string raw = CentralHeader("abc", "", "");
  // UxRead_Cntrl decodes the raw bytes into a record that this test hands back to FreeCentral when
  // done.
  central_fib* c = UxRead_Cntrl(raw.data());
  EXPECT_EQ(c->signature, CENTRAL_SIG);
  EXPECT_EQ(c->version_made_by, 0x031E);
  EXPECT_EQ(c->version_needed, 20);
  EXPECT_EQ(c->flags, 9);
  EXPECT_EQ(c->method, 8);
  // Time and date stay packed in one field, with the date in the high half.
  EXPECT_EQ(c->time_date, 0x25216000u);
  EXPECT_EQ(c->crc, 0xCAFEBABEu);
  EXPECT_EQ(c->compressed_size, 1234u);
  EXPECT_EQ(c->uncompressed_size, 56789u);
  EXPECT_EQ(c->name_length, 3);
  EXPECT_EQ(c->extra_length, 0);
  EXPECT_EQ(c->comment_length, 0);
  EXPECT_EQ(c->disk_number_start, 3);
  EXPECT_EQ(c->internal_attributes, 6);
  EXPECT_EQ(c->external_attributes, 0x81A40000u);
  EXPECT_EQ(c->local_header_offset, 0x01020304u);
  // Name() yields the name's bytes; their count comes from name_length.
  EXPECT_EQ(std::string(c->Name(), 3), "abc");
  FreeCentral(c);
}

TEST(Records, VariablePartKeepsNameExtraAndCommentInOrder) {
  // A nonempty extra and comment show that Extra() starts after the name and Comment() after the
  // extra.
  std::string raw = CentralHeader("dir/f", std::string("\x07\x00\x02\x00xy", 6), "note");
  central_fib* c = UxRead_Cntrl(raw.data());
  EXPECT_EQ(std::string(c->Name(), c->name_length), "dir/f");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->Extra()), c->extra_length),
            std::string("\x07\x00\x02\x00xy", 6));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->Comment()), c->comment_length), "note");
  FreeCentral(c);
}

TEST(Records, EndRecordDecodes) {
  // The end record's 22 bytes: signature, four 16-bit disk and entry counts, the 32-bit directory
  // size and offset, and a zero comment length.
  std::string raw = zt::Le32(END_SIG) + zt::Le16(1) + zt::Le16(2) + zt::Le16(3) + zt::Le16(4) + zt::Le32(0x11223344) +
                    zt::Le32(0x55667788) + zt::Le16(0);
  // UxRead_Cend fills a record owned by the caller, so nothing is freed afterwards.
  central_end e;
  UxRead_Cend(&e, raw.data());
  EXPECT_EQ(e.signature, END_SIG);
  EXPECT_EQ(e.this_disk, 1);
  EXPECT_EQ(e.central_disk, 2);
  EXPECT_EQ(e.entries_this_disk, 3);
  EXPECT_EQ(e.total_entries, 4);
  EXPECT_EQ(e.central_size, 0x11223344u);
  EXPECT_EQ(e.central_offset, 0x55667788u);
  EXPECT_EQ(e.comment_length, 0);
}

TEST(Records, FindLastSigTakesTheHighestPositionThatFits) {
  // The bytes END_SIG is searched for, in file order.
  const uint8_t sig[4] = {0x50, 0x4B, 0x05, 0x06};
  uint8_t buf[16] = {};
  // Fewer than four bytes can hold no signature, and the zeroed buffer holds none.
  EXPECT_EQ(VuZipFile::FindLastSig(END_SIG, buf, 3), nullptr);
  EXPECT_EQ(VuZipFile::FindLastSig(END_SIG, buf, 16), nullptr);
  std::memcpy(buf, sig, 4);
  EXPECT_EQ(VuZipFile::FindLastSig(END_SIG, buf, 4), buf);
  std::memcpy(buf + 7, sig, 4);
  EXPECT_EQ(VuZipFile::FindLastSig(END_SIG, buf, 16), buf + 7);
  // Positions above n - 4 are not examined.
  EXPECT_EQ(VuZipFile::FindLastSig(END_SIG, buf, 10), buf);
  // With n = 11 the last position examined is 7, so the later copy wins; with n = 10 the search
  // stops at 6 and only the copy at 0 is found.
  EXPECT_EQ(VuZipFile::FindLastSig(END_SIG, buf, 11), buf + 7);
}

// This file's tests, under a suite name of their own.
class RecordReading : public ArchiveTest {};

// Open loads the archive into the fixture's stream, and ReadLocal reads at its start, where the
// only local header lies.
TEST_F(RecordReading, LocalHeaderIsReadAtTheCurrentPosition) {
  zt::Archive a;
  zt::Entry e = zt::FileEntry("x.txt", "hello");
  e.dosTimeDate = 0x25216000u;
  // Twelve extra bytes make extra_length a nonzero value that must be taken from this header.
  e.localExtra = std::string(12, 'E');
  a.entries.push_back(e);
  Open(zt::BuildZip(a));
  local_fib l;
  ZipFile->ReadLocal(ZipFile, &l);
  EXPECT_EQ(l.signature, LOCAL_SIG);
  EXPECT_EQ(l.version_needed, e.versionNeeded);
  EXPECT_EQ(l.method, 0);
  EXPECT_EQ(l.time_date, 0x25216000u);
  EXPECT_EQ(l.crc, zt::Crc32("hello"));
  EXPECT_EQ(l.compressed_size, 5u);
  EXPECT_EQ(l.uncompressed_size, 5u);
  EXPECT_EQ(l.name_length, 5);
  EXPECT_EQ(l.extra_length, 12);
}

TEST_F(RecordReading, ShortLocalHeaderIsPrematureEnd) {
  // Six bytes, the signature and one 16-bit field, are far short of a full local header.
  Open(std::string("PK\x03\x04\x14\x00", 6));
  local_fib l;
  EXPECT_EQ(Status([&] { ZipFile->ReadLocal(ZipFile, &l); }), ZipStatus(153));
}

}  // namespace
