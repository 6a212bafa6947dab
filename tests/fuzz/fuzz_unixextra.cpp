// The reader of the Unix extra field (sysGetExtraLen: blocks 0x000D and
// 0x5855) on arbitrary bytes. The first four bytes are the entry's attribute
// word (Unix type and mode in the high half, the hard-link flag 0x800 below),
// the rest is the local extra field, handed over in a buffer of exactly its
// size so a read past its end is caught.
//
// The record must say what the field's bytes say, read as the format lays
// them out (written out here from the format, not taken from the reader):
// no record unless the first block is a Unix block whose size is at least 12
// and whose fixed part lies inside the field; times and ids from offsets 4-15;
// for block 0x000D, device numbers for devices and the rest of the field as
// the target of a link, terminated and no longer than a path.
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/sysfile.h"
#include "system/unixattr.h"

namespace {

uint32_t Le(const uint8_t* p, size_t len, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | (at + i < len ? p[at + i] : 0u);
  return v;
}

[[noreturn]] void Fail(const char* what, unsigned long long got, unsigned long long expected) {
  std::fprintf(stderr, "fuzz_unixextra: %s: got %llu, expected %llu\n", what, got, expected);
  std::abort();
}

void Same(const char* what, unsigned long long got, unsigned long long expected) {
  if (got != expected) Fail(what, got, expected);
}

// The target text, or that there is none.
void SameTarget(const char* what, const char* got, const uint8_t* field, size_t len, bool expected) {
  const size_t n = len - 16;
  if (!expected) {
    Same(what, got != nullptr, 0);
    return;
  }
  if (got == nullptr) Fail(what, 0, 1);
  if (std::memcmp(got, field + 16, n) != 0 || got[n] != '\0') Fail(what, 0, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size - 4 > 0xFFFF) return 0;
  const uint32_t attributes = Le(data, size, 0, 4);
  const size_t len = size - 4;
  std::vector<uint8_t> exact(data + 4, data + size);
  const uint8_t* f = exact.data();

  tExtdAttr* rec = sysGetExtraLen(nullptr, len == 0 ? nullptr : reinterpret_cast<const char*>(f),
                                  static_cast<unsigned short>(len), attributes);

  const uint32_t id = Le(f, len, 0, 2);
  const bool usable = len >= 16 && (id == 0x000D || id == 0x5855) && Le(f, len, 2, 2) >= 12;
  Same("a record", rec != nullptr, usable);
  if (rec == nullptr) return 0;

  Same("attributes", rec->Attributes, attributes);
  Same("access time", static_cast<uint32_t>(rec->AccessTime), Le(f, len, 4, 4));
  Same("modification time", static_cast<uint32_t>(rec->ModifyTime), Le(f, len, 8, 4));
  Same("user id", rec->Uid, Le(f, len, 12, 2));
  Same("group id", rec->Gid, Le(f, len, 14, 2));
  Same("inode", rec->Inode, 0);
  Same("link count", rec->LinkCount, 0);

  const uint32_t type = (attributes >> 16) & 0xF000;
  const bool pkware = id == 0x000D;
  const bool device = pkware && (type == 0x2000 || type == 0x6000);
  const uint32_t major = device && len >= 20 ? Le(f, len, 16, 4) : 0;
  const uint32_t minor = device && len >= 20 ? Le(f, len, 20, 4) : 0;
  Same("major device number", rec->DevMajor, major);
  Same("minor device number", rec->DevMinor, minor);
  Same("device", rec->Device, static_cast<uint32_t>(makedev(major, minor)));

  const bool hasTarget = pkware && !device && len > 16 && len - 16 <= _MAX_PATH - 1;
  const bool hard = (attributes & 0x800) != 0;
  SameTarget("hard-link target", rec->HardLinkTarget, f, len, hasTarget && hard);
  SameTarget("symbolic-link target", rec->SymLinkTarget, f, len, hasTarget && !hard && type == 0xA000);

  sysFreeExtdAttr(rec);
  return 0;
}
