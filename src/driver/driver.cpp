// Start-up, the command-line walk, command dispatch, the archive loop and the
// single way out of the process.
#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "archive/zipfile.h"
#include "console/input.h"
#include "console/messages.h"
#include "console/output.h"
#include "console/stored.h"
#include "console/sysconsole.h"
#include "driver/archivename.h"
#include "driver/installer.h"
#include "options/options.h"
#include "system/dates.h"
#include "system/unixattr.h"
#include "system/ziplib.h"

namespace {
ExitHandler exitHandler = nullptr;
}

void SetExitHandler(ExitHandler h) { exitHandler = h; }

namespace {

// An error raised anywhere ends here: the archive is closed, the help text
// shown when the error asks for it, and the run leaves by ExitZip.
[[noreturn]] void EndOnError(int status, int closeArchive, int help) {
  if (closeArchive) {
    if (ZipFile != nullptr) ZipFile->AbortZip();
    if (help) PrintHelp();
    Flush();
  }
  ExitZip(status);
}

// The names -include and -exclude give go to the archive's lists, and list
// files are read, as the options are parsed.
void TakeFileSpec(const char* value, int exclude, int listFile) {
  if (listFile) {
    ReadListFile(value, exclude);
  } else if (ZipFile != nullptr) {
    if (exclude)
      ZipFile->InFile.AddExcludeSpec(value);
    else
      ZipFile->InFile.AddSpec(value);
  }
}

// Registered before main, so that every program and test linking the driver
// ends errors the same way.
[[maybe_unused]] const bool kDriverHooksSet = (SetErrorEnd(EndOnError), SetFileSpecSink(TakeFileSpec), true);

}  // namespace

void ExitZip(int status) {
  PrtDrain();  // what the run wrote before the end, and no later
  sysRestoreConsole();
  InstallerBeforeExit(status);
  if (exitHandler != nullptr) exitHandler(status);  // must not return
  std::exit(status);
}

int CtrlBrkHandler(unsigned long) { return 0; }

void FreeGlobals() {
  delete InputClass;
  InputClass = nullptr;
  delete ZipFile;
  ZipFile = nullptr;
  PrtDrain();  // anything the objects wrote on their way out
}

void InitProgram() {
  std::atexit(FreeGlobals);
  sysSetConsoleCtrlHandler(reinterpret_cast<void*>(&CtrlBrkHandler), 1);
  InputClass = new (std::nothrow) UnxCharModeInput;
  if (InputClass == nullptr) Error(ERR_NO_MEMORY_INPUT, "");
  ZipFile = new (std::nothrow) UxVuZipFile;
  if (ZipFile == nullptr) Error(ERR_NO_MEMORY_ARCHIVE, "");
  PrtInit();
  Flush();
}

namespace {

// Adds a plain word: the first names the archive, then the output directory
// may be taken, and every other word selects entries. The word after the
// archive name may instead name the archive, when the program runs by its own
// name without one.
void AddPlainWord(const char* word, bool fromArgv0, bool secondPlain) {
  if (ZipFile->szZipSpec[0] == '\0') {
    // The program started by its bare command name reads its own file, not
    // a namesake in the current directory.
    char own[_MAX_PATH];
    const bool elsewhere =
        fromArgv0 && std::strchr(word, '/') == nullptr && FindOwnFile(word, own) && std::strcmp(own, word) != 0;
    ZipFile->SetName(elsewhere ? own : word);
    ZipFile->bNameFromArgv0 = fromArgv0;
    return;
  }
  if (secondPlain && TakeArchiveFromFirstWord(word)) return;  // "vusfx archive.zip"
  char taken[_MAX_PATH];
  if (ZipFile->TestOutPath(word, taken)) return;
  ZipFile->InFile.AddSpec(word);
}

}  // namespace

void ParseCommandLine(char** argv) {
  unsigned plainWords = 0;
  for (char** word = argv; *word != nullptr; ++word) {
    char* w = *word;
    // An installer's command takes the words after "--" as they are. Without
    // one, "--" stays the ambiguous option it always was.
    if (word != argv && std::strcmp(w, "--") == 0 && InstallerTakesArguments()) {
      while (*++word != nullptr) AddInstallerArgument(*word);
      break;
    }
    if (w[0] != '\0' && Option.MatchOptionChar(w[0])) {
      unsigned result = Option.SetOptions(w + 1);
      if (result != 0) {
        PrintBanner();
        Error(result, w + 1);
      }
    } else if (w[0] == Option.ListChar) {
      ReadListFile(w + 1, 0);
    } else {
      AddPlainWord(w, word == argv, ++plainWords == 2);
    }
  }
  PrintBanner();
  if (ZipFile->szZipSpec[0] == '\0' && Option.IsFileCommand()) ErrorHelp(ERR_NO_ARCHIVE_NAME, "");
  if (Option.IsFileCommand()) RefuseBareProgram();
}

// List files are read in 1024-byte blocks. An option in a list file may name
// another list file (-include=@more.lst), so each file gets its own reader and
// GetListLine works on the innermost one.
namespace {
struct ListReader {
  FILE* file = nullptr;
  char buf[1024];
  char* cur = buf;
  char* end = buf;
  int atEof = 0;
};
ListReader* currentReader = nullptr;

// Makes a reader the innermost one for its lifetime. The run may end inside
// it (an error in a nested list ends in ExitZip, which an embedding program
// may turn into an exception): the file is closed and the outer reader comes
// back however the scope is left.
class ListReaderScope {
 public:
  explicit ListReaderScope(ListReader& r) : reader_(r), outer_(currentReader) { currentReader = &reader_; }
  ~ListReaderScope() {
    std::fclose(reader_.file);
    currentReader = outer_;
  }
  ListReaderScope(const ListReaderScope&) = delete;
  ListReaderScope& operator=(const ListReaderScope&) = delete;

 private:
  ListReader& reader_;
  ListReader* outer_;
};
}  // namespace

int GetListLine(char* line) {
  ListReader& r = *currentReader;
  int count = 0;
  for (;;) {
    if (r.cur >= r.end) {
      if (r.atEof) break;
      size_t got = std::fread(r.buf, 1, sizeof r.buf, r.file);
      if (got < 1) break;
      if (got < sizeof r.buf) r.atEof = 1;
      r.cur = r.buf;
      r.end = r.buf + got;
    }
    char c = *r.cur++;
    if (c == '\n') break;
    if (count < 250) line[count++] = c;
  }
  line[count] = '\0';
  return count;
}

namespace {

// Runs the lines of the innermost list file. The result is that of the first
// option that fails, with its text (inside `line`) in `failed`, or 0.
unsigned RunListLines(int exclude, char* line, const char*& failed) {
  while (GetListLine(line) != 0) {
    char* word = line;
    while (*word == ' ' || *word == '\t' || *word == '\r' || *word == '\n') ++word;
    if (word[0] != '\0' && Option.MatchOptionChar(word[0])) {
      unsigned result = Option.SetOptions(word + 1);
      if (result != 0) {
        failed = word + 1;
        return result;
      }
    } else if (exclude) {
      ZipFile->InFile.AddExcludeSpec(word);
    } else if (ZipFile->szZipSpec[0] == '\0') {
      ZipFile->SetName(word);
    } else {
      ZipFile->InFile.AddSpec(word);
    }
  }
  return 0;
}

}  // namespace

void ReadListFile(const char* path, int exclude) {
  ListReader r;
  r.file = std::fopen(path, "r");
  if (r.file == nullptr) Error(ERR_LIST_FILE_NOT_OPENED, path);
  char line[256];
  const char* failed = nullptr;
  unsigned result = 0;
  {
    ListReaderScope scope(r);  // the file is closed before the error ends the run
    result = RunListLines(exclude, line, failed);
  }
  if (result != 0) Error(result, failed);
}

namespace {

// Each line is ended separately, so the empty lines stay on the screen.
// The text is printed byte for byte as it has always read, its misspellings
// kept on purpose ("eqaul", "extacting", "for give operating system"): people
// and scripts compare this screen, and a corrected spelling would be a
// changed program.
const char* const kHelpLines[] = {
    "Extracts files from a zipfile to their original name, size, date & attributes",
    "",
    "Usage: VUSFX [options] [files...]",
    "",
    "Options are:",
    "After       -extract files that are older than a specified date",
    "Before      -extract files that are newer than or eqaul to a",
    "             specified date",
    "Directories -recreate directory path names while extracting includes",
    "             sub-directories",
    "Exclude     -exclude files from being extracted",
    "Extract     -extract files from the self-extracting file(default)",
    "Help        -displays this help screen",
    "Id          -preserve original file uid/gid. Must be root/file owner",
    "Include     -include files to extract",
    "More        -pause after one screenful of output and prompt to continue",
    "NoExtended  -suppress the extraction of stored permission attributes",
    "Overwrite   -determine whether or not to overwrite files on your hard",
    "             drive with the files being extracted",
    "Password    -include a password with extracting",
    "Permission  -restores and/or sets the mode of a file on extraction",
    "Silent      -suppress all screen display output while extacting",
    "             files.  Only output to standard out is suppressed,",
    "             while output to standard error is not suppressed",
    "Sort        -sort files when extracting",
    "Test        -test the integrity of files within the self-extracting file",
    "Times       -restore files to last access/modify times",
    "Translate   -translate the end of line sequence for give operating system",
    "Version     -determine the version of VUZIP that created the",
    "             self-extracting file",
    "Warning     -pause after every warning, and prompt to continue or not",
    "",
    "                       vusfx: see man vusfx; VUSFX_NO_RUN=1 extracts only,",
    "                       VUSFX_ACCEPT=1 accepts an installer's licence,",
    "                       mkvusfx --info FILE shows what a file will do",
};

}  // namespace

// The bytes of a multi-string including its final empty string ("" for none).
static std::string MultiSzCopy(const char* list) {
  return list == nullptr ? std::string() : std::string(list, SizeofMultiSz(list));
}

void PrintHelp() {
  Option.Silent = 0;
  sysSetTerminal(1);
  SetMore(1);
  for (const char* line : kHelpLines) PrtLine(line);
}

void PrintExtractInfo(int details) {
  if (details) {
    if (!sysCheckExtended(static_cast<int>(Option.ExtendedAttrs))) PrtLine("\x04 Excluding Extended Attributes");
    if (Option.PasswordGiven) PrtLine("\x04 Decrypting Encrypted files");
  }
  NewLine();
  Print(Option.Command == CMD_TEST ? "Testing" : "Extracting");
  EncPrint(STORED(ArchiveIntro));
  if (ZipFile != nullptr) ZipFile->PrintZipName();
}

void DoCommand() {
  switch (Option.Command) {
    case CMD_HELP:
      PrintHelp();
      Flush();
      ExitZip(ExitCode);
    case CMD_VERSION:
      PrtLine("Version 2.51");
      Flush();
      ExitZip(25);
    default:
      break;
  }

  VuInFile& specs = ZipFile->InFile;
  // Reading a list file may run options that extend these lists, so walk
  // copies of them.
  std::string includes = MultiSzCopy(Option.IncludeList);
  std::string excludes = MultiSzCopy(Option.ExcludeList);
  if (!includes.empty()) {
    for (const char* s = includes.c_str(); *s != '\0'; s += std::strlen(s) + 1) {
      if (s[0] == Option.ListChar) {
        ReadListFile(s + 1, 0);
      } else {
        specs.AddSpec(s);
      }
    }
  }
  if (!excludes.empty()) {
    for (const char* s = excludes.c_str(); *s != '\0'; s += std::strlen(s) + 1) {
      if (s[0] == Option.ListChar) {
        ReadListFile(s + 1, 1);
      } else {
        specs.AddExcludeSpec(s);
      }
    }
  }
  const bool whole =
      specs.IncludeCount == 0 && specs.ExcludeCount == 0 && Option.DateFilter == 0 && Option.ExtractMode == 0;
  if (Option.Command == CMD_EXTRACT) InstallerBeforeExtract(whole);
  if (specs.IncludeCount == 0) specs.AddSpec("*");
  specs.ReverseSpecList();

  unsigned processed = 0;
  char date[32];
  while (ZipFile->OpenZip()) {
    if (Option.DateFilter & 1) {
      Print("\x04 Files after date: ");
      PrtLine(DateFormatStr(Option.AfterDate, date, RunDateStyle(true)));
    }
    if (Option.DateFilter & 2) {
      Print("\x04 Files before date: ");
      PrtLine(DateFormatStr(Option.BeforeDate, date, RunDateStyle(true)));
    }
    PrintExtractInfo(1);
    ZipFile->ReadZipDir();
    if (Option.Command == CMD_EXTRACT) InstallerCheckSpace();
    ZipFile->PrintZipComment();
    NewLine();
    processed += ZipFile->ExtractZip();
    ZipFile->CloseZip();
  }
  specs.DelSpecList();
  if (processed == 0) Error(ERR_NO_FILES, "");
  Flush();
  InstallerAfterExtract();
  ExitZip(ExitCode);
}
