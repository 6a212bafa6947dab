// Where the program in front of a self-extracting archive ends. Its offsets
// may count the program (they usually do), so they cannot tell where the
// archive begins; the program's own ELF headers can: the file header, the
// program and section header tables and every segment's bytes lie inside
// the image, and the archive is appended after it.
#include "archive/programimage.h"

#include <cstdint>

#include "extract/stream.h"
#include "options/options.h"

namespace {

// The fields read here, in the file's own byte order.
struct ElfReader {
  bool bigEndian;
  uint64_t Get(const uint8_t* p, unsigned width) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
      unsigned shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
      v |= uint64_t{p[i]} << shift;
    }
    return v;
  }
};

constexpr unsigned ELF_HEADER_MAX = 64;
constexpr unsigned PROGRAM_HEADER_MAX = 56;

uint64_t Larger(uint64_t a, uint64_t b) { return a > b ? a : b; }

}  // namespace

uint32_t ProgramImageEnd(VuStream* stream, uint64_t size) {
  const uint64_t ulZipSize = size;
  uint8_t h[ELF_HEADER_MAX] = {};
  stream->SeekStream(0, SYS_FPOS_BEGIN);
  uint32_t got = 0;
  if (stream->ReadStream(h, ELF_HEADER_MAX, &got) != 0) return 0;
  if (got < 52 || h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return 0;
  const bool wide = h[4] == 2;  // 64-bit class
  if ((h[4] != 1 && !wide) || (h[5] != 1 && h[5] != 2) || (wide && got < ELF_HEADER_MAX)) return 0;
  const ElfReader elf{h[5] == 2};

  const unsigned w = wide ? 8 : 4;  // width of offsets and sizes
  const uint64_t phoff = elf.Get(h + (wide ? 32 : 28), w);
  const uint64_t shoff = elf.Get(h + (wide ? 40 : 32), w);
  const unsigned at16 = wide ? 52 : 40;  // e_ehsize, then the table entry sizes and counts
  const uint64_t ehsize = elf.Get(h + at16, 2);
  const uint64_t phentsize = elf.Get(h + at16 + 2, 2), phnum = elf.Get(h + at16 + 4, 2);
  const uint64_t shentsize = elf.Get(h + at16 + 6, 2), shnum = elf.Get(h + at16 + 8, 2);
  // Tables said to start beyond the file: not a program this archive follows.
  if (phoff > ulZipSize || shoff > ulZipSize) return 0;

  uint64_t end = Larger(ehsize, Larger(phoff + phnum * phentsize, shoff + shnum * shentsize));
  // Every segment's bytes in the file (p_offset, p_filesz).
  const unsigned phneed = wide ? 40 : 20;
  if (phnum != 0 && phentsize >= phneed && phentsize <= 0xFFFF && phoff < ulZipSize) {
    uint8_t ph[PROGRAM_HEADER_MAX];
    for (uint64_t i = 0; i < phnum; ++i) {
      uint64_t pos = phoff + i * phentsize;
      if (pos + phneed > ulZipSize) return 0;  // the tables lie beyond the file: not a program
      stream->SeekStream(static_cast<uint32_t>(pos), SYS_FPOS_BEGIN);
      uint32_t read = 0;
      if (stream->ReadStream(ph, phneed, &read) != 0 || read < phneed) return 0;
      const uint64_t offset = elf.Get(ph + (wide ? 8 : 4), w);
      const uint64_t filesz = elf.Get(ph + (wide ? 32 : 16), w);
      if (offset > ulZipSize || filesz > ulZipSize) return 0;
      end = Larger(end, offset + filesz);
    }
  }
  return end > ulZipSize ? 0 : static_cast<uint32_t>(end);
}

bool ProgramImageOf(const char* path, uint32_t* image, uint64_t* size) {
  StreamFile file(RunFindSettings(), path, SYS_ACCESS_READ, 292, SYS_CREATE_NONE, 128, nullptr);
  if (!file.IsStreamOpen()) return false;
  *size = file.SeekStream(0, SYS_FPOS_END);
  *image = ProgramImageEnd(&file, *size);
  return true;
}
