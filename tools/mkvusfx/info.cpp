/*
 * Opens a file as a ZIP archive and prints a labelled report of it. The report gives the ELF
 * machine and image size of any program in front, the decoded installer settings when a block is
 * found and decodes, and totals over the central directory. It also says whether any entry carries
 * an authenticity record and whether a signature file sits beside it. Every value is printed
 * through ShownName, one label and value per line.
 */
#include "info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/installerblock.h"
#include "archive/programimage.h"
#include "archive/zipfile.h"
#include "console/escape.h"
#include "extract/stream.h"
#include "system/byteorder.h"
#include "system/zipformat.h"

namespace mkvusfx {
namespace {

// The machine an ELF program is for, from its header's e_machine.
std::string MachineOf(VuZipFile& zip) {
  uint8_t h[20] = {};
  zip.pZipStream->SeekStream(0, SYS_FPOS_BEGIN);
  // A short read or a missing ELF magic gives the empty string, which ShowInfo reports as no
  // program in front.
  if (zip.ReadZip(h, sizeof h) != sizeof h || h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return "";
  // Byte 5 is the ELF data encoding. When it is 2 the file is big-endian, so e_machine at bytes 18
  // and 19 is read most significant byte first; otherwise it is read least significant byte first.
  const unsigned machine = h[5] == 2 ? (h[18] << 8 | h[19]) : (h[18] | h[19] << 8);
  switch (machine) {
    case 62:
      return "x86_64";
    case 183:
      return "aarch64";
    case 22:
      return "s390x";
    case 3:
      return "i386";
    case 40:
      return "arm";
    default:
      return "ELF machine " + std::to_string(machine);
  }
}

std::string Yes(bool b) { return b ? "yes" : "no"; }

void Line(const char* label, const std::string& value) { std::printf("%-22s %s\n", label, ShownName(value).c_str()); }

}  // namespace

int ShowInfo(const std::string& file) {
  struct stat st;
  // A missing, unreadable or non-regular file is refused before the archive is opened, with its
  // own message.
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(file.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "mkvusfx: --info: cannot read %s\n", file.c_str());
    return 1;
  }
  VuZipFile zip;
  zip.SetName(file.c_str());
  if (!zip.OpenZip()) {
    std::fprintf(stderr, "mkvusfx: --info: cannot open %s\n", file.c_str());
    return 1;
  }
  Line("file:", file);
  const std::string machine = MachineOf(zip);
  const uint32_t image = ProgramImageEnd(zip.pZipStream, zip.ulZipSize);
  if (machine.empty() || image == 0) {
    Line("program in front:", "none (a plain archive)");
  } else {
    Line("program in front:", machine + ", " + std::to_string(image) + " bytes");
  }
  std::string block;
  installer::Config config;
  // A block that is found but does not decode Ok is reported the same as no block at all.
  const bool hasBlock = ReadInstallerBlock(zip.pZipStream, zip.ulZipSize, block) &&
                        installer::Decode(reinterpret_cast<const uint8_t*>(block.data()), block.size(), config) ==
                            installer::DecodeResult::Ok;
  if (!hasBlock) {
    Line("settings:", "none (extracts as a plain self-extracting file)");
  } else {
    std::string command;
    for (const std::string& w : config.command) command += (command.empty() ? "" : " ") + w;
    Line("command:", command.empty() ? "none" : command + (config.shell ? "  (through /bin/sh -c)" : ""));
    if (!command.empty())
      Line("arguments:", config.shell ? "words after -- become \"$@\"" : "words after -- are added to the command");
    Line("temporary folder:",
         config.temp ? (config.keepTemp ? "yes, kept afterwards" : "yes, removed afterwards") : "no");
    Line("target folder:", config.targetDir.empty() ? "none (the current folder)" : config.targetDir);
    Line("message:", config.message.empty() ? "none" : config.message);
    std::string options;
    for (const std::string& w : config.options) options += (options.empty() ? "" : " ") + w;
    Line("default options:", options.empty() ? "none" : options);
    Line("licence:", config.license.empty() ? "none" : std::to_string(config.license.size()) + " bytes to accept");
    Line("needs root:", Yes(config.needRoot));
  }
  zip.ReadZipDir();
  uint64_t stored = 0, expanded = 0;
  uint32_t marked = 0;
  bool record = false;
  // Sizes are summed in 64 bits over the central directory that ReadZipDir has just loaded.
  for (uint32_t i = 0; i < zip.uEntries; ++i) {
    const central_fib* p = zip.ppCentral[i];
    stored += p->compressed_size;
    expanded += p->uncompressed_size;
    // An entry counts as marked when bit 1 or 2 of its internal attributes is set and its
    // version-made-by is at most 255, that is, its host byte is 0, as on sealed entries.
    if ((p->internal_attributes & 6) != 0 && p->version_made_by <= 255) ++marked;
    zipformat::ExtraWalker walk(p->Extra(), p->extra_length);
    uint16_t id = 0, size = 0;
    const uint8_t* body = nullptr;
    // Any one entry whose extra field holds an authenticity block is enough for the seal line to
    // report the record.
    while (walk.Next(id, body, size))
      if (id == zipformat::kExtraAuthenticity) record = true;
  }
  Line("entries:", std::to_string(zip.uEntries) + (zip.bZip64 ? " (ZIP64)" : ""));
  Line("stored bytes:", std::to_string(stored));
  Line("expanded bytes:", std::to_string(expanded));
  Line("seal:",
       record ? std::to_string(marked) + " entries marked, with an authenticity record (-test checks it)" : "none");
  // Only the presence of FILE.minisig is checked here; it is not verified.
  const bool signature = access((file + ".minisig").c_str(), F_OK) == 0;
  Line("signature beside it:", signature ? file + ".minisig (check: minisign -V -p KEY.pub -m " + file + ")" : "none");
  zip.CloseZip();
  return 0;
}

}  // namespace mkvusfx
