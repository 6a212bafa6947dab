// Name, path and multi-string utilities shared by the archive code, the
// option handlers, the extractor and the sorter.
#include "system/ziplib.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "system/sysfile.h"
#include "system/unixattr.h"

void FixSlash(char* path) {
  if (path == nullptr) return;
  for (; *path != '\0'; ++path)
    if (*path == '\\') *path = '/';
}

void FileNameSz(char* dst, const char* name, unsigned length) {
  unsigned n = length < _MAX_PATH - 1 ? length : _MAX_PATH - 1;
  if (n > 0) memcpy(dst, name, n);
  dst[n] = '\0';
  FixSlash(dst);
}

char* CatFileName(char* dst, const char* pszSpec, const char* pszName) {
  const char* slash = strrchr(pszSpec, '/');
  size_t dirLen = slash != nullptr ? static_cast<size_t>(slash - pszSpec) + 1 : 0;
  size_t nameLen = strlen(pszName);
  if (dirLen + nameLen >= _MAX_PATH) {
    // A cut name could name some other file: give no name at all.
    dst[0] = '\0';
    errno = ENAMETOOLONG;
    return dst;
  }
  // The specification may live in dst itself, so move rather than copy.
  memmove(dst, pszSpec, dirLen);
  memmove(dst + dirLen, pszName, nameLen + 1);
  return dst + dirLen;
}

unsigned SizeofMultiSz(const char* list) {
  if (list == nullptr) return 0;
  unsigned size = 1;
  while (*list != '\0') {
    size_t len = strlen(list) + 1;
    size += static_cast<unsigned>(len);
    list += len;
  }
  return size;
}

char* AddMultiSz(char* list, const char* text) {
  size_t tlen = strlen(text);
  if (list == nullptr) {
    char* fresh = new (std::nothrow) char[tlen + 2];
    if (fresh == nullptr) return nullptr;
    memcpy(fresh, text, tlen);
    fresh[tlen] = fresh[tlen + 1] = '\0';
    return fresh;
  }
  size_t old = SizeofMultiSz(list);
  char* grown = new (std::nothrow) char[old + tlen + 1];
  if (grown == nullptr) return list;
  // The old strings without their final empty string, then the new one.
  memcpy(grown, list, old - 1);
  memcpy(grown + old - 1, text, tlen + 1);
  grown[old + tlen] = '\0';
  delete[] list;
  return grown;
}

void FreeMultiSz(char* list) { delete[] list; }

int IsDirectory(const char* path, const MetadataPolicy& policy) {
  if (path == nullptr || strpbrk(path, "*?") != nullptr) return 0;
  uint32_t attr = 0;
  if (sysGetFileAttributes(path, &attr, policy) != 0) return 0;
  return (attr & ATTR_DIRECTORY) != 0 ? 1 : 0;
}

unsigned GetRatio(uint64_t compressed, uint64_t uncompressed) {
  if (uncompressed == 0 || compressed > uncompressed) return 0;
  while (compressed > 4294967u) {
    compressed >>= 1;
    uncompressed >>= 1;
  }
  const uint64_t part = (1000u * compressed) / uncompressed;
  return part >= 1000 ? 0 : 1000 - static_cast<unsigned>(part);
}
