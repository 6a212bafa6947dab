// Include and exclude specifications, and the wildcard comparison that
// decides whether an entry name is selected.
#include "select/infile.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "console/messages.h"
#include "system/sysfile.h"
#include "system/sysfind.h"
#include "system/ziplib.h"

static SpecNode* MakeNode(const char* spec) {
  size_t len = std::strlen(spec);
  SpecNode* node = static_cast<SpecNode*>(std::malloc(offsetof(SpecNode, text) + len + 1));
  if (node == nullptr) Error(ERR_NO_MEMORY_FILE_LIST, "");
  std::memcpy(node->text, spec, len + 1);
  FixSlash(node->text);
  if (!sysGetLfnSupport()) sysChooseUpperCase(node->text);
  node->next = nullptr;
  return node;
}

static void FreeList(SpecNode*& head) {
  while (head != nullptr) {
    SpecNode* next = head->next;
    std::free(head);
    head = next;
  }
}

VuInFile::~VuInFile() {
  FreeList(IncludeList);
  FreeList(ExcludeList);
  FreeList(FileList);
}

void VuInFile::AddSpec(const char* spec) {
  SpecNode* node = MakeNode(spec ? spec : "");
  node->next = IncludeList;
  IncludeList = node;
  ++IncludeCount;
  if (std::strcmp(node->text, "*") == 0) TakesAll = true;
}

void VuInFile::AddExcludeSpec(const char* spec) {
  SpecNode* node = MakeNode(spec ? spec : "");
  node->next = ExcludeList;
  ExcludeList = node;
  ++ExcludeCount;
}

void VuInFile::ReverseSpecList() {
  SpecNode* reversed = nullptr;
  while (IncludeList != nullptr) {
    SpecNode* next = IncludeList->next;
    IncludeList->next = reversed;
    reversed = IncludeList;
    IncludeList = next;
  }
  IncludeList = reversed;
}

void VuInFile::DelSpecList() {
  FreeList(IncludeList);
  IncludeCount = 0;
  TakesAll = false;
}

void VuInFile::RemoveFileList() {
  FreeList(FileList);
  FileCount = 0;
  sysFileListCleanup();
}

bool VuInFile::MatchExcludeSpec(const char* name, const char* dir) const {
  if (ExcludeList == nullptr) return false;
  char candidate[_MAX_PATH];
  for (const SpecNode* node = ExcludeList; node != nullptr; node = node->next) {
    const char* subject = name;
    if (std::strchr(node->text, '/') != nullptr && dir != nullptr) {
      const char* slash = std::strrchr(dir, '/');
      size_t dirLen = slash ? static_cast<size_t>(slash - dir) + 1 : 0;
      size_t nameLen = std::strlen(name);
      if (dirLen + nameLen < _MAX_PATH) {
        std::memcpy(candidate, dir, dirLen);
        std::memcpy(candidate + dirLen, name, nameLen + 1);
        subject = candidate;
      }
    }
    if (Match(node->text, subject)) return true;
  }
  return false;
}

bool VuInFile::MatchSpec(const char* name, unsigned length) const {
  // "*" (what the driver puts in when no names are given) takes every name,
  // so with nothing excluded there is nothing to compare: this runs for
  // every entry, twice when entries are decoded ahead.
  if (TakesAll && ExcludeList == nullptr) return true;
  char entry[_MAX_PATH];
  FileNameSz(entry, name, length);
  if (MatchExcludeSpec(entry, nullptr)) return false;
  if (IncludeCount == 0) return true;
  for (const SpecNode* node = IncludeList; node != nullptr; node = node->next) {
    if (Match(node->text, entry)) return true;
  }
  return false;
}

static bool SameChar(char a, char b) {
  return sysChooseUpperCaseChar(static_cast<unsigned char>(a)) == sysChooseUpperCaseChar(static_cast<unsigned char>(b));
}

// Left to right, one pattern character at a time, without backtracking: a '*'
// stops at the first name character equal to the pattern character after it.
bool Match(const char* pattern, const char* name) {
  const char* p = pattern;
  const char* n = name;
  for (;;) {
    switch (*p) {
      case '*':
        if (*n == 0 || SameChar(*n, p[1]))
          ++p;
        else
          ++n;
        break;
      case '?':
        if (*n != 0 && *n != '.' && *n != '/') ++n;
        ++p;
        break;
      case '.':
        if (*n == 0) {
          ++p;
        } else if (*n == '.') {
          ++p;
          ++n;
        } else {
          return false;
        }
        break;
      default:
        // The end of the pattern must meet the end of the name exactly: the
        // seven-bit rule would otherwise let "abc" match "abc\x80".
        if (*p == 0 || *n == 0) return *p == *n;
        if (((*p ^ *n) & 0x7F) != 0 && !SameChar(*p, *n)) return false;
        ++p;
        ++n;
        break;
    }
  }
}
