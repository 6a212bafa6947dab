// mkvusfx: turns a ZIP archive into a self-extracting program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "console/escape.h"
#include "driver/archivename.h"
#include "info.h"
#include "options/options.h"
#include "sfxbuild.h"
#include "sign.h"
#include "solidpool.h"
#include "stubs.h"
#include "treebuild.h"

namespace {

// Printed whole by --help; Usage shows only the first usage form.
const char kHelp[] =
    "Usage: mkvusfx [-o OUTPUT] [--target ARCH | --stub PATH] [--keep-extra] [INSTALLER] ARCHIVE.zip\n"
    "       mkvusfx [-o OUTPUT] [--target ARCH | --stub PATH] [-0..-9 | --zstd[=LEVEL]] [--solid[=SIZE]]\n"
    "               [--exclude PATTERN] [--prefix DIR/] [--keep-owner] [--devices] [INSTALLER] PATH...\n"
    "       mkvusfx --list-targets\n"
    "       mkvusfx --keygen [-p PUBLIC_KEY] [-s SECRET_KEY]\n"
    "       mkvusfx --verify FILE -p PUBLIC_KEY\n"
    "\n"
    "Given files and folders, mkvusfx writes the archive itself: a folder gives\n"
    "what it holds (its own name is not stored; --prefix DIR/ puts every name\n"
    "under DIR/), any other path gives itself under its last name. Each entry\n"
    "carries its Unix mode (host 3), a Unix block first in its local extra field\n"
    "(times, owner and group), symbolic links their target, later names of a\n"
    "hard-linked file a link to its first name, named pipes, folders as entries.\n"
    "Files are deflated on all cores (stored when that does not shrink them).\n"
    "The same inputs give the same bytes: names in byte order, owner and group\n"
    "0 unless --keep-owner, no time later than SOURCE_DATE_EPOCH when it is set,\n"
    "access time written as the modification time. Sockets, unreadable files\n"
    "and (without --devices) device files are reported and left out.\n"
    "A single PATH that ends in .zip or holds a ZIP archive is made\n"
    "self-extracting as it is, as follows.\n"
    "\n"
    "Makes a self-extracting program of a ZIP archive: the extractor stub followed\n"
    "by the archive, with every stored offset (the end record's directory offset\n"
    "and each directory entry's local-header offset) moved by the stub's size.\n"
    "Running the result extracts the archive; it takes the same options as vusfx.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT  the file to write (default: ARCHIVE without .zip, or\n"
    "                       ARCHIVE.sfx when the name does not end in .zip; for\n"
    "                       files and folders the first PATH with .sfx added)\n"
    "      --target ARCH    make a file for another machine kind (x86_64, aarch64,\n"
    "                       s390x): its static stub, built beside mkvusfx\n"
    "                       (stubs/ARCH/vusfx) or installed under\n"
    "                       ../lib/vusfx/stubs/ARCH/ (default: this machine's)\n"
    "      --list-targets   say which machine kinds have a stub, and where\n"
    "      --stub PATH      the extractor to put in front instead\n"
    "      --keep-extra     leave every entry as it is; only the offsets change\n"
    "  -0 .. -9             compression level for files and folders (default 6;\n"
    "                       0 stores)\n"
    "      --zstd[=LEVEL]   compress files with zstd instead (ZIP method 93, LEVEL\n"
    "                       1 to 19, default 19): smaller than Deflate. Which tools\n"
    "                       read what: Deflate, every unzip; --zstd, vusfx, 7-Zip,\n"
    "                       bsdtar and Python 3.14 (not Info-ZIP unzip 6.0)\n"
    "      --solid[=SIZE]   compress files together in solid zstd blocks of about\n"
    "                       SIZE bytes (K, M, G; default 32M), at --zstd's LEVEL:\n"
    "                       the smallest files, read by vusfx only (other tools\n"
    "                       list the entries and refuse their data)\n"
    "      --exclude PATTERN  leave out names (relative, or their last part)\n"
    "                       matching the shell pattern; may be repeated\n"
    "      --prefix DIR/    put every name under DIR/ inside the archive\n"
    "      --keep-owner     record owner and group as on disk (default 0)\n"
    "      --devices        record device files instead of leaving them out\n"
    "      --seal TEXT      mark every entry and add the authenticity record the\n"
    "                       extractor verifies; running the result shows TEXT\n"
    "                       and the creator code, or \"Authenticity Verification\n"
    "                       Failed!\" when an entry's data, CRC-32 or time changed.\n"
    "                       The extractor counts only entries made on host 0, so\n"
    "                       sealed entries say host 0; the Unix mode and block\n"
    "                       stay and vusfx still restores them, but the record\n"
    "                       does not cover attributes, and other unzippers see\n"
    "                       plain files. Refused for an empty build. An\n"
    "                       integrity mark, not a proof of origin: anyone can\n"
    "                       seal a changed file anew, and names, modes and\n"
    "                       owners are not covered. Use --sign for that\n"
    "      --creator CODE   the creator code shown (three capitals, three digits;\n"
    "                       default AAA000)\n"
    "      --sign SECRET_KEY  sign the finished file with Ed25519 into\n"
    "                       OUTPUT.minisig, in minisign's format: anyone checks\n"
    "                       it with minisign -V -p PUBLIC_KEY -m OUTPUT. Keys of\n"
    "                       minisign -G work; an encrypted one takes its password\n"
    "                       from MKVUSFX_PASSWORD or the terminal\n"
    "      --keygen         make a key pair (default mkvusfx.pub, mkvusfx.key;\n"
    "                       -p and -s name them), encrypted with\n"
    "                       MKVUSFX_PASSWORD when it is set; never overwrites\n"
    "      --verify FILE    check FILE against FILE.minisig and -p PUBLIC_KEY\n"
    "      --info FILE      show what a self-extracting file holds and will do\n"
    "                       (its stub, settings, entries, seal, signature)\n"
    "                       without running any of it\n"
    "  -h, --help           show this text\n"
    "\n"
    "Installer options (INSTALLER above; kept in a small block between the\n"
    "extractor and the archive, see docs/installer.md):\n"
    "      --run 'COMMAND ARGS'  run this after a complete extraction (no\n"
    "                       warning, nothing skipped), from the extraction\n"
    "                       directory; split into words as a shell would, with\n"
    "                       no expansion. Words after \"--\" on the installer's\n"
    "                       command line are added as separate arguments\n"
    "      --run-shell      run the --run text with /bin/sh -c instead (the\n"
    "                       extra arguments are then \"$@\")\n"
    "      --temp           extract into a fresh private directory under $TMPDIR\n"
    "                       or /tmp (beside the file or in $HOME when that is\n"
    "                       mounted noexec) and remove it afterwards\n"
    "      --keep-temp      with --temp: leave that directory in place\n"
    "      --target-dir DIR the default output directory (created when missing,\n"
    "                       relative to the current directory); an output\n"
    "                       directory on the command line still wins. (--target\n"
    "                       names the machine kind of the stub.)\n"
    "      --message TEXT   a line shown before extraction\n"
    "      --options 'WORDS'  default option words of the extractor, applied\n"
    "                       before its command line (which adds to them);\n"
    "                       checked now. A build from folders defaults to\n"
    "                       '-directories' (give --options '' for none)\n"
    "      --license FILE   a licence shown (paged on a terminal) and accepted\n"
    "                       before anything is written; VUSFX_ACCEPT=1 accepts\n"
    "                       it unattended\n"
    "      --needroot       refuse to extract unless run as root\n"
    "      --progress       on a terminal, one line updated in place (bytes,\n"
    "                       percent, entries, rate) instead of a line per entry\n"
    "The installer runs with VUSFX_DIR (where the command runs) and VUSFX_ARCHIVE\n"
    "(the self-extracting file) set; VUSFX_NO_RUN=1 extracts without running\n"
    "(into the current folder with --temp); VUSFX_NO_SPACE_CHECK=1 skips the\n"
    "check of free space. Its exit status is the command's; 27 when the command\n"
    "cannot be started, 29 not root, 30 licence refused, 31 not enough room.\n"
    "\n"
    "Unix metadata: the extractor restores permissions, owner, times, symbolic\n"
    "links and named pipes only from a Unix block (id 0x5855 or 0x000D) that is\n"
    "the first block of an entry's local extra field. Zippers on Unix today put an\n"
    "extended-timestamp block (0x5455) first and keep a link's target as its data,\n"
    "so unless --keep-extra is given, mkvusfx rewrites every entry made on Unix\n"
    "with a file mode:\n"
    "  - a symbolic link gets a 0x000D block holding its target (stored or\n"
    "    deflated data, up to 1023 bytes) as its whole local extra field;\n"
    "  - every other entry gets a 0x5855 block (access and modification times\n"
    "    from the 0x5455 block or the DOS time, owner and group from the 0x7875\n"
    "    block or 0) in front of its other blocks.\n"
    "Entries whose first block is already one the extractor reads are left alone;\n"
    "the central directory and the data are copied unchanged.\n"
    "\n"
    "The result is written to a temporary file beside OUTPUT, made executable\n"
    "(mode 0755) and renamed, so OUTPUT is never left half-written.\n"
    "Archives of any size: the entries' data are copied straight through, and\n"
    "offsets, sizes and counts that do not fit 32 bits (also once the stub is in\n"
    "front, past 4 GiB) are kept in or given ZIP64 records.\n"
    "Refused: files that are not ZIP archives, archives on several volumes,\n"
    "damaged archives, and a missing stub.\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed, 2 wrong command line.\n";

// A wrong command line: the reason, then the short usage of the archive form only, on standard
// error, with status 2, as the help text's exit status list says.
int Usage(const std::string& why) {
  std::fprintf(stderr,
               "mkvusfx: %s\nUsage: mkvusfx [-o OUTPUT] [--stub PATH] [--keep-extra] ARCHIVE.zip\n"
               "Try 'mkvusfx --help' for more.\n",
               why.c_str());
  return 2;
}

// A refusal or failure: one line on standard error and status 1.
int Fail(const std::string& why) {
  std::fprintf(stderr, "mkvusfx: %s\n", why.c_str());
  return 1;
}

std::string Errno() { return std::strerror(errno); }

// The stub is read whole; a program larger than this is no extractor.
constexpr uint64_t kMaxStub = 0xFFFFFFFFull;

// Reads a whole regular file of at most `limit` bytes.
bool ReadWhole(const std::string& path, uint64_t limit, std::string& out, std::string& why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot open " + path + ": " + Errno();
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = path + " is not a regular file";
    close(fd);
    return false;
  }
  // The size comes from fstat and is checked before anything is allocated, so a file over `limit`
  // (60000 bytes for --license) is refused without being read.
  if (static_cast<uint64_t>(st.st_size) > limit) {
    why = path + " is larger than " + std::to_string(limit) + " bytes";
    close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 before `out` is full means the file got shorter after fstat; both failure cases
    // close the descriptor before returning.
    if (n <= 0) {
      why = "cannot read " + path + (n < 0 ? ": " + Errno() : ": it shrank while being read");
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

// With no slash the answer is "."; with the only slash in front it is "/", so /vusfx gives /.
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory this program lives in, where its stubs are looked for.
std::string SelfDir() {
  char self[4096];
  // readlink does not terminate its result, so one byte is kept free for the '\0'. When the link
  // cannot be read, the current directory is used.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  return DirName(self);
}

// The static stub for this machine; failing that, the vusfx beside this
// program (a build without static stubs).
std::string DefaultStub() {
  const std::string dir = SelfDir();
  std::string stub = mkvusfx::FindStub(dir, mkvusfx::HostTarget());
  // FindStub returns an empty string when no stub for the host's machine kind was found.
  return stub.empty() ? dir + "/vusfx" : stub;
}

std::string DefaultOutput(const std::string& archive) {
  const std::string base = BaseName(archive);
  // The suffix test ignores case and needs more than four characters. Data.ZIP becomes Data, while
  // a bare .zip or a.tar gets .sfx added: .zip.sfx, a.tar.sfx.
  if (base.size() > 4) {
    std::string tail = base.substr(base.size() - 4);
    for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (tail == ".zip") return archive.substr(0, archive.size() - 4);
  }
  return archive + ".sfx";
}

// Opens the archive for reading by position; it must be a regular file.
int OpenArchive(const std::string& path, uint64_t& size, std::string& why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot open " + path + ": " + Errno();
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = path + " is not a regular file";
    close(fd);
    return -1;
  }
  // The size is taken once, here; InputFile refuses reads past it and reports a file that shrinks
  // afterwards when it is read.
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// The stub, then the archive streamed behind it with its offsets shifted.
bool WriteAtomically(const std::string& output, const std::string& archive, const std::string& stub,
                     mkvusfx::SfxBuild& build, std::string& why) {
  // Exceptions from the build become `why` inside the callback, so WriteAtomicallyWith sees false
  // and removes its temporary file. An IoFailure names the output or the archive according to its
  // Writing flag.
  return mkvusfx::WriteAtomicallyWith(output, 0755, why, [&](int fd) {
    try {
      mkvusfx::OutputFile out(fd);
      build.Write(stub, out);
      return true;
    } catch (const mkvusfx::IoFailure& failure) {
      why = failure.Writing() ? "cannot write " + output + ": " + failure.what()
                              : "cannot read " + archive + ": " + failure.what();
    } catch (const mkvusfx::Refusal& refusal) {
      why = archive + ": " + refusal.what();
    } catch (const std::bad_alloc&) {
      why = archive + ": not enough memory";
    }
    return false;
  });
}

// A path that names a ZIP archive: by its name, or by its first bytes.
bool LooksLikeArchive(const std::string& path) {
  // A name ending in .zip, in any case, counts without being opened. Otherwise the path must be a
  // regular file, not followed through a symbolic link (lstat), whose first four bytes are PK
  // followed by 3,4 (a local header) or by 5,6 (an end record, as an empty archive starts).
  if (path.size() > 4) {
    std::string tail = path.substr(path.size() - 4);
    for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (tail == ".zip") return true;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  return n == 4 && std::memcmp(head, "PK", 2) == 0 &&
         ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

// Signs the finished file when a secret key was given.
int Sign(const std::string& output, const std::string& secretKey, const std::string& password) {
  // Without --sign nothing is done and the status stays 0.
  if (secretKey.empty()) return 0;
  std::string why = mkvusfx::SignFile(output, secretKey, password);
  if (!why.empty()) return Fail(why);
  std::printf("mkvusfx: signed %s into %s.minisig\n", output.c_str(), output.c_str());
  return 0;
}

// Where the result of a build from files and folders goes by default.
// Beside the first path given, named after it; "." and ".." are named by
// the folder they stand for.
std::string DefaultTreeOutput(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::string last = BaseName(p);
  if (last == "." || last == "..") {
    char resolved[PATH_MAX];
    if (realpath(p.c_str(), resolved) != nullptr) p = resolved;
  }
  if (p == "/") return "/root.sfx";
  return p + ".sfx";
}

int BuildFromTree(const std::string& stubBytes, const std::vector<std::string>& paths, const std::string& output,
                  const mkvusfx::TreeSettings& settings) {
  mkvusfx::TreeReport report;
  std::string why;
  // Any std::exception from BuildTree becomes `why`. The report is still printed below, so skipped
  // names and warnings show even when the build failed.
  bool ok = mkvusfx::WriteAtomicallyWith(output, 0755, why, [&](int fd) {
    try {
      mkvusfx::BuildTree(stubBytes, paths, settings, fd, report);
    } catch (const std::exception& e) {
      why = e.what();
      return false;
    }
    return true;
  });
  // A name from the tree may hold any byte: shown as the extractor shows names.
  for (const std::string& s : report.skipped) std::fprintf(stderr, "mkvusfx: skipped %s\n", ShownName(s).c_str());
  for (const std::string& w : report.warnings) std::fprintf(stderr, "mkvusfx: warning: %s\n", ShownName(w).c_str());
  if (!ok) return Fail(why);
  // The summary is printed only after the rename into place succeeded.
  std::printf("mkvusfx: wrote %s (%u entries", output.c_str(), report.entries);
  if (!report.skipped.empty()) std::printf(", %zu skipped", report.skipped.size());
  std::printf(")\n");
  return 0;
}

// Everything the command line asks for, filled by the option table below and
// read by the one mode that runs: nothing is kept in globals.
struct Request {
  std::string output, stub, target;
  std::vector<std::string> paths;
  mkvusfx::BuildSettings settings;
  mkvusfx::InstallerOptions installer;
  mkvusfx::TreeSettings tree;
  std::string signKey, verifyFile, publicKey, secretKey;
  bool keygen = false;
  bool zstdGiven = false;  // --zstd said its level (or took the default itself)
};

// What an option makes of its word: go on, a wrong command line (status 2), a
// refusal (status 1), or the end of the run with a status (--help, --info).
struct Outcome {
  enum Kind { Go, BadUsage, Failed, Done } kind = Go;
  std::string text;
  int status = 0;
};
// Builders for each kind of Outcome; Go carries no text and status 0.
Outcome Go() { return {}; }
Outcome BadUsage(std::string text) { return {Outcome::BadUsage, std::move(text), 0}; }
Outcome Failed(std::string text) { return {Outcome::Failed, std::move(text), 0}; }
Outcome Done(int status) { return {Outcome::Done, {}, status}; }

// One row per option. A row that takes a value reads the next word; `equals`
// also lets "--name=VALUE" give it in the same word, and `joined` lets the
// short alias carry it ("-oFILE"). `missing` is the complaint when no word
// follows.
struct OptionRow {
  const char* name;
  const char* alias;
  bool takesValue;
  bool equals;
  bool joined;
  const char* missing;
  // Called with an empty value for rows that take none, unless --name=VALUE gave one.
  Outcome (*apply)(Request& r, const std::string& value);
};

// "--prefix": no leading slash, one trailing slash, never a climb out.
Outcome SetPrefix(Request& r, const std::string& given) {
  // Leading slashes are stripped and one trailing slash is added: /a becomes a/. a/.. becomes
  // a/../, which the climb test refuses, as it does .. itself (../).
  std::string v = given;
  while (!v.empty() && v.front() == '/') v.erase(0, 1);
  if (!v.empty() && v.back() != '/') v += '/';
  if (v.find("../") == 0 || v.find("/../") != std::string::npos)
    return BadUsage("--prefix may not climb out of the output folder");
  r.tree.walk.prefix = v;
  return Go();
}

// "--solid" or "--solid=SIZE", SIZE in bytes or with K, M or G (binary).
// The extractor's memory does not depend on it (a block streams through one
// window), so the bounds only keep the figure sensible.
Outcome SetSolid(Request& r, const std::string& size) {
  // The default is set first, so a bare --solid with its empty value gives kDefaultSolidBlock.
  r.tree.solidBlock = mkvusfx::kDefaultSolidBlock;
  if (size.empty()) return Go();
  char* end = nullptr;
  const unsigned long long n = std::strtoull(size.c_str(), &end, 10);
  uint64_t scale = 1;
  // One suffix letter, in either case, multiplies by a binary unit: 64M gives 64 × 2^20 =
  // 67108864.
  if (end != size.c_str() && (*end == 'K' || *end == 'k'))
    scale = uint64_t{1} << 10, ++end;
  else if (end != size.c_str() && (*end == 'M' || *end == 'm'))
    scale = uint64_t{1} << 20, ++end;
  else if (end != size.c_str() && (*end == 'G' || *end == 'g'))
    scale = uint64_t{1} << 30, ++end;
  const uint64_t bytes = n * scale;
  // strtoull accepts a leading minus and negates the result, hence the test of the first
  // character. Bounding n itself rejects any figure whose product could have wrapped. 64K (65536)
  // is the smallest size accepted, plain 100 is refused, and 4G (4294967296) is the largest.
  if (end == size.c_str() || *end != '\0' || size[0] == '-' || n > (uint64_t{4} << 30) ||
      bytes < (uint64_t{64} << 10) || bytes > (uint64_t{4} << 30))
    return BadUsage("--solid takes a block size from 64K to 4G, such as --solid=64M");
  r.tree.solidBlock = bytes;
  return Go();
}

// "--zstd" or "--zstd=LEVEL": levels past 19 need a window wider than the
// extractor decodes.
Outcome SetZstd(Request& r, const std::string& level) {
  // Level 19 is set before the value is parsed, so a bare --zstd gives 19; zstdGiven tells Build
  // that the level came from here.
  r.tree.zstdLevel = 19;
  r.zstdGiven = true;
  if (level.empty()) return Go();
  char* end = nullptr;
  const long n = std::strtol(level.c_str(), &end, 10);
  // A value with anything after its digits is refused. So is 0, 20, or a text with no digits,
  // which leaves `end` on its first character.
  if (*end != '\0' || n < 1 || n > 19) return BadUsage("--zstd takes a level from 1 to 19, such as --zstd=12");
  r.tree.zstdLevel = static_cast<int>(n);
  return Go();
}

Outcome SetLicense(Request& r, const std::string& file) {
  std::string why;
  // A file that cannot be read ends the run with status 1; an empty file, or one holding a zero
  // byte, is a wrong command line with status 2.
  if (!ReadWhole(file, 60000, r.installer.license, why)) return Failed("--license: " + why);
  if (r.installer.license.empty()) return BadUsage("--license: " + file + " is empty");
  if (r.installer.license.find('\0') != std::string::npos) return BadUsage("--license: " + file + " is not text");
  return Go();
}

Outcome SetOptionWords(Request& r, const std::string& words) {
  std::string why;
  if (!mkvusfx::CheckOptionWords(words, r.installer.options, why)) return BadUsage(why);
  // Set even when the text was blank, so --options '' keeps Build from putting in -directories.
  r.installer.optionsGiven = true;
  return Go();
}

// Searched in order, and the first row that matches wins. A row matches by its exact name or
// alias, by name= when `equals` is set, or by its alias as a prefix when `joined` is set.
const OptionRow kOptions[] = {
    {"--help", "-h", false, false, false, nullptr,
     [](Request&, const std::string&) {
       std::fputs(kHelp, stdout);
       return Done(0);
     }},
    {"--output", "-o", true, true, true, " needs a file name",
     [](Request& r, const std::string& v) { return r.output = v, Go(); }},
    {"--stub", nullptr, true, true, false, "--stub needs a path",
     [](Request& r, const std::string& v) { return r.stub = v, Go(); }},
    {"--target", nullptr, true, true, false, "--target needs a machine kind",
     [](Request& r, const std::string& v) { return r.target = v, Go(); }},
    {"--list-targets", nullptr, false, false, false, nullptr,
     [](Request&, const std::string&) {
       // --list-targets, like --help and --info, ends the run during parsing, so the words after
       // it are never read.
       std::fputs(mkvusfx::ListTargets(SelfDir()).c_str(), stdout);
       return Done(0);
     }},
    {"--run", nullptr, true, false, false, "--run needs a command",
     [](Request& r, const std::string& v) {
       // The text is stored before the test; an explicit empty --run '' is wrong usage, not "no
       // command".
       r.installer.run = v;
       return v.empty() ? BadUsage("--run needs a command") : Go();
     }},
    {"--run-shell", nullptr, false, false, false, nullptr,
     [](Request& r, const std::string&) { return r.installer.runShell = true, Go(); }},
    {"--temp", nullptr, false, false, false, nullptr,
     [](Request& r, const std::string&) { return r.installer.temp = true, Go(); }},
    {"--keep-temp", nullptr, false, false, false, nullptr,
     [](Request& r, const std::string&) { return r.installer.keepTemp = true, Go(); }},
    {"--target-dir", nullptr, true, false, false, "--target-dir needs a directory",
     [](Request& r, const std::string& v) {
       r.installer.targetDir = v;
       return v.empty() ? BadUsage("--target-dir needs a directory") : Go();
     }},
    {"--message", nullptr, true, false, false, "--message needs a text",
     [](Request& r, const std::string& v) { return r.installer.message = v, Go(); }},
    {"--options", nullptr, true, false, false,
     "--options needs the option words, such as '-directories -overwrite=all'", SetOptionWords},
    {"--license", "--licence", true, false, false, "--license needs a file", SetLicense},
    {"--needroot", nullptr, false, false, false, nullptr,
     [](Request& r, const std::string&) { return r.installer.needRoot = true, Go(); }},
    {"--progress", nullptr, false, false, false, nullptr,
     [](Request& r, const std::string&) { return r.installer.progress = true, Go(); }},
    {"--keep-extra", nullptr, false, false, false, nullptr,
     [](Request& r, const std::string&) { return r.settings.keepExtra = true, Go(); }},
    {"--zstd", nullptr, false, true, false, nullptr, SetZstd},
    {"--solid", nullptr, false, true, false, nullptr, SetSolid},
    {"--exclude", nullptr, true, true, false, "--exclude needs a pattern",
     [](Request& r, const std::string& v) { return r.tree.walk.excludes.push_back(v), Go(); }},
    {"--prefix", nullptr, true, true, false, "--prefix needs a folder name", SetPrefix},
    {"--keep-owner", nullptr, false, false, false, nullptr,
     [](Request& r, const std::string&) { return r.tree.keepOwner = true, Go(); }},
    {"--seal", nullptr, true, false, false, "--seal needs the creator text",
     [](Request& r, const std::string& v) {
       // The text is stored first; only a non-empty text turns the seal on.
       r.tree.seal.text = v;
       if (v.empty()) return BadUsage("--seal needs the creator text");
       r.tree.seal.on = true;
       return Go();
     }},
    {"--creator", nullptr, true, false, false,
     "--creator needs a code of three capital letters and three digits, such as ABC123",
     [](Request& r, const std::string& v) {
       // ParseCreatorCode fills creatorId and says whether the code had the form asked for.
       return mkvusfx::ParseCreatorCode(v, r.tree.seal.creatorId)
                  ? Go()
                  : BadUsage("--creator needs a code of three capital letters and three digits, such as ABC123");
     }},
    {"--sign", nullptr, true, false, false, "--sign needs a secret key file",
     [](Request& r, const std::string& v) { return r.signKey = v, Go(); }},
    {"--keygen", nullptr, false, false, false, nullptr,
     [](Request& r, const std::string&) { return r.keygen = true, Go(); }},
    {"--verify", nullptr, true, false, false, "--verify needs a file",
     [](Request& r, const std::string& v) { return r.verifyFile = v, Go(); }},
    {"--info", nullptr, true, false, false, "--info needs a file",
     [](Request&, const std::string& v) { return Done(mkvusfx::ShowInfo(v)); }},
    {"-p", nullptr, true, false, false, "-p needs a public key file",
     [](Request& r, const std::string& v) { return r.publicKey = v, Go(); }},
    {"-s", nullptr, true, false, false, "-s needs a secret key file",
     [](Request& r, const std::string& v) { return r.secretKey = v, Go(); }},
    {"--devices", nullptr, false, false, false, nullptr,
     [](Request& r, const std::string&) { return r.tree.walk.devices = true, Go(); }},
};

// Reads the command line into `r` through the table: Go when a mode is to
// run, anything else when the run ends here.
Outcome ParseArguments(int argc, char** argv, Request& r) {
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A word not starting with -, a lone -, and every word after -- are paths, kept in the order
    // given.
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      r.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    // Only -0 to -9 exactly; -10 goes on to the table and is reported as an unknown option.
    if (arg.size() == 2 && arg[1] >= '0' && arg[1] <= '9') {  // -0 .. -9: the Deflate level
      r.tree.level = arg[1] - '0';
      continue;
    }
    const OptionRow* row = nullptr;
    std::string value;
    bool haveValue = false;
    for (const OptionRow& o : kOptions) {
      if (arg == o.name || (o.alias != nullptr && arg == o.alias)) {
        row = &o;
      } else if (o.equals && arg.rfind(std::string(o.name) + "=", 0) == 0) {
        row = &o;
        // The value is the rest of the word after name=; --zstd= counts as given with an empty
        // value and so gives level 19.
        value = arg.substr(std::strlen(o.name) + 1);
        haveValue = true;
      } else if (o.joined && arg.rfind(o.alias, 0) == 0) {
        row = &o;
        // For -oFILE the value is what follows the alias; -o alone has already matched the exact
        // test above.
        value = arg.substr(std::strlen(o.alias));
        haveValue = true;
      }
      if (row != nullptr) break;
    }
    // An unknown word starting with - ends the run as wrong usage, with status 2.
    if (row == nullptr) return BadUsage("unknown option " + arg);
    if (row->takesValue && !haveValue) {
      // A complaint that starts with a space follows the word as it was typed.
      if (i + 1 >= argc) return BadUsage(row->missing[0] == ' ' ? arg + row->missing : row->missing);
      // The next word is taken as the value even when it starts with -, so --message -x sets the
      // message to -x.
      value = argv[++i];
    }
    Outcome o = row->apply(r, value);
    // Any outcome but Go stops parsing at once, so later words are neither read nor checked.
    if (o.kind != Outcome::Go) return o;
  }
  return Go();
}

// The four things mkvusfx does: make a key pair, check a signed file, and
// build a self-extracting file from files and folders or from a ZIP archive.

int MakeKeys(Request& r, const std::string& password) {
  // Key generation takes no paths and no --verify. The key files default to mkvusfx.pub and
  // mkvusfx.key in the current directory.
  if (!r.paths.empty() || !r.verifyFile.empty()) return Usage("--keygen takes no other files than -p and -s");
  if (r.publicKey.empty()) r.publicKey = "mkvusfx.pub";
  if (r.secretKey.empty()) r.secretKey = "mkvusfx.key";
  std::string why = mkvusfx::KeyGen(r.publicKey, r.secretKey, password);
  if (!why.empty()) return Fail(why);
  std::printf("mkvusfx: wrote the public key %s and the %ssecret key %s\n", r.publicKey.c_str(),
              password.empty() ? "unencrypted " : "", r.secretKey.c_str());
  return 0;
}

int VerifySigned(const Request& r) {
  // Verification takes the file from --verify only, and needs -p.
  if (!r.paths.empty()) return Usage("--verify checks one file");
  if (r.publicKey.empty()) return Usage("--verify needs the public key: -p PUBLIC_KEY");
  std::string trusted;
  std::string why = mkvusfx::VerifyFile(r.verifyFile, r.publicKey, trusted);
  if (!why.empty()) return Fail(why);
  std::printf("mkvusfx: signature and trusted comment verified\nTrusted comment: %s\n", trusted.c_str());
  return 0;
}

int PackTree(Request& r, const std::string& stubBytes, const std::string& password) {
  std::string why;
  // An empty SOURCE_DATE_EPOCH is ignored. Trailing text, a negative value, or one out of range
  // for long long (errno set) is refused.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(epoch, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0)
      return Fail("SOURCE_DATE_EPOCH is not a number of seconds: " + std::string(epoch));
    r.tree.epoch = value;
  }
  // The output and its signature file are left out of the walk, so packing a folder that holds
  // them does not pack them into themselves.
  r.tree.leaveOut = {r.output, r.output + ".minisig"};
  // The command is split again here for the tree build; with --run-shell only the shell flag is
  // passed on.
  if (!r.installer.run.empty()) {
    if (r.installer.runShell) {
      r.tree.commandShell = true;
    } else if (!mkvusfx::SplitCommand(r.installer.run, r.tree.command, why)) {
      return Usage(why);
    }
  }
  // hardware_concurrency may return 0 when the count is unknown; at least one thread is used.
  r.tree.threads = std::max(1u, std::thread::hardware_concurrency());
  // The tree build shows progress only when standard error is a terminal.
  r.tree.progress = isatty(STDERR_FILENO) != 0;
  int status = BuildFromTree(stubBytes, r.paths, r.output, r.tree);
  return status == 0 ? Sign(r.output, r.signKey, password) : status;
}

// An installer's command against what the archive holds, as for a build from
// folders. An entry without a Unix mode (made elsewhere) is taken as a regular
// file that is executable. Without -directories among the default options the
// entries come out by their last names, the folders dropped: the command is
// one of those. Returns 0, or the status the run ends with.
int CheckArchiveCommand(const Request& r, const mkvusfx::BuildReport& report) {
  // The extractor's own parser is run over the default words to learn whether they turn recursion
  // on, then reset; the words were already checked when --options was read.
  for (const std::string& w : r.installer.options) Option.SetOptions(w.c_str() + 1);
  const bool flat = Option.Recurse == 0;
  Option.SetDefaultConfig();
  std::vector<mkvusfx::Node> nodes;
  // Each name comes with its Unix mode, 0 for an entry without one.
  for (const auto& [name, mode] : report.names) {
    mkvusfx::Node n;
    n.name = name;
    if (flat) {
      // Flattened: folder entries are skipped and the rest keep only their last name, so
      // a/b/run.sh is checked as run.sh.
      if (!name.empty() && name.back() == '/') continue;
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos) n.name = name.substr(slash + 1);
    }
    n.mode = mode != 0 ? mode : 0100755;
    // A folder by its mode or a trailing slash, a regular file by its mode, and every other mode
    // taken as a symbolic link.
    n.kind = S_ISDIR(n.mode) || (!name.empty() && name.back() == '/') ? mkvusfx::NodeKind::Dir
             : S_ISREG(n.mode)                                        ? mkvusfx::NodeKind::File
                                                                      : mkvusfx::NodeKind::Symlink;
    nodes.push_back(n);
  }
  std::vector<std::string> command;
  std::string why;
  // With --run-shell the command is left empty, and CheckCommand is told so by its flag.
  if (!r.installer.runShell && !mkvusfx::SplitCommand(r.installer.run, command, why)) return Usage(why);
  std::string warning;
  // A non-empty result refuses the build with status 1; a warning is printed and the build goes
  // on.
  const std::string refused = mkvusfx::CheckCommand(nodes, command, r.installer.runShell, warning);
  if (!refused.empty()) return Fail(refused);
  if (!warning.empty()) std::fprintf(stderr, "mkvusfx: warning: %s\n", ShownName(warning).c_str());
  return 0;
}

// Opens and plans the archive, checks any installer command against it, writes the result, then
// signs it.
int PackArchive(const Request& r, const std::string& stubBytes, const std::string& password) {
  const std::string& archive = r.paths.front();
  std::string why;
  uint64_t zipSize = 0;
  const int zipFd = OpenArchive(archive, zipSize, why);
  if (zipFd < 0) return Fail(why);
  // Closes the archive's descriptor on every return below, including the early failures.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{zipFd};
  const mkvusfx::InputFile zip(zipFd, zipSize);

  mkvusfx::BuildReport report;
  std::unique_ptr<mkvusfx::SfxBuild> build;
  try {
    // The archive is read and planned here, before any output file is made; its refusals, read
    // errors and lack of memory end the run with status 1.
    build = std::make_unique<mkvusfx::SfxBuild>(zip, r.settings, report);
  } catch (const mkvusfx::Refusal& refusal) {
    return Fail(archive + ": " + refusal.what());
  } catch (const mkvusfx::IoFailure& failure) {
    return Fail("cannot read " + archive + ": " + failure.what());
  } catch (const std::bad_alloc&) {
    return Fail(archive + ": not enough memory");
  }
  for (const std::string& w : report.warnings) std::fprintf(stderr, "mkvusfx: warning: %s\n", w.c_str());
  if (!r.installer.run.empty()) {
    // The command is checked against the archive's names only when --run was given.
    if (int status = CheckArchiveCommand(r, report); status != 0) return status;
  }
  // The planned archive is written behind the stub; on failure WriteAtomicallyWith has already
  // removed its temporary file.
  if (!WriteAtomically(r.output, archive, stubBytes, *build, why)) return Fail(why);
  std::printf("mkvusfx: wrote %s (%llu entries", r.output.c_str(), static_cast<unsigned long long>(report.entries));
  // Each count appears only when it is non-zero.
  if (report.unixBlocksAdded) std::printf(", Unix data added to %u", report.unixBlocksAdded);
  if (report.linksCarried) std::printf(", %u symbolic links", report.linksCarried);
  if (report.zip64) std::printf(", ZIP64 records");
  std::printf(")\n");
  // Signing follows a successful write only, and its status becomes the run's.
  return Sign(r.output, r.signKey, password);
}

// What both builds share: the output's name, the installer block and the stub
// in front; then the files and folders, or the archive, behind it.
int Build(Request& r, const std::string& password) {
  if (r.paths.empty()) return Usage("no archive given");
  for (const std::string& p : r.paths)
    if (p.empty()) return Usage("the archive name is empty");
  // A ZIP archive first is made self-extracting as it is; after a folder or
  // file it is just another file to pack.
  const bool fromArchive = LooksLikeArchive(r.paths.front());
  // The options that only a tree build uses are refused for an archive, as is a second path.
  if (fromArchive && r.paths.size() > 1) return Usage("only one archive may be given");
  if (fromArchive && r.tree.seal.on)
    return Usage("--seal seals what mkvusfx builds from files and folders, not an archive");
  // zstdLevel and solidBlock stay 0 unless --zstd or --solid was given, so either one is refused
  // here for an archive, whose entries are copied as they are.
  if (fromArchive && r.tree.zstdLevel != 0)
    return Usage("--zstd compresses what mkvusfx builds from files and folders; an archive keeps its entries");
  if (fromArchive && r.tree.solidBlock != 0)
    return Usage("--solid compresses what mkvusfx builds from files and folders; an archive keeps its entries");
  // Solid blocks are zstd streams: at --zstd's level when given, else its default.
  if (r.tree.solidBlock != 0 && !r.zstdGiven) r.tree.zstdLevel = 19;
  const std::string& archive = r.paths.front();
  // An explicit -o wins; otherwise the name is made from the first path.
  if (r.output.empty()) r.output = fromArchive ? DefaultOutput(archive) : DefaultTreeOutput(archive);
  // A file built from folders extracts their tree: its folders are part of
  // what was packed. An archive given keeps the stub's own default unless
  // --options says otherwise.
  if (!fromArchive && !r.installer.optionsGiven) r.installer.options = {"-directories"};
  std::string installerBlock, installerWhy;
  // Any() leaves out runShell and keepTemp, so each given alone still reaches InstallerBlock and
  // is refused there with its own message. With no installer option at all, the block stays empty.
  if (r.installer.Any() || r.installer.runShell || r.installer.keepTemp) {
    if (!mkvusfx::InstallerBlock(r.installer, installerBlock, installerWhy)) return Usage(installerWhy);
  }
  if (!r.target.empty()) {
    const auto& known = mkvusfx::KnownTargets();
    // The machine kind must be one KnownTargets lists, and --stub may not be given beside it.
    if (std::find(known.begin(), known.end(), r.target) == known.end())
      return Usage("unknown machine kind " + r.target + " (known: x86_64, aarch64, s390x)");
    if (!r.stub.empty()) return Usage("give --target or --stub, not both");
    // An empty result means no stub for that kind was found for this program's directory.
    r.stub = mkvusfx::FindStub(SelfDir(), r.target);
    if (r.stub.empty()) return Fail(mkvusfx::MissingStub(r.target));
  }
  // With neither --target nor --stub, the host's stub is used.
  if (r.stub.empty()) r.stub = DefaultStub();

  std::string why;
  std::string stubBytes;
  // Checked apart from ReadWhole, so a missing stub gets the hint to give --stub.
  if (access(r.stub.c_str(), F_OK) != 0) return Fail("stub not found: " + r.stub + " (give one with --stub PATH)");
  if (!ReadWhole(r.stub, kMaxStub, stubBytes, why)) return Fail("stub: " + why);
  // A stub of zero bytes is refused.
  if (stubBytes.empty()) return Fail("stub " + r.stub + " is empty");
  // The installer block follows the stub's image and counts as part of it:
  // the archive's offsets move by both. The stub looks for it where its ELF
  // image ends, so a stub with anything after its image could not find it.
  if (!installerBlock.empty() && !IsBareProgram(r.stub.c_str()))
    return Fail("stub " + r.stub + " has bytes after its program image; an installer needs a bare stub");
  // From here on the block is part of the stub's bytes, so both builds move the archive's offsets
  // by their combined size.
  stubBytes += installerBlock;
  return fromArchive ? PackArchive(r, stubBytes, password) : PackTree(r, stubBytes, password);
}

}  // namespace

// Parses first: a wrong command line gives 2 and a refusal 1, while --help, --list-targets or
// --info end the run with their own status.
int main(int argc, char** argv) {
  Request r;
  const Outcome parsed = ParseArguments(argc, argv, r);
  switch (parsed.kind) {
    case Outcome::Go:
      break;
    case Outcome::BadUsage:
      return Usage(parsed.text);
    case Outcome::Failed:
      return Fail(parsed.text);
    case Outcome::Done:
      return parsed.status;
  }
  const char* envPassword = std::getenv("MKVUSFX_PASSWORD");
  // The password is read once and given to key generation and to signing after a build; an unset
  // variable gives an empty password.
  const std::string password = envPassword ? envPassword : "";
  // One mode runs: --keygen comes before --verify, and both come before a build.
  if (r.keygen) return MakeKeys(r, password);
  if (!r.verifyFile.empty()) return VerifySigned(r);
  return Build(r, password);
}
