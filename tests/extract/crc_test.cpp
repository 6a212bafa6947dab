// CRC-32 against zlib's, whatever the length, alignment or split; the
// traditional cipher against the test writer's encryption.
#include "extract/crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "support/zipwriter.h"

namespace {

// Checks every table entry against zlib's table, then checks that one byte step from an all-ones
// register, inverted, equals zlib's CRC of that byte.
TEST(Crc, StandardTableAndByteStep) {
  EXPECT_EQ(CrcTable[0], 0u);
  EXPECT_EQ(CrcTable[1], 0x77073096u);
  EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
  const z_crc_t* z = get_crc_table();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(CrcTable[i], z[i]) << i;
  EXPECT_EQ(CRC::CalcCrcByte('a', 0xFFFFFFFFu) ^ 0xFFFFFFFFu, crc32(0, reinterpret_cast<const Bytef*>("a"), 1));
}

// CRC::Calc works on a register left uninverted, so the test preloads 0xFFFFFFFF and compares its
// complement with zlib's crc32, which does both steps itself.
TEST(Crc, MatchesZlibForEveryLengthAlignmentAndSplit) {
  std::mt19937 rng(42);
  std::vector<unsigned char> data(300000);
  for (auto& c : data) c = static_cast<unsigned char>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // Lengths 0 to 300 cover every short tail, and the larger ones sit on either side of the 1 KiB,
  // 4 KiB and 64 KiB boundaries.
  for (size_t n : {1023u, 1024u, 4095u, 65536u, 65537u, 299990u}) lengths.push_back(n);
  // Offsets 1, 5 and 8 start the data off word alignment.
  for (size_t len : lengths)
    for (size_t off : {0u, 1u, 5u, 8u}) {
      CRC c;
      c.crc = 0xFFFFFFFFu;
      c.Calc(data.data() + off, static_cast<uint32_t>(len));
      ASSERT_EQ(~c.crc, crc32(0, data.data() + off, static_cast<uInt>(len))) << len << " at " << off;
    }
  // Several calls give the same register as one.
  for (int i = 0; i < 200; ++i) {
    size_t total = rng() % data.size();
    // Both registers start from the same default, and only their equality is checked.
    CRC one, pieces;
    one.Calc(data.data(), static_cast<uint32_t>(total));
    for (size_t at = 0; at < total;) {
      // Two times in three a piece is under 200 bytes; otherwise it may be up to 70,000, and it is
      // cut so the last piece ends at total.
      size_t n = std::min<size_t>(total - at, rng() % 3 ? rng() % 200 : rng() % 70000);
      pieces.Calc(data.data() + at, static_cast<uint32_t>(n));
      at += n;
    }
    ASSERT_EQ(one.crc, pieces.crc) << total;
  }
}

TEST(ZipCipher, KeysAndDecryption) {
  ZipCipher k;
  k.InitKey("");
  EXPECT_EQ(k.Key0, 0x12345678u);
  EXPECT_EQ(k.Key1, 0x23456789u);
  EXPECT_EQ(k.Key2, 0x34567890u);

  std::mt19937 rng(9);
  // These passwords cover no bytes, bytes above 0x7F and input longer than 16 bytes.
  for (const char* pw : {"", "a", "secret", "p\xe4ss w\xf6rd with spaces and more than sixteen bytes"}) {
    std::string plain(5000, '\0');
    for (auto& c : plain) c = static_cast<char>(rng());
    std::string enc = zt::ZipCrypt(pw, plain);

    ZipCipher whole;
    std::string a = enc;
    // InitDecrypt reads the 12-byte encryption header at the buffer's start, so the data is
    // decrypted from offset 12.
    whole.InitDecrypt(pw, a.data());  // the first 12 bytes as the header
    whole.DecryptBuf(a.data() + 12, static_cast<uint32_t>(a.size() - 12));
    EXPECT_EQ(a, plain) << pw;

    ZipCipher split;
    std::string b = enc;
    split.InitDecrypt(pw, b.data());
    // Decrypting in random pieces must give the same plaintext and final keys as one call, which
    // shows the keys carry state between calls.
    for (size_t at = 12; at < b.size();) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(b.size() - at, rng() % 700));
      uint32_t k0 = split.Key0, k1 = split.Key1, k2 = split.Key2;
      split.DecryptBuf(b.data() + at, 0);  // nothing changes
      EXPECT_TRUE(split.Key0 == k0 && split.Key1 == k1 && split.Key2 == k2);
      split.DecryptBuf(b.data() + at, n);
      at += n;
    }
    EXPECT_EQ(b, plain) << pw;
    EXPECT_TRUE(split.Key0 == whole.Key0 && split.Key1 == whole.Key1 && split.Key2 == whole.Key2);
  }
}

}  // namespace
