// Name, path and multi-string utilities.
#pragma once
#include <cstdint>

#include "system/dates.h"

struct MetadataPolicy;

void FixSlash(char* path);
void FileNameSz(char* dst, const char* name, unsigned length);
// dst (a _MAX_PATH buffer) = directory part of pszSpec + pszName, cut to fit.
char* CatFileName(char* dst, const char* pszSpec, const char* pszName);
unsigned SizeofMultiSz(const char* list);
char* AddMultiSz(char* list, const char* text);  // the caller replaces its pointer
void FreeMultiSz(char* list);
// With `policy` saying whether a symbolic link is followed.
int IsDirectory(const char* path, const MetadataPolicy& policy);
unsigned GetRatio(uint64_t compressed, uint64_t uncompressed);
