#include "extract/solidcatchup.h"

#include "extract/crc.h"
#include "system/records.h"

namespace {

constexpr unsigned kWarnDamaged = 10;

// One earlier entry's compressed bytes, decrypted when the entry is; its
// output is not kept, so Write is never called.
class MemberInput : public InflateIO {
 public:
  MemberInput(EntrySource* zip, const InflateIO& buffers) : Zip(zip) {
    InBuf = buffers.InBuf;
    OutBuf = buffers.OutBuf;
    InBufSize = buffers.InBufSize;
    OutBufSize = buffers.OutBufSize;
  }

  // False when the entry is encrypted and `password` does not pass its check.
  bool Open(const SolidMember& m, const char* password) {
    Zip->SeekCmpData(m.entry);
    Remaining = m.compressed;
    Decrypting = m.encrypted;
    if (!Decrypting) return true;
    char header[12] = {};
    if (password == nullptr || m.compressed < sizeof header || Zip->ReadZip(header, sizeof header) != sizeof header)
      return false;
    Remaining -= sizeof header;
    Cipher.InitDecrypt(password, header);
    // As for the entry itself: the header's last byte repeats the CRC's top
    // byte, or the time's when the CRC follows the data.
    const central_fib* p = m.entry;
    const uint8_t check = (p->flags & FLAG_DATA_DESCRIPTOR) ? static_cast<uint8_t>(p->time_date >> 8)
                                                            : static_cast<uint8_t>(p->crc >> 24);
    return static_cast<uint8_t>(header[11]) == check;
  }

  uint32_t Read(void* buf, uint32_t len) override {
    if (Remaining == 0) return 0;
    const uint32_t n = len < Remaining ? len : static_cast<uint32_t>(Remaining);
    const uint32_t got = Zip->ReadZip(buf, n);
    Remaining -= got;
    if (got < n) Remaining = 0;  // the archive ended: so does the entry
    if (Decrypting && got) Cipher.DecryptBuf(static_cast<char*>(buf), got);
    return got;
  }
  uint32_t Write(const void*, uint32_t len) override { return len; }

 private:
  EntrySource* Zip;
  uint64_t Remaining = 0;
  bool Decrypting = false;
  ZipCipher Cipher;
};

}  // namespace

unsigned CatchUpFromArchive(SolidDecoder& decoder, SolidPlace place, uint32_t from, EntrySource* zip,
                            const InflateIO& buffers, const char* password) {
  MemberInput input(zip, buffers);
  for (uint32_t i = from; i < place.index; ++i) {
    const SolidMember& m = place.block->members[i];
    if (!input.Open(m, password)) {
      decoder.Drop();
      return kWarnDamaged;
    }
    if (unsigned w = decoder.Member(&input, m.expected, false)) return w;
  }
  return 0;
}
