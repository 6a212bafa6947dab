// Console control: terminal mode, signals, screen size, input flushing and
// line-end translation.
#pragma once
#include <cstdint>

int sysSetTerminal(int askedByPrompt);
void sysRestoreConsole();
int sysSetConsoleCtrlHandler(void* handler, int add);
// A routine the interrupt handler calls before the process ends (null: none).
// It runs inside a signal handler: async-signal-safe calls only.
void sysSetInterruptCleanup(void (*cleanup)());
int sysGetScreenDimensions(int* pnX, int* pnY, void* = nullptr);
long sysGetTickCount();
int sysFlushInputBuffer();
void sysLineTranslate(const void* Buffer, uint32_t Size, void* NewBuffer, uint32_t* NewSize, unsigned mode);
