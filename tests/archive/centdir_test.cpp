// Finding the end record and loading the central directory, including
// archives damaged or laid out on purpose to mislead the loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "extract/stream.h"
#include "support/peer_corpus.h"

using namespace archive_test;

namespace {

// Each entry is named f0, f1, … with the contents data0, data1, …, so the Names() checks below can
// list the expected names in order.
zt::Archive Simple(int n) {
  zt::Archive a;
  for (int i = 0; i < n; ++i) a.entries.push_back(zt::FileEntry("f" + std::to_string(i), "data" + std::to_string(i)));
  return a;
}

// n entries whose central records are all `recordLen` bytes long.
zt::Archive Uniform(int n, size_t recordLen) {
  zt::Archive a;
  for (int i = 0; i < n; ++i) {
    std::string name = "n" + std::to_string(i) + "_";
    // A central record is 46 fixed bytes plus the name when it has no extra field and no comment,
    // so the name is padded to recordLen - 46. For example, 244 gives a 198-character name that
    // starts "n0_".
    name.resize(recordLen - 46, 'x');
    a.entries.push_back(zt::FileEntry(name, ""));
  }
  return a;
}

// The end record holds the directory's start offset at byte 16 and its size at byte 12. The damage
// cases below patch these fields, the entry counts at bytes 8 and 10, and the comment length at
// byte 20.
size_t CentralStart(const std::string& zip) { return Field32(zip, EndPos(zip) + 16); }

// This file's tests, under a suite name of their own.
class CentralDir : public ArchiveTest {};

// An archive with no entries is the 22-byte end record alone. The load must not end the run (-1),
// must allocate neither the entry table nor a block, and extraction must do nothing.
TEST_F(CentralDir, EmptyArchiveHasNoEntries) {
  std::string zip = zt::BuildZip(zt::Archive{});
  ASSERT_EQ(zip.size(), 22u);
  EXPECT_EQ(Load(zip), -1);
  EXPECT_EQ(ZipFile->uEntries, 0u);
  EXPECT_EQ(ZipFile->ppCentral, nullptr);
  EXPECT_EQ(ZipFile->pCentralBlocks, nullptr);
  EXPECT_EQ(ZipFile->ExtractZip(), 0u);
}

// The 2000-byte comment sits behind the end record, so the backward search has to reach that far
// before the file's end to find the signature.
TEST_F(CentralDir, EndRecordBehindLongCommentIsFound) {
  zt::Archive a = Simple(3);
  a.comment = std::string(2000, 'c');
  EXPECT_EQ(Load(zt::BuildZip(a)), -1);
  EXPECT_EQ(ZipFile->pCentralEnd->comment_length, 2000);
  EXPECT_EQ(std::string(ZipFile->pCentralEnd->Comment(), 2000), a.comment);
  EXPECT_EQ(Names(), (std::vector<std::string>{"f0", "f1", "f2"}));
}

// A 300000-byte prefix whose bytes vary every 977 positions must not be taken for archive data.
// The built offsets already count the prefix, so no correction (ulPrefix) is measured.
TEST_F(CentralDir, ArchiveBehindLargeProgramIsFound) {
  zt::Archive a = Simple(2);
  a.prefix = std::string(300000, '\x7f');
  for (size_t i = 0; i < a.prefix.size(); i += 977) a.prefix[i] = static_cast<char>(i);
  EXPECT_EQ(Load(zt::BuildZip(a)), -1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"f0", "f1"}));
  EXPECT_EQ(ZipFile->ulPrefix, 0u);
}

// Every distance between the end record and the end of the file lands the
// record in a different place of the overlapping reads.
TEST_F(CentralDir, EndRecordFoundAtEveryCommentLength) {
  // 0 and 65535 are the smallest and largest values the 16-bit comment length can hold. The values
  // in between place the end record at different points of the overlapping reads.
  for (size_t len : {0, 1, 980, 984, 985, 986, 1001, 1002, 1003, 1004, 1005, 1006, 2006, 2007, 3000, 65535}) {
    SCOPED_TRACE(len);
    zt::Archive a = Simple(1);
    a.comment = std::string(len, 'k');
    // The prefix length also varies, so the file length changes with the comment length. For
    // example, 1005 gives 1005 % 7 = 4, which is a 400-byte prefix.
    a.prefix = std::string(len % 7 * 100, 'p');
    EXPECT_EQ(Load(zt::BuildZip(a)), -1);
    EXPECT_EQ(ZipFile->pCentralEnd->comment_length, len);
    EXPECT_EQ(Names(), std::vector<std::string>{"f0"});
    // The archive is closed before the next iteration's Load reopens the same file name.
    ZipFile->CloseZip();
  }
}

TEST_F(CentralDir, LargeDirectoryLoadsInTwoBlocksAndRereadsTheCutRecord) {
  // 410 records of 244 bytes come to 100040 bytes. The first block takes 267 whole records (65148
  // bytes). Record 267 does not fit whole, so it is read again at the start of the second block,
  // which holds the remaining 34892 bytes.
  zt::Archive a = Uniform(410, 244);  // 100040 bytes of directory
  EXPECT_EQ(Load(zt::BuildZip(a)), -1);
  ASSERT_EQ(ZipFile->uEntries, 410u);
  for (uint32_t i = 0; i < 410; ++i)
    ASSERT_EQ(std::string_view(ZipFile->ppCentral[i]->Name(), ZipFile->ppCentral[i]->name_length), a.entries[i].name);
  // The block list is kept newest first, so its head is the block read last.
  const CentralBlock* second = ZipFile->pCentralBlocks;  // newest first
  ASSERT_NE(second, nullptr);
  const CentralBlock* first = second->next;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(first->used, 267u * 244u);  // cut after the last whole record
  EXPECT_EQ(second->used, 100040u - 267u * 244u);
  EXPECT_EQ(GetLE32(second->data), CENTRAL_SIG);  // starts with the record that was cut
}

TEST_F(CentralDir, SignatureInsideANameDoesNotMisleadTheCut) {
  // Without a guard, the loader could cut the first block at this fake signature. It would then
  // read record 267 from the middle of its name, and the names compared below would no longer
  // match.
  zt::Archive a = Uniform(410, 244);
  // Record 267 straddles the end of the first block; a signature inside its
  // name would be taken as the last record start.
  a.entries[267].name.replace(100, 4, std::string("PK\x01\x02", 4));
  EXPECT_EQ(Load(zt::BuildZip(a)), -1);
  ASSERT_EQ(ZipFile->uEntries, 410u);
  for (uint32_t i = 0; i < 410; ++i)
    ASSERT_EQ(std::string_view(ZipFile->ppCentral[i]->Name(), ZipFile->ppCentral[i]->name_length), a.entries[i].name);
}

TEST_F(CentralDir, JunkBetweenRecordsIsSkipped) {
  // The directory is built intact first; nine bytes are then inserted in front of the second
  // central record.
  std::string zip = zt::BuildZip(Simple(3));
  size_t cd = CentralStart(zip);
  size_t second = zip.find(std::string("PK\x01\x02", 4), cd + 4);
  // The junk starts like a signature but its fourth byte is not one, so the loader has to skip it
  // byte by byte until it reaches the real record of f1.
  const std::string junk = std::string("PK\x01junkPK", 9);
  zip.insert(second, junk);
  size_t end = EndPos(zip);
  // The directory size grows by the nine inserted bytes, so the directory still ends where the end
  // record begins.
  Put32(zip, end + 12, Field32(zip, end + 12) + junk.size());
  EXPECT_EQ(Load(zip), -1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"f0", "f1", "f2"}));
}

// A damage case pairs a label with the exit status the load is expected to end with.
struct Damage {
  const char* what;
  int status;
};

TEST_F(CentralDir, DamagedArchivesEndWithTheirArchiveError) {
  const std::string good = zt::BuildZip(Simple(2));
  const size_t end = EndPos(good);
  const uint32_t size = Field32(good, end + 12);
  std::vector<std::pair<Damage, std::string>> cases;

  // 21 bytes is one byte short of the smallest end record, so the load ends with archive error 2.
  cases.push_back({{"tiny file", ZipStatus(151)}, std::string(21, 'x')});
  cases.push_back({{"empty file", ZipStatus(151)}, std::string()});
  // 5000 bytes that never contain the end signature end the load with archive error 3.
  cases.push_back({{"no end record", ZipStatus(152)}, std::string(5000, 'z')});
  std::string s = good;
  // Both entry counts now claim 3 records where the directory holds 2.
  Put16(s, end + 8, 3), Put16(s, end + 10, 3);
  cases.push_back({{"fewer records than counted", ZipStatus(152)}, s});
  s = good;
  // Shrinking the size by 10 makes the last record overrun the directory's end.
  Put32(s, end + 12, size - 10);
  cases.push_back({{"last record runs past the directory", ZipStatus(153)}, s});
  s = good;
  Put32(s, end + 12, size + 40000);
  cases.push_back({{"directory longer than the file", ZipStatus(153)}, s});
  s = good;
  // 30 bytes is less than the 46 fixed bytes of the first record.
  Put32(s, end + 12, 30);  // the directory seems to end inside the first record's fixed part
  cases.push_back({{"fixed part cut by the directory end", ZipStatus(153)}, s});
  s = good;
  // With offset 7 and a size 5 bytes too large, neither the stated offset nor the position
  // computed back from the end record holds a central signature.
  Put32(s, end + 16, 7);
  Put32(s, end + 12, size + 5);
  cases.push_back({{"directory at neither place", ZipStatus(150)}, s});
  s = good;
  Put32(s, end + 16, 0xFFFFFF00u);
  cases.push_back({{"directory offset past the end", ZipStatus(150)}, s});
  s = good;
  Put16(s, end + 10, 16384);
  cases.push_back({{"too many entries (limited mode)", ZipStatus(155)}, s});

  for (auto& [d, bytes] : cases) {
    SCOPED_TRACE(d.what);
    Option.EntryLimitMode = std::string(d.what).find("limited") != std::string::npos;
    EXPECT_EQ(Load(bytes), d.status);
    // The message must carry the archive error number, which is the exit status minus 149.
    EXPECT_NE(Captured().find("VUZIP: (Z" + std::to_string(d.status - 149) + ")"), std::string::npos) << Captured();
    Captured().clear();
    // Each case is closed before the next one opens the file under the same name.
    ZipFile->CloseZip();
  }
}

// The big record holds a 30000-byte name, a 30000-byte extra field and a 10000-byte comment. At
// over 70000 bytes it cannot fit in one block, whether it comes first (before 0) or after one
// entry (before 1).
TEST_F(CentralDir, RecordLongerThanABlockIsRefused) {
  for (int before : {0, 1}) {
    SCOPED_TRACE(before);
    zt::Archive a = Simple(before);
    zt::Entry big = zt::FileEntry(std::string(30000, 'n'), "");
    big.centralExtra = zt::ExtraBlock(0x9999, std::string(30000, 'e'));
    big.comment = std::string(10000, 'c');
    a.entries.push_back(big);
    a.entries.push_back(zt::FileEntry("after", ""));
    EXPECT_EQ(Load(zt::BuildZip(a)), ZipStatus(150));
    ZipFile->CloseZip();
  }
}

TEST_F(CentralDir, CommentCutShortByTheFileEnd) {
  zt::Archive a = Simple(1);
  a.comment = "0123456789";
  std::string zip = zt::BuildZip(a);
  // The comment length now claims 100 bytes where only 10 follow. The load still succeeds, keeps
  // only the 10 bytes present, and prints them.
  Put16(zip, EndPos(zip) + 20, 100);
  EXPECT_EQ(Load(zip), -1);
  EXPECT_EQ(ZipFile->pCentralEnd->comment_length, 10);
  ZipFile->PrintZipComment();
  Flush();
  EXPECT_NE(Captured().find("0123456789\n"), std::string::npos) << Captured();
}

TEST_F(CentralDir, CommentPrintsLabelCommentAndLineEnd) {
  zt::Archive a = Simple(1);
  EXPECT_EQ(Load(zt::BuildZip(a)), -1);
  ZipFile->PrintZipComment();
  Flush();
  // With no comment, only the line end is printed.
  EXPECT_EQ(Captured(), "\n");
  ZipFile->CloseZip();
  Captured().clear();
  a.comment = "hello there";
  EXPECT_EQ(Load(zt::BuildZip(a)), -1);
  ZipFile->PrintZipComment();
  Flush();
  const std::string& out = Captured();
  // Something must precede the comment, since the output is longer than the comment plus its line
  // end.
  ASSERT_GT(out.size(), a.comment.size() + 1);
  EXPECT_EQ(out.substr(out.size() - a.comment.size() - 1), a.comment + "\n");
}

// `cat stub a.zip > x`: the offsets do not count the stub.
TEST_F(CentralDir, UnadjustedPrefixIsMeasuredAndApplied) {
  zt::Archive a = Simple(3);
  a.prefix = std::string(4321, 'S');
  a.adjustOffsets = false;
  std::string zip = zt::BuildZip(a);
  EXPECT_EQ(Load(zip), -1);
  EXPECT_EQ(ZipFile->ulPrefix, 4321u);
  ASSERT_EQ(Names(), (std::vector<std::string>{"f0", "f1", "f2"}));
  // SeekCmpData returns a file position. It equals the offset of data2 in the whole file only if
  // the 4321 stub bytes have been added.
  uint32_t pos = ZipFile->SeekCmpData(ZipFile->ppCentral[2]);
  char buf[5] = {};
  ZipFile->ReadZipVerify(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "data2");
  EXPECT_EQ(zip.substr(pos, 5), "data2");
}

TEST_F(CentralDir, LocalHeaderChecks) {
  zt::Archive a;
  zt::Entry plain = zt::FileEntry("plain", "abc");
  plain.localExtra = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
  a.entries.push_back(plain);
  zt::Entry badSig = zt::FileEntry("badsig", "abc");
  // This value is one off from the local header signature.
  badSig.localSignature = 0x04034b51u;
  a.entries.push_back(badSig);
  zt::Entry badCrc = zt::FileEntry("badcrc", "abc");
  // The local CRC contradicts the central one.
  badCrc.localCrc = 1;
  a.entries.push_back(badCrc);
  zt::Entry deferred = zt::FileEntry("deferred", "abc");
  deferred.dataDescriptor = true;
  a.entries.push_back(deferred);
  std::string zip = zt::BuildZip(a);
  ASSERT_EQ(Load(zip), -1);

  uint32_t pos = ZipFile->SeekCmpData(ZipFile->ppCentral[0]);
  EXPECT_EQ(zip.substr(pos, 3), "abc");
  EXPECT_EQ(ZipFile->uLocalExtraLen, 12);
  EXPECT_EQ(std::string(ZipFile->pLocalExtra, 12), plain.localExtra);
  EXPECT_EQ(ZipFile->pLocalExtra[12], 0);

  // Both a wrong local signature and a CRC mismatch end the seek with archive error 5. The other
  // two entries seek normally.
  EXPECT_EQ(Status([&] { ZipFile->SeekCmpData(ZipFile->ppCentral[1]); }), ZipStatus(154));
  EXPECT_EQ(Status([&] { ZipFile->SeekCmpData(ZipFile->ppCentral[2]); }), ZipStatus(154));
  pos = ZipFile->SeekCmpData(ZipFile->ppCentral[3]);
  EXPECT_EQ(zip.substr(pos, 3), "abc");
  EXPECT_EQ(ZipFile->uLocalExtraLen, 0);
  // An entry without a local extra field leaves the pointer null and the length zero, rather than
  // keeping the previous entry's field.
  EXPECT_EQ(ZipFile->pLocalExtra, nullptr);
}

TEST_F(CentralDir, LocalExtraCutByTheFileEndIsPrematureEnd) {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("x", "abc"));
  std::string zip = zt::BuildZip(a);
  ASSERT_EQ(Load(zip), -1);
  // Claim an extra field far longer than the rest of the file.
  std::string broken = zip;
  // Byte 28 of the first local header is its extra field length.
  Put16(broken, 28, 60000);
  zt::WriteFile(dir / "a.zip", broken);
  ZipFile->CloseZip();
  // The directory lies elsewhere, so it still loads; only the seek reads the local header and
  // finds it cut short.
  ASSERT_EQ(Load(broken), -1);
  EXPECT_EQ(Status([&] { ZipFile->SeekCmpData(ZipFile->ppCentral[0]); }), ZipStatus(153));
}

}  // namespace

namespace {

// Real-world archives, odd ones included: each loads, or ends with an
// archive error; nothing reads outside what was loaded.
TEST_F(CentralDir, PeerCorpusLoadsOrFailsInOrder) {
  namespace fs = std::filesystem;
  const fs::path corpus = zt::PeerCorpusDir();
  PEER_CORPUS_OR_SKIP(corpus.string());
  int files = 0;
  for (const auto& item : fs::recursive_directory_iterator(corpus)) {
    // Only regular files are tried; the corpus's .md files are skipped.
    if (!item.is_regular_file() || item.path().extension() == ".md") continue;
    SCOPED_TRACE(item.path().string());
    ++files;
    // AbortZip makes each file start a new search instead of continuing the last one.
    ZipFile->AbortZip();
    ZipFile->SetName(item.path().c_str());
    ASSERT_EQ(ZipFile->OpenZip(), 1);
    int status = Status([&] { ZipFile->ReadZipDir(); });
    // When the directory loads, every entry's seek must either succeed or end with an archive
    // error from 1 to 6. A load that fails must end with one of those same errors.
    if (status == -1) {
      for (uint32_t i = 0; i < ZipFile->uEntries; ++i) {
        int s = Status([&] { ZipFile->SeekCmpData(ZipFile->ppCentral[i]); });
        EXPECT_TRUE(s == -1 || (s >= ZipStatus(150) && s <= ZipStatus(155))) << s;
      }
    } else {
      EXPECT_TRUE(status >= ZipStatus(150) && status <= ZipStatus(155)) << status;
    }
    ZipFile->CloseZip();
    Captured().clear();
  }
  EXPECT_GT(files, 0);
}

}  // namespace

namespace {

// Archives whose offsets do not count the bytes in front of them.
TEST_F(CentralDir, PeerArchivesWithUnadjustedPrefix) {
  const std::string corpus = std::string(zt::PeerCorpusDir()) + "/libarchive/";
  struct Case {
    const char* file;
    uint32_t prefix;
  };
  // Each file's known prefix length is the number of bytes that come before its archive data.
  for (const Case& c : {Case{"test_read_format_zip_padded1.zip", 89}, Case{"test_read_format_zip_padded3.zip", 89},
                        Case{"test_read_format_zip_sfx", 1024}}) {
    SCOPED_TRACE(c.file);
    PEER_CORPUS_OR_SKIP(corpus + c.file);
    ZipFile->AbortZip();
    ZipFile->SetName((corpus + c.file).c_str());
    ASSERT_EQ(ZipFile->OpenZip(), 1);
    ASSERT_EQ(Status([&] { ZipFile->ReadZipDir(); }), -1) << Captured();
    EXPECT_EQ(ZipFile->ulPrefix, c.prefix);
    EXPECT_GE(ZipFile->uEntries, 2u);
    for (uint32_t i = 0; i < ZipFile->uEntries; ++i) {
      // Each seek succeeds only if the measured prefix is applied to the local header offsets.
      EXPECT_EQ(Status([&] { ZipFile->SeekCmpData(ZipFile->ppCentral[i]); }), -1) << Captured();
    }
    ZipFile->CloseZip();
  }
}

}  // namespace
