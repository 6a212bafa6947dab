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
#include "stubs.h"
#include "treebuild.h"

namespace {

const char kHelp[] =
    "Usage: mkvusfx [-o OUTPUT] [--target ARCH | --stub PATH] [--keep-extra] [INSTALLER] ARCHIVE.zip\n"
    "       mkvusfx [-o OUTPUT] [--target ARCH | --stub PATH] [-0..-9] [--exclude PATTERN]\n"
    "               [--prefix DIR/] [--keep-owner] [--devices] [INSTALLER] PATH...\n"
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

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "mkvusfx: %s\nUsage: mkvusfx [-o OUTPUT] [--stub PATH] [--keep-extra] ARCHIVE.zip\n"
               "Try 'mkvusfx --help' for more.\n",
               why.c_str());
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
    why = path + " is larger than " + std::to_string(limit) + " bytes";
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

// The stub, then the archive streamed behind it with its offsets shifted.
bool WriteAtomically(const std::string& output, const std::string& archive, const std::string& stub,
                     mkvusfx::SfxBuild& build, std::string& why) {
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
  std::printf("mkvusfx: wrote %s (%u entries", output.c_str(), report.entries);
  if (!report.skipped.empty()) std::printf(", %zu skipped", report.skipped.size());
  std::printf(")\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, stub, target;
  std::vector<std::string> paths;
  mkvusfx::BuildSettings settings;
  mkvusfx::InstallerOptions installerOptions;
  mkvusfx::TreeSettings tree;
  std::string signKey, verifyFile, publicKey, secretKey;
  bool keygen = false;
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
      std::string v;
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
      } else if (arg == "--run") {
        if (!value(arg, installerOptions.run)) return Usage("--run needs a command");
        if (installerOptions.run.empty()) return Usage("--run needs a command");
      } else if (arg == "--run-shell") {
        installerOptions.runShell = true;
      } else if (arg == "--temp") {
        installerOptions.temp = true;
      } else if (arg == "--keep-temp") {
        installerOptions.keepTemp = true;
      } else if (arg == "--target-dir") {
        if (!value(arg, installerOptions.targetDir) || installerOptions.targetDir.empty())
          return Usage("--target-dir needs a directory");
      } else if (arg == "--message") {
        if (!value(arg, installerOptions.message)) return Usage("--message needs a text");
      } else if (arg == "--options") {
        if (!value(arg, v)) return Usage("--options needs the option words, such as '-directories -overwrite=all'");
        std::string why;
        if (!mkvusfx::CheckOptionWords(v, installerOptions.options, why)) return Usage(why);
        installerOptions.optionsGiven = true;
      } else if (arg == "--license" || arg == "--licence") {
        if (!value(arg, v)) return Usage("--license needs a file");
        std::string why;
        if (!ReadWhole(v, 60000, installerOptions.license, why)) return Fail("--license: " + why);
        if (installerOptions.license.empty()) return Usage("--license: " + v + " is empty");
        if (installerOptions.license.find('\0') != std::string::npos) return Usage("--license: " + v + " is not text");
      } else if (arg == "--needroot") {
        installerOptions.needRoot = true;
      } else if (arg == "--progress") {
        installerOptions.progress = true;
      } else if (arg == "--keep-extra") {
        settings.keepExtra = true;
      } else if (arg.size() == 2 && arg[1] >= '0' && arg[1] <= '9') {
        tree.level = arg[1] - '0';
      } else if (arg == "--exclude") {
        if (!value(arg, v)) return Usage("--exclude needs a pattern");
        tree.walk.excludes.push_back(v);
      } else if (arg.rfind("--exclude=", 0) == 0) {
        tree.walk.excludes.push_back(arg.substr(10));
      } else if (arg == "--prefix" || arg.rfind("--prefix=", 0) == 0) {
        if (arg == "--prefix") {
          if (!value(arg, v)) return Usage("--prefix needs a folder name");
        } else {
          v = arg.substr(9);
        }
        while (!v.empty() && v.front() == '/') v.erase(0, 1);
        if (!v.empty() && v.back() != '/') v += '/';
        if (v.find("../") == 0 || v.find("/../") != std::string::npos)
          return Usage("--prefix may not climb out of the output folder");
        tree.walk.prefix = v;
      } else if (arg == "--keep-owner") {
        tree.keepOwner = true;
      } else if (arg == "--seal") {
        if (!value(arg, tree.seal.text)) return Usage("--seal needs the creator text");
        if (tree.seal.text.empty()) return Usage("--seal needs the creator text");
        tree.seal.on = true;
      } else if (arg == "--creator") {
        if (!value(arg, v) || !mkvusfx::ParseCreatorCode(v, tree.seal.creatorId))
          return Usage("--creator needs a code of three capital letters and three digits, such as ABC123");
      } else if (arg == "--sign") {
        if (!value(arg, signKey)) return Usage("--sign needs a secret key file");
      } else if (arg == "--keygen") {
        keygen = true;
      } else if (arg == "--verify") {
        if (!value(arg, verifyFile)) return Usage("--verify needs a file");
      } else if (arg == "--info") {
        if (!value(arg, v)) return Usage("--info needs a file");
        return mkvusfx::ShowInfo(v);
      } else if (arg == "-p") {
        if (!value(arg, publicKey)) return Usage("-p needs a public key file");
      } else if (arg == "-s") {
        if (!value(arg, secretKey)) return Usage("-s needs a secret key file");
      } else if (arg == "--devices") {
        tree.walk.devices = true;
      } else {
        return Usage("unknown option " + arg);
      }
      continue;
    }
    paths.push_back(arg);
  }
  const char* envPassword = std::getenv("MKVUSFX_PASSWORD");
  const std::string password = envPassword ? envPassword : "";
  if (keygen) {
    if (!paths.empty() || !verifyFile.empty()) return Usage("--keygen takes no other files than -p and -s");
    if (publicKey.empty()) publicKey = "mkvusfx.pub";
    if (secretKey.empty()) secretKey = "mkvusfx.key";
    std::string why = mkvusfx::KeyGen(publicKey, secretKey, password);
    if (!why.empty()) return Fail(why);
    std::printf("mkvusfx: wrote the public key %s and the %ssecret key %s\n", publicKey.c_str(),
                password.empty() ? "unencrypted " : "", secretKey.c_str());
    return 0;
  }
  if (!verifyFile.empty()) {
    if (!paths.empty()) return Usage("--verify checks one file");
    if (publicKey.empty()) return Usage("--verify needs the public key: -p PUBLIC_KEY");
    std::string trusted;
    std::string why = mkvusfx::VerifyFile(verifyFile, publicKey, trusted);
    if (!why.empty()) return Fail(why);
    std::printf("mkvusfx: signature and trusted comment verified\nTrusted comment: %s\n", trusted.c_str());
    return 0;
  }
  if (paths.empty()) return Usage("no archive given");
  for (const std::string& p : paths)
    if (p.empty()) return Usage("the archive name is empty");
  // A ZIP archive first is made self-extracting as it is; after a folder or
  // file it is just another file to pack.
  const bool fromArchive = LooksLikeArchive(paths.front());
  if (fromArchive && paths.size() > 1) return Usage("only one archive may be given");
  if (fromArchive && tree.seal.on)
    return Usage("--seal seals what mkvusfx builds from files and folders, not an archive");
  const std::string archive = paths.front();
  if (output.empty()) output = fromArchive ? DefaultOutput(archive) : DefaultTreeOutput(archive);
  // A file built from folders extracts their tree: its folders are part of
  // what was packed. An archive given keeps the stub's own default unless
  // --options says otherwise.
  if (!fromArchive && !installerOptions.optionsGiven) installerOptions.options = {"-directories"};
  std::string installerBlock, installerWhy;
  if (installerOptions.Any() || installerOptions.runShell || installerOptions.keepTemp) {
    if (!mkvusfx::InstallerBlock(installerOptions, installerBlock, installerWhy)) return Usage(installerWhy);
  }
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
  // The installer block follows the stub's image and counts as part of it:
  // the archive's offsets move by both. The stub looks for it where its ELF
  // image ends, so a stub with anything after its image could not find it.
  if (!installerBlock.empty() && !IsBareProgram(stub.c_str()))
    return Fail("stub " + stub + " has bytes after its program image; an installer needs a bare stub");
  stubBytes += installerBlock;

  if (!fromArchive) {
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
      char* end = nullptr;
      errno = 0;
      long long value = std::strtoll(epoch, &end, 10);
      if (errno != 0 || *end != '\0' || value < 0)
        return Fail("SOURCE_DATE_EPOCH is not a number of seconds: " + std::string(epoch));
      tree.epoch = value;
    }
    tree.leaveOut = {output, output + ".minisig"};
    if (!installerOptions.run.empty()) {
      if (installerOptions.runShell) {
        tree.commandShell = true;
      } else if (!mkvusfx::SplitCommand(installerOptions.run, tree.command, why)) {
        return Usage(why);
      }
    }
    tree.threads = std::max(1u, std::thread::hardware_concurrency());
    tree.progress = isatty(STDERR_FILENO) != 0;
    int status = BuildFromTree(stubBytes, paths, output, tree);
    return status == 0 ? Sign(output, signKey, password) : status;
  }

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
  if (!installerOptions.run.empty()) {
    // The command against what the archive holds, as for a build from
    // folders. An entry without a Unix mode (made elsewhere) is taken as a
    // regular file that is executable.
    // Without -directories among the default options the entries come out
    // by their last names, the folders dropped: the command is one of those.
    for (const std::string& w : installerOptions.options) Option.SetOptions(w.c_str() + 1);
    const bool flat = Option.Recurse == 0;
    Option.SetDefaultConfig();
    std::vector<mkvusfx::Node> nodes;
    for (const auto& [name, mode] : report.names) {
      mkvusfx::Node n;
      n.name = name;
      if (flat) {
        if (!name.empty() && name.back() == '/') continue;
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) n.name = name.substr(slash + 1);
      }
      n.mode = mode != 0 ? mode : 0100755;
      n.kind = S_ISDIR(n.mode) || (!name.empty() && name.back() == '/') ? mkvusfx::NodeKind::Dir
               : S_ISREG(n.mode)                                        ? mkvusfx::NodeKind::File
                                                                        : mkvusfx::NodeKind::Symlink;
      nodes.push_back(n);
    }
    std::vector<std::string> command;
    if (!installerOptions.runShell && !mkvusfx::SplitCommand(installerOptions.run, command, why)) return Usage(why);
    std::string warning;
    const std::string refused = mkvusfx::CheckCommand(nodes, command, installerOptions.runShell, warning);
    if (!refused.empty()) return Fail(refused);
    if (!warning.empty()) std::fprintf(stderr, "mkvusfx: warning: %s\n", ShownName(warning).c_str());
  }
  if (!WriteAtomically(output, archive, stubBytes, *build, why)) return Fail(why);
  std::printf("mkvusfx: wrote %s (%llu entries", output.c_str(), static_cast<unsigned long long>(report.entries));
  if (report.unixBlocksAdded) std::printf(", Unix data added to %u", report.unixBlocksAdded);
  if (report.linksCarried) std::printf(", %u symbolic links", report.linksCarried);
  if (report.zip64) std::printf(", ZIP64 records");
  std::printf(")\n");
  return Sign(output, signKey, password);
}
