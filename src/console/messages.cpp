// Numbered errors, archive errors and warnings, and the fixed progress texts.
// Errors and warnings go to standard error unbuffered (after the line buffer
// is flushed); progress texts go through the buffered writer.
#include "console/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/input.h"
#include "console/machine.h"
#include "console/output.h"
#include "console/settings.h"
#include "console/stored.h"
#include "console/sysconsole.h"

int ExitCode = 0;

namespace {

// Rows by number - 2.
const char* const szErrors[] = {
    "Ambiguous option or command specified - ",  // 2
    "Ambiguous sub-option specified - ",         // 3
    "Unknown or illegal option - ",              // 4
    "Unknown or illegal sub-option - ",          // 5
    "No .ZIP file specified",                    // 6
    "",                                          // 7
    "Nothing to do!",                            // 8
    "No file(s) found",                          // 9
    "",                                          // 10
    "Disk full, file: ",                         // 11
    "Can't find .ZIP file: ",                    // 12
    "Can't open .ZIP file: ",                    // 13
    "",                                          // 14
    "",                                          // 15
    "Can't open for write access, file: ",       // 16
    "",                                          // 17
    "Can't open list file: ",                    // 18
    "Aborted file extract",                      // 19
    "",                                          // 20
    "",                                          // 21
    "",                                          // 22
    "",                                          // 23
    "Device not ready: ",                        // 24
};

// Rows by number - 100.
const char* const szMemErrors[] = {
    "Insufficient memory - To create input work buffer",    // 100
    "",                                                     // 101
    "",                                                     // 102: the caller's text
    "",                                                     // 103
    "Insufficient memory - For input file list",            // 104
    "Insufficient memory - To extract files from .ZIP",     // 105
    "",                                                     // 106
    "",                                                     // 107
    "Insufficient memory - For Authenticity Verification",  // 108
    "",                                                     // 109
};

// Rows by number - 150.
const char* const szZipErrors[] = {
    "Error Reading .ZIP file ",             // 150
    "File too small for valid .ZIP data ",  // 151
    "No CE signature found ",               // 152
    "Premature end of .ZIP ",               // 153
    "Local header corrupt or not found ",   // 154
    "Too many files in ",                   // 155
};

// Rows by number - 1.
const char* const szWarnings[] = {
    "can't create: ",                                // 1
    "illegal path or drive specified: ",             // 2
    "requires VUZIP version ",                       // 3
    "file fails CRC check ",                         // 4
    "Unexpected size in .ZIP file ",                 // 5
    "",                                              // 6
    "file: ",                                        // 7
    "Could not open file ",                          // 8
    "",                                              // 9
    "Deflated file has bad table",                   // 10
    "Deflated file has bad compression block type",  // 11
    "Unexpected end of compressed data",             // 12
    "Skipping encrypted file: ",                     // 13
    "",                                              // 14
    "",                                              // 15
    "",                                              // 16
    "",                                              // 17
    "Unknown compression method for file: ",         // 18
    "",                                              // 19
    "Incorrect password for file: ",                 // 20
    "",                                              // 21
    "Authenticity Verification Failed!",             // 22
    "Authenticity Verification Failed!",             // 23
    "",                                              // 24
    "",                                              // 25
    "directory: ",                                   // 26
    "Insufficient memory for extended attributes",   // 27
    "",                                              // 28
};

const char kInterrupted[] = "User pressed control-c or control-break";

// Method words by compression method, each 13 columns wide.
const char* const szMethods[] = {
    "   Extracting",  // 0
    "  Unshrinking",  // 1
    "   Unreducing",  // 2
    "   Unreducing",  // 3
    "   Unreducing",  // 4
    "   Unreducing",  // 5
    "    Exploding",  // 6
    "   Extracting",  // 7
    "    Inflating",  // 8
    "    Inflating",  // 9
    "TVR Exploding",  // 10
};

template <size_t N>
constexpr size_t Rows(const char* const (&)[N]) {
  return N;
}
static_assert(Rows(szErrors) == 23 && Rows(szMemErrors) == 10 && Rows(szZipErrors) == 6 && Rows(szWarnings) == 28 &&
              Rows(szMethods) == 11);

}  // namespace

const char* ErrorText(unsigned number) {
  if (number >= 2 && number <= 24) return szErrors[number - 2];
  if (number >= 100 && number <= 109) return szMemErrors[number - 100];
  if (number >= 150 && number <= 155) return szZipErrors[number - 150];
  if (number == ERR_INTERRUPTED) return kInterrupted;
  return "";
}

const char* WarningText(unsigned number) {
  if (number >= 1 && number <= 28) return szWarnings[number - 1];
  return "";
}

namespace {

ErrorEnd End = nullptr;

// Without a registered end (a program that only checks option words, say):
// what the console holds goes out, and the process ends with the status.
[[noreturn]] void EndRun(int status, int closeArchive, int help) {
  if (End != nullptr) End(status, closeArchive, help);
  Flush();
  PrtDrain();
  std::exit(status);
}

}  // namespace

void SetErrorEnd(ErrorEnd end) { End = end; }

void Error(unsigned number, const char* arg, int help) {
  Flush();
  if (number == ERR_QUIET_ABORT) EndRun(0, 0, 0);  // the user's quiet abort
  if (number == ERR_INTERRUPTED) PrintErr("\n");
  char head[40];
  std::snprintf(head, sizeof head, "\n\nVUZIP: (E%u) ", number);
  PrintErr(head);
  if (number == ERR_INTERRUPTED) {
    PrtLineErr(kInterrupted);
  } else if (number >= 2 && number <= 99) {
    PrintErr(ErrorText(number));
    if (arg != nullptr) {
      if (static_cast<unsigned char>(arg[0]) > 127) {
        PrtLineErr("Unprintable option");
      } else {
        PrintErrName(arg);
        PrintErr("\n");
      }
    }
  } else if (number == ERR_NO_MEMORY_TEXT) {
    if (arg != nullptr) {
      PrintErrName(arg);
      PrintErr("\n");
    } else {
      NewLine();
    }
  } else if (number >= 100) {
    PrtLineErr(ErrorText(number));
  }
  EndRun(static_cast<int>(number), 1, help);
}

void ErrorHelp(unsigned number, const char* arg) { Error(number, arg, 1); }

void ZipError(unsigned number, const char* arg) {
  Flush();
  char head[40];
  std::snprintf(head, sizeof head, "\n\nVUZIP: (Z%u) ", number);
  PrintErr(head);
  PrintErr(ErrorText(number >= 150 && number <= 155 ? number : 0));
  PrintErr(" ");
  PrintErrName(arg != nullptr ? arg : "");
  PrintErr("\n");
  // The shell sees the low 8 bits: 150 to 155 end with 43 to 48.
  EndRun(static_cast<int>(number + 149), 0, 0);
}

int Warning(unsigned number, const char* arg, int newline, const char* question) {
  Flush();
  char head[40];
  std::snprintf(head, sizeof head, "VUZIP: (W%u) Warning! ", number);
  PrintErr(head);
  PrintErr(WarningText(number));
  // The argument may be a long path: written whole, never cut to a
  // formatting area, with its control bytes shown escaped. The question is
  // the program's own text and keeps its line ends.
  if (arg != nullptr) PrintErrName(arg);
  if (question != nullptr) PrintErr(question);
  if (newline) PrintErr("\n");
  int result = static_cast<int>(number);
  // The pause is for a person reading the warnings. With no terminal to
  // answer it (input or output a pipe or a file) the run goes on without it,
  // as the pager does; so does a pause whose input ends while it waits.
  if (ConsolePauseOnWarning() && number != WARN_FILE_EXISTS && InputClass != nullptr && InputClass->Interactive()) {
    sysFlushInputBuffer();  // keys typed before the pause shows are not its answer
    Print("\nPause - Press Space to continue, <C> to cancel pause or Esc to abort");
    Flush();
    int k;
    do {
      k = InputClass->GetKey();
    } while (k != ' ' && k != KEY_ESC && k != 'c' && k != 'C' && k != KEY_EOF);
    NewLine();
    if (k == KEY_ESC) Error(ERR_QUIET_ABORT, "");
    if (k == 'c' || k == 'C') ConsoleStopPausing();
    if (k != KEY_EOF) result = k;
  }
  ExitCode = 1;
  return result;
}

// Names the version (the one -version reports) and the machine kind this copy
// was built for.
void PrintBanner() { EncPrtf(STORED(Banner), "Version 2.51", kMachineKind); }

void PrintTestingMsg() { EncPrint(STORED(Testing)); }

void PrintExtractCompMethodMsg(const char* word) {
  Print(word);
  EncPrint(STORED(MethodSeparator));
}

const char* CompMethodWord(unsigned method) {
  if (method < Rows(szMethods)) return szMethods[method];
  if (method == 93 || method == 0x5653) return "    Expanding";  // zstd, alone or in a solid block
  return "Unknown compression method for file";
}

void PrintExtractingFilename(const char* name) {
  PrtName(name);
  Print("  ");
}

unsigned SkippedExisting = 0;

void PrintSkippingExistingFile(const char* name) {
  ++SkippedExisting;
  EncPrint(STORED(SkipExisting));
  PrtName(name);
  NewLine();
}

void PrintSkippingNewerFile(const char* name) {
  EncPrint(STORED(SkipNewer));
  PrtName(name);
  NewLine();
}

void PrintTestOkMsg() { EncPrint(STORED(TestOk)); }

void PrintAVDetected() { EncPrint(STORED(AVMark)); }

void PrintAVInfo(const char* a, const char* b, const char* text, unsigned length) {
  NewLine();
  EncPrint(STORED(AVHeading));
  PrtLine(a != nullptr ? a : "");
  PrtName(b != nullptr ? b : "");
  NewLine();
  if (text != nullptr && length > 0) PrtText(text, length);
}

void PrintCommentLabel() { EncPrint(STORED(CommentLabel)); }

void PrintConsoleHeader() { EncPrtLine(STORED(ConsoleHeader)); }

void PrintNoWildcardsInName() { EncPrtLine(STORED(NoWildcards)); }
