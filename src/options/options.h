// The option object, the option and sub-option tables and the abbreviation
// matching parser.
#pragma once
#include <cstdint>
#include <string>

#include "system/dates.h"
#include "system/sysfind.h"
#include "system/unixattr.h"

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

// The archiver this program shares its option table with numbers its own
// commands among these; none is ever selected here, but the command tests
// below keep the archiver's answers for them.
enum : uint32_t {
  CMD_ARCHIVER_1 = 1,
  CMD_ARCHIVER_3 = 3,
  CMD_ARCHIVER_4 = 4,
  CMD_ARCHIVER_5 = 5,
  CMD_ARCHIVER_7 = 7,
  CMD_ARCHIVER_8 = 8,
  CMD_ARCHIVER_14 = 14,
  CMD_ARCHIVER_15 = 15,
  CMD_ARCHIVER_16 = 16,
  CMD_ARCHIVER_18 = 18,
  CMD_ARCHIVER_21 = 21,
};

// Option codes: the code column of the option table, handed to the row's
// handler. The command rows use the command codes above. The numbering is the
// archiver's, so the values are fixed.
enum : uint16_t {
  OPT_AFTER = 26,
  OPT_BEFORE = 29,
  OPT_LOWERCASE = 30,
  OPT_DIRECTORIES = 33,
  OPT_EXCLUDE = 35,
  OPT_NOEXTENDED = 36,
  OPT_LINKS = 38,
  OPT_ID = 40,
  OPT_INCLUDE = 42,
  OPT_LOCALE = 45,
  OPT_MASK = 46,
  OPT_PERMISSION = 48,
  OPT_MORE = 49,
  OPT_NAMETYPE = 52,
  OPT_OVERWRITE = 58,
  OPT_WARNING = 59,
  OPT_PASSWORD = 60,
  OPT_SILENT = 65,
  OPT_SORT = 66,
  OPT_TIMES = 72,
  OPT_TRANSLATE = 73,
  OPT_FILETYPE = 74,
  OPT_VOLUME = 75,
  OPT_NO_PERMISSION = 102,  // "-PERMISSION"
  OPT_NO_TRANSLATE = 119,   // "-TRANSLATE"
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

// Where -include and -exclude send each name as it is parsed: `listFile` when
// the name (without its list character) is a list file to read. The driver
// registers it; unset, the names are only kept in the option's own list.
using FileSpecSink = void (*)(const char* value, int exclude, int listFile);
void SetFileSpecSink(FileSpecSink sink);

// The settings the lower layers take as parameters, made from the option
// object: the metadata restored on disk, how the directory search describes
// files (with the console's printer for its notices), and how dates are
// written and read (the configuration's order and separator, or with
// -locale the user's locale, looked up again when `lookUpLocale`).
MetadataPolicy RunMetadataPolicy();
FindSettings RunFindSettings();
DateStyle RunDateStyle(bool lookUpLocale);

// Answers at the prompts that last for the rest of the run.
void RememberPassword(const char* password);
void RememberOverwriteAnswer(uint32_t mode);

extern tagOPTIONITEM Options[];
extern tagCODEITEM ExtractSubOptions[], OverwriteOptions[], SortOptions[], LocaleSubOptions[], VersionOptions[],
    PathOptions[], FileTypeOptions[], LinkOptions[], UnixTimeOptions[], IdOptions[];

unsigned SearchOptionsCode(const char* text, tagOPTIONITEM* table, unsigned& code, unsigned* index);
unsigned SearchCode(const char* text, tagCODEITEM* table, unsigned& code);
unsigned SetSubOpt(const char* text, unsigned& field, unsigned code, tagCODEITEM* table);
