// mkvusfx: turns a ZIP archive into a self-extracting program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "sfxbuild.h"
#include "stubs.h"

namespace {

const char kHelp[] =
    "Usage: mkvusfx [-o OUTPUT] [--target ARCH | --stub PATH] [--keep-extra] ARCHIVE.zip\n"
    "       mkvusfx --list-targets\n"
    "\n"
    "Makes a self-extracting program of a ZIP archive: the extractor stub followed\n"
    "by the archive, with every stored offset (the end record's directory offset\n"
    "and each directory entry's local-header offset) moved by the stub's size.\n"
    "Running the result extracts the archive; it takes the same options as vusfx.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT  the file to write (default: ARCHIVE without .zip, or\n"
    "                       ARCHIVE.sfx when the name does not end in .zip)\n"
    "      --target ARCH    make a file for another machine kind (x86_64, aarch64,\n"
    "                       s390x): its static stub, built beside mkvusfx\n"
    "                       (stubs/ARCH/vusfx) or installed under\n"
    "                       ../lib/vusfx/stubs/ARCH/ (default: this machine's)\n"
    "      --list-targets   say which machine kinds have a stub, and where\n"
    "      --stub PATH      the extractor to put in front instead\n"
    "      --keep-extra     leave every entry as it is; only the offsets change\n"
    "  -h, --help           show this text\n"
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

int Usage(const std::string& why) {
  std::fprintf(stderr, "mkvusfx: %s\nUsage: mkvusfx [-o OUTPUT] [--stub PATH] [--keep-extra] ARCHIVE.zip\n"
               "Try 'mkvusfx --help' for more.\n", why.c_str());
  return 2;
}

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
  if (static_cast<uint64_t>(st.st_size) > limit) {
    why = path + " is too large for a stub";
    close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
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
  return stub.empty() ? dir + "/vusfx" : stub;
}

std::string DefaultOutput(const std::string& archive) {
  const std::string base = BaseName(archive);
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
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// Writes the result to a temporary file in the output's directory and renames
// it into place, so a failure never leaves a partial OUTPUT behind.
bool WriteAtomically(const std::string& output, const std::string& archive, const std::string& stub,
                     mkvusfx::SfxBuild& build, std::string& why) {
  std::string temp = DirName(output) + "/." + BaseName(output) + ".mkvusfx-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    why = "cannot create a temporary file in " + DirName(output) + ": " + Errno();
    return false;
  }
  bool ok = true;
  try {
    mkvusfx::OutputFile out(fd);
    build.Write(stub, out);
  } catch (const mkvusfx::IoFailure& failure) {
    why = failure.Writing() ? "cannot write " + output + ": " + failure.what()
                            : "cannot read " + archive + ": " + failure.what();
    ok = false;
  } catch (const mkvusfx::Refusal& refusal) {
    why = archive + ": " + refusal.what();
    ok = false;
  } catch (const std::bad_alloc&) {
    why = archive + ": not enough memory";
    ok = false;
  }
  if (ok && fchmod(fd, 0755) != 0) {
    why = "cannot make " + output + " executable: " + Errno();
    ok = false;
  }
  if (ok && fsync(fd) != 0) {
    why = "cannot write " + output + ": " + Errno();
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    why = "cannot write " + output + ": " + Errno();
    ok = false;
  }
  if (ok && rename(temp.c_str(), output.c_str()) != 0) {
    why = "cannot create " + output + ": " + Errno();
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, stub, archive, target;
  bool haveArchive = false;
  mkvusfx::BuildSettings settings;
  bool optionsDone = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const std::string& option, std::string& into) -> bool {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      (void)option;
      return true;
    };
    if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsDone = true;
      } else if (arg == "-h" || arg == "--help") {
        std::fputs(kHelp, stdout);
        return 0;
      } else if (arg == "-o" || arg == "--output") {
        if (!value(arg, output)) return Usage(arg + " needs a file name");
      } else if (arg.rfind("--output=", 0) == 0) {
        output = arg.substr(9);
      } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2 && arg[1] == 'o') {
        output = arg.substr(2);
      } else if (arg == "--stub") {
        if (!value(arg, stub)) return Usage("--stub needs a path");
      } else if (arg.rfind("--stub=", 0) == 0) {
        stub = arg.substr(7);
      } else if (arg == "--target") {
        if (!value(arg, target)) return Usage("--target needs a machine kind");
      } else if (arg.rfind("--target=", 0) == 0) {
        target = arg.substr(9);
      } else if (arg == "--list-targets") {
        std::fputs(mkvusfx::ListTargets(SelfDir()).c_str(), stdout);
        return 0;
      } else if (arg == "--keep-extra") {
        settings.keepExtra = true;
      } else {
        return Usage("unknown option " + arg);
      }
      continue;
    }
    if (haveArchive) return Usage("only one archive may be given");
    archive = arg;
    haveArchive = true;
  }
  if (!haveArchive) return Usage("no archive given");
  if (archive.empty()) return Usage("the archive name is empty");
  if (output.empty()) output = DefaultOutput(archive);
  if (!target.empty()) {
    const auto& known = mkvusfx::KnownTargets();
    if (std::find(known.begin(), known.end(), target) == known.end())
      return Usage("unknown machine kind " + target + " (known: x86_64, aarch64, s390x)");
    if (!stub.empty()) return Usage("give --target or --stub, not both");
    stub = mkvusfx::FindStub(SelfDir(), target);
    if (stub.empty()) return Fail(mkvusfx::MissingStub(target));
  }
  if (stub.empty()) stub = DefaultStub();

  std::string why;
  std::string stubBytes;
  if (access(stub.c_str(), F_OK) != 0) return Fail("stub not found: " + stub + " (give one with --stub PATH)");
  if (!ReadWhole(stub, kMaxStub, stubBytes, why)) return Fail("stub: " + why);
  if (stubBytes.empty()) return Fail("stub " + stub + " is empty");

  uint64_t zipSize = 0;
  const int zipFd = OpenArchive(archive, zipSize, why);
  if (zipFd < 0) return Fail(why);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{zipFd};
  const mkvusfx::InputFile zip(zipFd, zipSize);

  mkvusfx::BuildReport report;
  std::unique_ptr<mkvusfx::SfxBuild> build;
  try {
    build = std::make_unique<mkvusfx::SfxBuild>(zip, settings, report);
  } catch (const mkvusfx::Refusal& refusal) {
    return Fail(archive + ": " + refusal.what());
  } catch (const mkvusfx::IoFailure& failure) {
    return Fail("cannot read " + archive + ": " + failure.what());
  } catch (const std::bad_alloc&) {
    return Fail(archive + ": not enough memory");
  }
  for (const std::string& w : report.warnings) std::fprintf(stderr, "mkvusfx: warning: %s\n", w.c_str());
  if (!WriteAtomically(output, archive, stubBytes, *build, why)) return Fail(why);
  std::printf("mkvusfx: wrote %s (%llu entries", output.c_str(), static_cast<unsigned long long>(report.entries));
  if (report.unixBlocksAdded) std::printf(", Unix data added to %u", report.unixBlocksAdded);
  if (report.linksCarried) std::printf(", %u symbolic links", report.linksCarried);
  if (report.zip64) std::printf(", ZIP64 records");
  std::printf(")\n");
  return 0;
}
