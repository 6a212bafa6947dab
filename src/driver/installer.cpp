// Installer mode: loading the block, choosing the output directory, running
// the command and removing the temporary directory however the run ends.
#include "driver/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "archive/installerblock.h"
#include "archive/zipfile.h"
#include "console/escape.h"
#include "console/input.h"
#include "console/messages.h"
#include "console/output.h"
#include "console/sysconsole.h"
#include "driver/archivename.h"
#include "driver/driver.h"
#include "extract/extract.h"
#include "options/options.h"
#include "system/removetree.h"
#include "system/syspath.h"

namespace {

struct Installer {
  bool active = false;
  installer::Config config;
  std::vector<std::string> extra;  // the words after "--"
  std::string archive;             // the self-extracting file, absolute
  bool whole = false;              // every entry selected
  bool extracting = false;         // InstallerBeforeExtract ran
  bool decided = false;            // whether the command runs was settled and said
  bool spaceChecked = false;       // the free space was compared, for the first archive
  bool hinted = false;             // the notes on the way out were given
};

Installer& State() {
  static Installer* state = new Installer;  // lives until the process ends, for the exit routines
  return *state;
}

// The temporary directory as the interrupt handler removes it: its parent held
// open and its own name, in storage that needs nothing at signal time.
volatile sig_atomic_t tempArmed = 0;
int tempParentFd = -1;
char tempName[NAME_MAX + 1];
char tempPath[PATH_MAX];

// Returns false when something of the directory was left behind.
bool RemoveTempNow() {
  if (!tempArmed) return true;
  tempArmed = 0;
  return RemoveTreeAt(tempParentFd, tempName) == 0;
}

// At exit (every error ends through ExitZip and exit) and on an interrupt.
void RemoveTempAtExit() { RemoveTempNow(); }
void RemoveTempOnInterrupt() { RemoveTempNow(); }

void Note(const std::string& line) {
  Flush();
  PrtClearStatus();
  std::fprintf(stderr, "VUSFX: %s\n", line.c_str());
  std::fflush(stderr);
}

// An environment variable set to anything but empty or "0".
bool Asked(const char* variable) {
  const char* v = std::getenv(variable);
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

bool NoRunAsked() { return Asked(kNoRunVariable); }

// After "can't create", the system's reason, which the specified warning
// does not give: an installer's user must learn whether it is a permission,
// a full disk or a missing folder.
void SaySystemReason(int reason) {
  if (reason == 0) return;
  Note(std::string("the system's reason: ") + std::strerror(reason));
}

// The licence, shown through the pager on a terminal and accepted with a key,
// or accepted beforehand through the environment. Anything else ends the run
// before a byte is written.
void AcceptLicense(const std::string& text) {
  if (Asked(kAcceptVariable)) return;
  if (!isatty(STDIN_FILENO)) {
    Note("this installer asks you to accept its licence, and there is no terminal to show it on.");
    Note(std::string("to accept it unattended, run it with ") + kAcceptVariable +
         "=1 in the environment; nothing was extracted");
    ExitZip(INSTALLER_LICENSE_REFUSED);
  }
  // Shown even with -silent: it must be read to be accepted.
  const auto silent = Option.Silent;
  Option.Silent = 0;
  SetMore(1);
  PrtComment(text.data(), static_cast<unsigned>(text.size()));
  NewLine();
  SetMore(static_cast<int>(Option.More));
  sysSetTerminal(1);
  Print("Do you accept the licence? (<Y>es/<N>o) ");
  Flush();
  const int key = InputClass->GetKey();
  if (key == 'y' || key == 'Y') {
    PrtChLine('y');
    Option.Silent = silent;
    return;
  }
  NewLine();
  Flush();
  Note("the licence was not accepted; nothing was extracted");
  ExitZip(INSTALLER_LICENSE_REFUSED);
}

// The command as the notes show it: control bytes in their visible form, as
// in entry names (the builder's words reach the user's terminal).
std::string CommandText(const installer::Config& c) {
  std::string text;
  for (const std::string& w : c.command) text += (text.empty() ? "" : " ") + w;
  return ShownName(text);
}

// Removes the temporary directory now; when something of it stays, says so
// and turns a status of success into INSTALLER_BROKEN: the caller must
// learn that a copy of the files is left behind.
int FinishTemp(int status) {
  if (RemoveTempNow()) return status;
  Note("could not remove all of " + ShownName(tempPath) + "; remove it by hand");
  return status != 0 ? status : INSTALLER_BROKEN;
}

// Remembers the private directory `dir` (an absolute path made by
// MakePrivateDir) and, with `remove`, has it removed at exit and on an
// interrupt.
void Arm(const std::string& dir, bool remove) {
  const size_t slash = dir.rfind('/');
  const std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
  tempParentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::snprintf(tempName, sizeof tempName, "%s", dir.c_str() + slash + 1);
  std::snprintf(tempPath, sizeof tempPath, "%s", dir.c_str());
  if (remove && tempParentFd >= 0) {
    tempArmed = 1;
    std::atexit(RemoveTempAtExit);
    sysSetInterruptCleanup(RemoveTempOnInterrupt);
  }
}

// Sets the output directory as TestOutPath would for a word ending in '/'.
void SetOutPath(const std::string& dir) {
  std::snprintf(ZipFile->szOutPath, _MAX_PATH, "%s%s", dir.c_str(), dir.back() == '/' ? "" : "/");
}

// Signals wait while the directory is made and armed for removal, so an
// interrupt cannot come between the two and leave it behind.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

void UseTempDir() {
  Installer& s = State();
  std::string dir, note;
  bool made = false;
  {
    SignalsHeld held;
    made = installer::MakePrivateDir(s.archive, dir, note);
    if (made) Arm(dir, !s.config.keepTemp);
  }
  if (!made) {
    Note(note);
    ExitZip(INSTALLER_BROKEN);
  }
  if (!note.empty()) Note(note);
  SetOutPath(dir);
}

// The builder's default directory is made like mkdir -p would; a part that
// cannot be made shows up as the extraction's own warnings.
void MakeDirs(const std::string& dir) {
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    mkdir(dir.substr(0, at).c_str(), 0777);
    if (at == std::string::npos) break;
  }
}

std::string AbsoluteDir(const char* outPath) {
  char real[PATH_MAX];
  if (realpath(outPath[0] != '\0' ? outPath : ".", real) == nullptr) return outPath;
  return real;
}

// With standard input (or output) closed, as some service managers and
// configuration tools start programs, the next file opened would take its
// number: the archive would be read as the keyboard, and the command would
// start with the installer's files as its standard streams. /dev/null stands
// in for each closed one.
void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) close(got);
  }
}

}  // namespace

void LoadInstaller(const char* argv0) {
  OpenClosedStandardStreams();
  char own[_MAX_PATH];
  if (argv0 == nullptr || !FindOwnFile(argv0, own)) return;
  // Settings, and above all a command to run, count only in the running
  // program's own file. Another file that argv[0] names (a caller may name
  // any archive there) is extracted as a plain archive. Without /proc the
  // running file cannot be told; then only a path the caller spelled out
  // with a slash is taken for it, never a bare name.
  const int running = IsRunningProgram(own);
  if (running == 0 || (running < 0 && std::strchr(argv0, '/') == nullptr)) return;
  // Only a file the archive search will open itself: a program installed
  // without read permission (mode 0711) is never an installer, and must not
  // end the run here with an error meant for an archive.
  struct stat st;
  if (stat(own, &st) != 0 || !S_ISREG(st.st_mode) || access(own, R_OK) != 0) return;
  std::string block;
  if (!ReadInstallerBlockOf(own, block)) return;
  Installer& s = State();
  switch (installer::Decode(reinterpret_cast<const uint8_t*>(block.data()), block.size(), s.config)) {
    case installer::DecodeResult::Ok:
      break;
    case installer::DecodeResult::NotABlock:
      return;
    case installer::DecodeResult::Damaged:
      Note("the installer settings of this file are damaged; nothing was extracted");
      ExitZip(INSTALLER_BROKEN);
    case installer::DecodeResult::NewerVersion:
      Note("this installer needs a newer vusfx; nothing was extracted");
      ExitZip(INSTALLER_BROKEN);
  }
  char real[PATH_MAX];
  s.archive = realpath(own, real) != nullptr ? real : own;
  s.active = true;
}

void ApplyInstallerOptions() {
  Installer& s = State();
  if (!s.active) return;
  for (const std::string& word : s.config.options) {
    // The builder checked every word with this parser; one refused here
    // comes from a block made by another version.
    const unsigned result =
        word.size() > 1 && Option.MatchOptionChar(word[0]) ? Option.SetOptions(word.c_str() + 1) : 4;
    if (result != 0) {
      PrintBanner();
      Error(result, word.c_str() + (word.empty() ? 0 : 1));
    }
  }
}

bool InstallerTakesArguments() { return State().active && !State().config.command.empty(); }

void AddInstallerArgument(const char* word) { State().extra.emplace_back(word); }

void InstallerBeforeExtract(bool whole) {
  Installer& s = State();
  if (!s.active) return;
  s.whole = whole;
  if (s.config.needRoot && geteuid() != 0) {
    Note("this installer must be run as root (for example with sudo); nothing was extracted");
    ExitZip(INSTALLER_NEEDS_ROOT);
  }
  s.extracting = true;
  SetCantCreateHook(SaySystemReason);
  if (!s.config.message.empty()) PrtLine(ShownName(s.config.message).c_str());
  if (!s.config.license.empty()) AcceptLicense(s.config.license);
  if (ZipFile->szOutPath[0] != '\0') return;  // the command line's directory wins
  if (s.config.temp && NoRunAsked()) {
    // Extracting without running is for looking at the files: they go where
    // the user is, not into a private directory that would then be hidden.
    Note(std::string(kNoRunVariable) + " is set: extracting into " + ShownName(AbsoluteDir("")));
  } else if (s.config.temp) {
    UseTempDir();
  } else if (!s.config.targetDir.empty()) {
    MakeDirs(s.config.targetDir);
    SetOutPath(s.config.targetDir);
  }
}

namespace {

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

namespace {

// The progress line of an installer built with --progress, on a terminal.
struct Progress {
  bool on = false;
  uint64_t totalBytes = 0, doneBytes = 0;
  uint32_t totalEntries = 0, doneEntries = 0;
  struct timespec start {
  }, shown{};
  uint32_t silent = 0;  // -silent as it was: the per-entry lines are silenced meanwhile
};

Progress& Shown() {
  static Progress progress;
  return progress;
}

double Seconds(const struct timespec& from, const struct timespec& to) {
  return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

void ShowProgress(bool always) {
  Progress& p = Shown();
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Ten times a second is enough for the eye, and costs nothing to a run.
  if (!always && Seconds(p.shown, now) < 0.1) return;
  p.shown = now;
  const double elapsed = Seconds(p.start, now);
  const double rate = elapsed > 0 ? static_cast<double>(p.doneBytes) / 1e6 / elapsed : 0;
  const unsigned percent = p.totalBytes == 0 ? 100 : static_cast<unsigned>(p.doneBytes * 100 / p.totalBytes);
  char line[120];
  std::snprintf(line, sizeof line, "  %.1f of %.1f MB (%u%%), %u of %u entries, %.1f MB/s",
                static_cast<double>(p.doneBytes) / 1e6, static_cast<double>(p.totalBytes) / 1e6, percent, p.doneEntries,
                p.totalEntries, rate);
  PrtStatus(line);
}

void EntryDone(uint64_t size) {
  Progress& p = Shown();
  p.doneBytes += size;
  ++p.doneEntries;
  ShowProgress(p.doneEntries == p.totalEntries);
}

void StartProgress(uint64_t bytes, uint32_t entries) {
  Progress& p = Shown();
  p.on = true;
  p.totalBytes = bytes;
  p.totalEntries = entries;
  clock_gettime(CLOCK_MONOTONIC, &p.start);
  p.silent = Option.Silent;
  Flush();
  Option.Silent = 1;  // the per-entry lines; warnings and questions still show in full
  SetEntryDoneHook(EntryDone);
  ShowProgress(true);
}

void EndProgress() {
  Progress& p = Shown();
  if (!p.on) return;
  p.on = false;
  SetEntryDoneHook(nullptr);
  ShowProgress(true);
  PrtEndStatus();
  Option.Silent = p.silent;
}

}  // namespace

void InstallerCheckSpace() {
  Installer& s = State();
  if (!s.active || !s.extracting || s.spaceChecked) return;
  s.spaceChecked = true;
  const bool check = !Asked(kNoSpaceCheckVariable);
  const std::string dir = AbsoluteDir(ZipFile->szOutPath);
  struct statvfs fs {};
  const bool measured = check && statvfs(dir.c_str(), &fs) == 0 && fs.f_frsize != 0;
  // One pass over the selected entries: their bytes and count for the
  // progress line, and what they take on disk, each file whole blocks of the
  // file system and a block at least.
  const uint64_t block = measured ? fs.f_frsize : 1;
  uint64_t bytes = 0, need = 0;
  uint32_t entries = 0;
  for (uint32_t i = 0; i < ZipFile->uEntries; ++i) {
    const central_fib* p = ZipFile->ppCentral[i];
    if (!ZipFile->ShouldFileBeExtracted(p)) continue;
    bytes += p->uncompressed_size;
    need += (p->uncompressed_size + block - 1) / block * block + block;
    ++entries;
  }
  if (s.config.progress && isatty(STDOUT_FILENO) && !Option.Silent) StartProgress(bytes, entries);
  if (!measured) return;
  const uint64_t free = static_cast<uint64_t>(geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * block;
  if (need <= free) return;
  EndProgress();
  Flush();
  Note("not enough free space in " + ShownName(dir) + ": the files need " + Megabytes(need) + ", " + Megabytes(free) +
       " are free; nothing was extracted");
  Note(s.config.temp ? std::string("set TMPDIR to a folder with more room, or name an output folder with room "
                                   "(./installer /path/with/room/)")
                     : std::string("name an output folder with room (./installer /path/with/room/)"));
  Note(std::string("to extract anyway, set ") + kNoSpaceCheckVariable + "=1");
  ExitZip(INSTALLER_NO_SPACE);
}

void InstallerAfterExtract() {
  EndProgress();
  Installer& s = State();
  if (!s.active || !s.extracting || s.config.command.empty()) return;
  s.decided = true;
  Flush();
  const std::string command = CommandText(s.config);
  std::string why;
  bool keep = false;
  if (ExitCode != 0) {
    why = "the extraction ended with warnings";
  } else if (SkippedExisting != 0) {
    why = "existing files were kept";
  } else if (!s.whole) {
    why = "only some of the files were selected";
  } else if (NoRunAsked()) {
    why = std::string(kNoRunVariable) + " is set";
    keep = true;  // extracting without running is for looking at the files
  }
  if (!why.empty()) {
    // A warning may have left its line open on standard error.
    if (ExitCode != 0) std::fputc('\n', stderr);
    Note("not running " + command + ": " + why);
    if (tempPath[0] != '\0') {
      if (keep) tempArmed = 0;
      Note(std::string(tempArmed ? "removing " : "the files are in ") + ShownName(tempPath));
    }
    ExitZip(FinishTemp(ExitCode));
  }
  const std::string dir = AbsoluteDir(ZipFile->szOutPath);
  sysRestoreConsole();  // the command gets the terminal as the user had it
  const int status = installer::RunCommand(s.config, s.extra, dir, s.archive);
  ExitZip(FinishTemp(status));
}

void InstallerBeforeExit(int status) {
  EndProgress();
  Installer& s = State();
  if (!s.active) return;
  // What to do about it, after the extractor's own message, which keeps its
  // text: an installer's user may not know the extractor.
  if (s.hinted) return;
  s.hinted = true;
  if (s.extracting && QuestionFoundNoAnswer()) {
    Note(
        "a question found no answer (no terminal, or the input ended): give -overwrite=all to replace "
        "existing files, or -overwrite=never to keep them");
  }
  // Archive errors 150 to 154 end with 150 + 149 and up, seen as 43 to 47.
  const int seen = status & 0xFF;
  if (seen >= 43 && seen <= 47) {
    Note("this file is damaged or incomplete: obtain it again");
  }
  if (!s.extracting || s.decided || s.config.command.empty() || status != 0) return;
  // The user stopped the run (Esc at a question or a prompt): it ends with
  // status 0 and the command unrun, which the other refusals say and this
  // must say too.
  s.decided = true;
  Note("not running " + CommandText(s.config) + ": the extraction was stopped");
}
