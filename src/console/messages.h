// Numbered errors, archive errors and warnings, exit statuses, and the fixed
// progress messages.
#pragma once

extern int ExitCode;

// The message numbers. Each is also the text shown after "(E", "(Z" or "(W"
// and, for errors, the exit status, so the values belong to the program's
// interface and never change; the code raises a message by its name. Numbers
// that have neither a text nor a caller are left out.

// Errors: the run ends with the number as its status.
enum ErrorNumber : unsigned {
  ERR_QUIET_ABORT = 0,            // Esc: ends the run with status 0 and prints nothing
  ERR_AMBIGUOUS_OPTION = 2,       // an option word that abbreviates several options
  ERR_AMBIGUOUS_SUBOPTION = 3,    // a sub-option word that abbreviates several
  ERR_UNKNOWN_OPTION = 4,         // an option word that names no option
  ERR_BAD_SUBOPTION = 5,          // a sub-option its option refuses
  ERR_NO_ARCHIVE_NAME = 6,        // a command that needs an archive got none
  ERR_NOTHING_TO_DO = 8,          // a modifying command found nothing to do
  ERR_NO_FILES = 9,               // no entry was processed
  ERR_DISK_FULL = 11,             // writing extracted data fell short
  ERR_ARCHIVE_NOT_FOUND = 12,     // no file matches the archive name
  ERR_ARCHIVE_NOT_OPENED = 13,    // the archive exists but would not open
  ERR_ARCHIVE_NO_ACCESS = 16,     // the archive's permissions refused the open
  ERR_LIST_FILE_NOT_OPENED = 18,  // an @list file would not open
  ERR_EXTRACT_ABORTED = 19,       // a prompt that needs an answer got none
  ERR_DEVICE_NOT_READY = 24,      // the archive's device could not be searched
  ERR_NO_MEMORY_INPUT = 100,      // the prompt object
  ERR_NO_MEMORY_ARCHIVE = 101,    // the archive object
  ERR_NO_MEMORY_TEXT = 102,       // the caller gives the text
  ERR_NO_MEMORY_DIRECTORY = 103,  // the central directory and the search
  ERR_NO_MEMORY_FILE_LIST = 104,  // the list of names to select
  ERR_NO_MEMORY_EXTRACT = 105,    // the extractor's buffers
  ERR_NO_MEMORY_VERIFY = 108,     // the authenticity check
  ERR_INTERRUPTED = 255,          // Ctrl-C read as a key
};

// Archive errors: the data is not a readable archive. The status is the
// number + 149, of which the shell sees the low 8 bits.
enum ZipErrorNumber : unsigned {
  ZERR_READ_FAILED = 150,       // a read failed, or the directory's offsets cannot be right
  ZERR_TOO_SMALL = 151,         // too short to end with an end-of-central-directory record
  ZERR_NO_END_RECORD = 152,     // no end-of-central-directory signature, or a count mismatch
  ZERR_PREMATURE_END = 153,     // the archive ends inside a record
  ZERR_BAD_LOCAL_HEADER = 154,  // an entry's local header is missing or disagrees
  ZERR_TOO_MANY_ENTRIES = 155,  // more entries than a limit in force allows
};

// Warnings: the run goes on and ends with status 1.
enum WarningNumber : unsigned {
  WARN_CANT_CREATE = 1,              // an output file or directory could not be made
  WARN_ILLEGAL_PATH = 2,             // an entry's name leads outside the output tree
  WARN_NEEDS_NEWER_VERSION = 3,      // an entry needs a newer extractor
  WARN_CRC_MISMATCH = 4,             // the extracted data fails its CRC check
  WARN_UNEXPECTED_SIZE = 5,          // a stored entry's sizes disagree
  WARN_FILE_EXISTS = 7,              // the overwrite question for a file; never pauses
  WARN_OPEN_FAILED = 8,              // not raised by this program
  WARN_INFLATE_BAD_TABLE = 10,       // a deflate block's code table is invalid
  WARN_INFLATE_BAD_BLOCK_TYPE = 11,  // a deflate block of the reserved type
  WARN_INFLATE_DATA_END = 12,        // the compressed data ends too early
  WARN_ENCRYPTED_SKIPPED = 13,       // an encrypted entry without a password
  WARN_UNKNOWN_METHOD = 18,          // a compression method this program cannot decode
  WARN_WRONG_PASSWORD = 20,          // the password fails the entry's check
  WARN_AV_RECORD_INVALID = 22,       // authenticity records missing or more than one
  WARN_AV_CHECK_FAILED = 23,         // the authenticity record does not check out
  WARN_DIRECTORY_EXISTS = 26,        // the overwrite question for a directory
  WARN_NO_MEMORY_EXTENDED = 27,      // not raised by this program
};

// How an error ends the run, registered by the driver: it closes the archive
// when `closeArchive` says so, shows the help text when `help` does, and leaves
// through the program's single way out. It must not return.
using ErrorEnd = void (*)(int status, int closeArchive, int help);
void SetErrorEnd(ErrorEnd end);

[[noreturn]] void Error(unsigned number, const char* arg, int help = 0);
[[noreturn]] void ErrorHelp(unsigned number, const char* arg);
[[noreturn]] void ZipError(unsigned number, const char* arg);
// `arg` (a name, from the archive or the file system) is shown with its
// control bytes escaped; `question`, the program's own text, follows it as is.
int Warning(unsigned number, const char* arg, int newline, const char* question = nullptr);

const char* ErrorText(unsigned number);    // the table text of an error, "" when none
const char* WarningText(unsigned number);  // the table text of a warning, "" when none

void PrintBanner();
void PrintTestingMsg();
void PrintExtractCompMethodMsg(const char* word);
const char* CompMethodWord(unsigned method);
void PrintExtractingFilename(const char* name);
// Counts into SkippedExisting: an installer runs its command only after an
// extraction that left nothing out.
void PrintSkippingExistingFile(const char* name);
extern unsigned SkippedExisting;
void PrintSkippingNewerFile(const char* name);
void PrintTestOkMsg();
void PrintAVDetected();
void PrintAVInfo(const char* a, const char* b, const char* text, unsigned length);
void PrintCommentLabel();       // the short label before an archive comment
void PrintConsoleHeader();      // the line before an entry's content on the console, line end included
void PrintNoWildcardsInName();  // refusal of '*' or '?' in a new name, line end included
