// The option object, the option and sub-option tables and the abbreviation
// matching parser.
#pragma once
#include <cstdint>
#include <string>

class ZipOptions;
using OptionHandler = unsigned (*)(ZipOptions* opt, char* text, unsigned code, unsigned& count);

struct tagOPTIONITEM {
  const char* name;  // upper case; null ends the table
  uint16_t code;
  OptionHandler handler;  // null: accepted and ignored
};

struct tagCODEITEM {
  const char* name;  // upper case, may begin with '+' or '-'; null ends the table
  int32_t code;
};

// Command codes.
enum : uint32_t {
  CMD_EXTRACT = 6,
  CMD_TEST = 9,
  CMD_HELP = 10,
  CMD_PRINT = 12,
  CMD_CONSOLE = 13,
  CMD_CONFIG = 17,
  CMD_VERSION = 20,
};

enum : uint32_t { OVERWRITE_PROMPT = 0, OVERWRITE_NEVER = 1, OVERWRITE_ALL = 2 };

// The configuration store: no file ever fills it, so every lookup misses.
class UxConfig {
 public:
  int FindFormat(const char* key, char* out, unsigned size) const;
};

class ZipOptions {
 public:
  ZipOptions();
  virtual char* AttrStr(unsigned mask, char* out);
  virtual void SetDefaultConfig();
  virtual ~ZipOptions();
  ZipOptions(const ZipOptions&) = delete;
  ZipOptions& operator=(const ZipOptions&) = delete;

  void ClearPointers();
  bool MatchOptionChar(char c) const;
  // The text is handed to the option's handler, which may change it in place
  // (the Unix mask options upper-case it); callers report the text as it is
  // afterwards.
  unsigned SetOptions(char* text);
  unsigned SetOptions(const char* text);
  bool IsFileCommand() const;
  bool IsModifyCommand() const;
  bool ZipExistsCommand() const;

  // The values every field starts with and returns to live in one place,
  // SetDefaultConfig, which both constructors run; the declarations carry
  // none so that the two can never disagree. The owned pointers start null
  // because the reset frees what they hold.
  uint32_t Command;
  uint32_t FileTypeMask;
  uint32_t ExtractMode;
  uint32_t OverwriteMode;
  uint32_t AttrMask;
  uint32_t UsePaths;
  uint32_t DateFilter;
  uint32_t SortKey;
  uint32_t ExtractSortKey;
  uint32_t ZipDateMode;
  uint32_t PageLines;
  uint32_t DateOrder;
  uint32_t LocaleSource;
  uint32_t ExtendedAttrs;
  uint32_t More;
  uint32_t ExcludeGiven;
  uint32_t IncludeGiven;
  uint32_t PasswordGiven;
  uint32_t PauseOnWarning;
  uint32_t DiscardOutput;
  uint32_t Recurse;
  uint32_t Silent;
  uint32_t SortGiven;
  uint32_t VolumeSelect;
  uint32_t EntryLimitMode;
  uint32_t LocaleGiven;
  uint32_t LowerCase;
  uint32_t Translate;
  char OptionChar;
  char ListChar;
  char OptionChar2;
  const char* Password = nullptr;  // points into an argument or a prompt buffer; not owned
  char* IncludeList = nullptr;     // owned multi-string
  char* ExcludeList = nullptr;     // owned multi-string
  char* PrinterName = nullptr;
  uint32_t AfterDate;
  uint32_t BeforeDate;
  uint32_t OptionTally;
  // PASSWORD keeps its own copy: a list-file line it came from does not
  // outlive the parse. Password points here after PASSWORD=.
  std::string PasswordText;
};

class UxZipOptions : public ZipOptions {
 public:
  UxZipOptions();
  ~UxZipOptions() override;
  char* AttrStr(unsigned mask, char* out) override;
  void SetDefaultConfig() override;

  // The reset leaves PermissionMode alone: it is meaningful only with
  // PermissionGiven, which the reset clears.
  uint32_t PermissionMode;
  uint32_t LinksMask;
  uint32_t IdMask;
  uint32_t TimesMask;
  uint32_t PermissionGiven;
  UxConfig Config;
};

extern UxZipOptions Option;

extern tagOPTIONITEM Options[];
extern tagCODEITEM ExtractSubOptions[], OverwriteOptions[], SortOptions[], LocaleSubOptions[],
    VersionOptions[], PathOptions[], FileTypeOptions[], LinkOptions[], UnixTimeOptions[], IdOptions[];

unsigned SearchOptionsCode(const char* text, tagOPTIONITEM* table, unsigned& code, unsigned* index);
unsigned SearchCode(const char* text, tagCODEITEM* table, unsigned& code);
unsigned SetSubOpt(const char* text, unsigned& field, unsigned code, tagCODEITEM* table);
