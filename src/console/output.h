// The 80-column buffered console writer with paging, the standard-error
// writers and the printer of scrambled messages.
#pragma once
#include <cstdint>

void PrtInit();
void PrtReset();
int SetMore(int on);
void PrtBuffer(const char* text, unsigned n);
void Print(const char* text);
void PrtLine(const char* text);
void PrtLen(const char* text, unsigned n);
void PrtCh(char c);
void PrtChLine(char c);
void Prtf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Space(unsigned n);
void BackSpace(unsigned n);
// Writes the line so far; what is held for standard output goes out with it.
void Flush();
// Writes the line so far as Flush does, for a person to see before a long
// wait (an entry's name before its data are decoded): at once on a
// terminal; to a file or a pipe it may stay held with the lines before it.
void FlushProgress();
// Writes what is held for standard output, and nothing of the line not yet
// flushed: for every way to standard error or out of the process that does
// not pass Flush.
void PrtDrain();
void NewLine();
void PrintErr(const char* text);
void PrtLineErr(const char* text);
void PrtfErr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void EncPrint(const void* data, int n);
void EncPrtLine(const void* data, int n);
void EncPrtf(const void* data, int n, ...);
void PrtComment(const char* text, unsigned n);
// Text from an archive or the file system, with its control bytes shown
// escaped (console/escape.h): a name through the buffered writer, a name to
// standard error, and a text of several lines through the buffered writer.
void PrtName(const char* name);
void PrintErrName(const char* name);
void PrtText(const char* text, unsigned n);
// An entry's contents for the console: every byte as it is (the pair-of-line-
// feeds rule of the buffered writer is for messages only), wrapped and paged
// like every other line.
void PrtContent(const char* bytes, unsigned n);
// Unscrambles n stored bytes into out (at least n bytes); returns out.
char* Unscramble(const void* data, int n, char* out);

// Test seams: the writer's page state, and where standard output goes.
int PrtLineCounter();
int PrtScreenHeight();
using PrtSink = void (*)(const char* bytes, unsigned n);
void PrtSetSink(PrtSink sink);     // null restores the real standard output
void PrtSetErrSink(PrtSink sink);  // null restores the real standard error

// A status line at the bottom of a terminal, rewritten in place (an
// installer's progress): PrtStatus shows `text` there, written at once and
// never held; anything written next to standard output or error clears it
// first (PrtClearStatus does so by hand, for writers outside this one), and
// PrtEndStatus leaves it on the screen and ends its line.
void PrtStatus(const char* text);
void PrtClearStatus();
void PrtEndStatus();

// For the signal handler only: writes the part of the line not yet written,
// with nothing but write(2).
void PrtSignalFlush();
