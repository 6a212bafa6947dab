// Include and exclude specifications and the wildcard comparison.
#pragma once
#include <cstdint>

struct SpecNode {
  SpecNode* next;
  char text[1];  // allocated with the node
};

class VuInFile {
 public:
  VuInFile() = default;
  ~VuInFile();
  VuInFile(const VuInFile&) = delete;
  VuInFile& operator=(const VuInFile&) = delete;
  void AddSpec(const char* spec);
  void AddExcludeSpec(const char* spec);
  void ReverseSpecList();
  void DelSpecList();
  void RemoveFileList();
  bool MatchExcludeSpec(const char* name, const char* dir) const;
  bool MatchSpec(const char* name, unsigned length) const;

  SpecNode* IncludeList = nullptr;
  SpecNode* FileList = nullptr;
  uint32_t FileCount = 0;
  SpecNode* ExcludeList = nullptr;
  uint32_t IncludeCount = 0;
  uint32_t ExcludeCount = 0;
  bool TakesAll = false;  // "*" is among the include specifications
};

bool Match(const char* pattern, const char* name);
