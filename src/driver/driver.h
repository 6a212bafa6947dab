// The program driver: start-up, the command-line walk, list files, command
// dispatch, the archive loop and the single way out.
#pragma once

[[noreturn]] void ExitZip(int status);
// Tests and fuzzers may end runs some other way (throwing, say); the handler
// must not return. Null restores the real exit.
using ExitHandler = void (*)(int status);
void SetExitHandler(ExitHandler h);

void InitProgram();
void FreeGlobals();
void ParseCommandLine(char** argv);
void DoCommand();
void ReadListFile(const char* path, int exclude);
int GetListLine(char* line);
void PrintHelp();
// The lines before the first entry: what is excluded or decrypted (with
// `details`), then "Extracting files from: " and the archive's name.
void PrintExtractInfo(int details);
int CtrlBrkHandler(unsigned long);
