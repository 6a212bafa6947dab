// Numbered errors, archive errors and warnings, exit statuses, and the fixed
// progress messages.
#pragma once

extern int ExitCode;

[[noreturn]] void Error(unsigned number, const char* arg, int help = 0);
[[noreturn]] void ErrorHelp(unsigned number, const char* arg);
[[noreturn]] void ZipError(unsigned number, const char* arg);
// `arg` (a name, from the archive or the file system) is shown with its
// control bytes escaped; `question`, the program's own text, follows it as is.
int Warning(unsigned number, const char* arg, int newline, const char* question = nullptr);

const char* ErrorText(unsigned number);    // the table text of an error, "" when none
const char* WarningText(unsigned number);  // the table text of a warning, "" when none

void PrintBanner();
void PrintExtractInfo(int details);
void PrintTestingMsg();
void PrintExtractCompMethodMsg(const char* word);
const char* CompMethodWord(unsigned method);
void PrintExtractingFilename(const char* name);
void PrintSkippingExistingFile(const char* name);
void PrintSkippingNewerFile(const char* name);
void PrintTestOkMsg();
void PrintAVDetected();
void PrintAVInfo(const char* a, const char* b, const char* text, unsigned length);
void PrintCommentLabel();       // the short label before an archive comment
void PrintConsoleHeader();      // the line before an entry's content on the console, line end included
void PrintNoWildcardsInName();  // refusal of '*' or '?' in a new name, line end included
