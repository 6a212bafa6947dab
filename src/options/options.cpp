// The option object, the option table, the code tables of the commands this
// program runs, and the abbreviation-matching searches.
#include "options/options.h"

#include <cstring>
#include <string>

#include "console/messages.h"
#include "console/settings.h"
#include "options/optfuncs.h"
#include "system/ziplib.h"

UxZipOptions Option;

namespace {
// The console reads silence, page length and the warning pause from the option
// object itself; bound here, right after it is built (same file, so in order).
[[maybe_unused]] const bool kConsoleBound =
    (BindConsoleSettings({&Option.Silent, &Option.PageLines, &Option.PauseOnWarning}), true);
}  // namespace

// The table is shared with the archiver: rows of options this program does not
// support stay in it with a null handler, and the Unix handlers are bound by
// row name in UxZipOptions::SetDefaultConfig, so it must be writable.
tagOPTIONITEM Options[] = {
    {"AFTER", OPT_AFTER, AfterOpt},
    {"BEFORE", OPT_BEFORE, BeforeOpt},
    {"CONSOLE", CMD_CONSOLE, SetCommand},
    {"DIRECTORIES", OPT_DIRECTORIES, DirectoryOpt},
    {"EXCLUDE", OPT_EXCLUDE, ExcludeOpt},
    {"EXTRACT", CMD_EXTRACT, CmdExtractTest},
    {"FILETYPE", OPT_FILETYPE, nullptr},
    {"HELP", CMD_HELP, SetCommand},
    {"ID", OPT_ID, nullptr},
    {"INCLUDE", OPT_INCLUDE, IncludeOpt},
    {"LINKS", OPT_LINKS, nullptr},
    {"LOCALE", OPT_LOCALE, SetLocaleOpt},
    {"LOWERCASE", OPT_LOWERCASE, nullptr},
    {"MASK", OPT_MASK, nullptr},
    {"MORE", OPT_MORE, MoreOpt},
    {"NAMETYPE", OPT_NAMETYPE, nullptr},
    {"NOEXTENDED", OPT_NOEXTENDED, ExtendedOpt},
    {"OVERWRITE", OPT_OVERWRITE, SetOverwrite},
    {"PASSWORD", OPT_PASSWORD, PasswordOpt},
    {"PERMISSION", OPT_PERMISSION, nullptr},
    {"-PERMISSION", OPT_NO_PERMISSION, nullptr},
    {"PRINT", CMD_PRINT, nullptr},
    {"SILENT", OPT_SILENT, SilentOpt},
    {"SORT", OPT_SORT, SortOpt},
    {"TEST", CMD_TEST, CmdExtractTest},
    {"TIMES", OPT_TIMES, nullptr},
    {"TRANSLATE", OPT_TRANSLATE, nullptr},
    {"-TRANSLATE", OPT_NO_TRANSLATE, nullptr},
    {"VERSION", CMD_VERSION, CmdVersion},
    {"VOLUME", OPT_VOLUME, nullptr},
    {"WARNING", OPT_WARNING, PauseOpt},
    {nullptr, 0, nullptr},
};

tagCODEITEM ExtractSubOptions[] = {{"ALL", 0}, {"FRESHEN", 1}, {"UPDATE", 2}, {nullptr, 0}};

tagCODEITEM OverwriteOptions[] = {
    {"PROMPT", OVERWRITE_PROMPT}, {"ALL", OVERWRITE_ALL}, {"NEVER", OVERWRITE_NEVER}, {nullptr, 0}};

// The low three bits are the key; 8 makes it descending.
tagCODEITEM SortOptions[] = {
    {"CRC", 7},         {"-CRC", 15},      {"+CRC", 7},  {"DATE", 4},   {"-DATE", 12}, {"+DATE", 4},   {"EXTENSION", 3},
    {"-EXTENSION", 11}, {"+EXTENSION", 3}, {"NAME", 2},  {"-NAME", 10}, {"+NAME", 2},  {"NATURAL", 0}, {"-NATURAL", 8},
    {"+NATURAL", 0},    {"NONE", 0},       {"-NONE", 8}, {"+NONE", 0},  {"RATIO", 6},  {"-RATIO", 14}, {"+RATIO", 6},
    {"SIZE", 5},        {"-SIZE", 13},     {"+SIZE", 5}, {nullptr, 0},
};

tagCODEITEM LocaleSubOptions[] = {{"ENVIRONMENT", 0}, {nullptr, 0}};

tagCODEITEM VersionOptions[] = {{"MAJOR", 0}, {"MINOR", 1}, {"STEP", 2}, {nullptr, 0}};

// DIRECTORIES takes no sub-option at all.
tagCODEITEM PathOptions[] = {{nullptr, 0}};

namespace {

// Option words are ASCII; bytes above 127 are left alone rather than being
// passed through the locale.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsWordStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '+';
}

}  // namespace

unsigned SearchOptionsCode(const char* text, tagOPTIONITEM* table, unsigned& code, unsigned* index) {
  if (!IsWordStart(text[0])) return 1;

  std::string word(text);
  for (char& c : word) c = Upper(c);
  word.resize(word.find_first_of("=,") == std::string::npos ? word.size() : word.find_first_of("=,"));

  unsigned matches = 0, foundCode = 0, foundIndex = 0;
  for (unsigned i = 0; table[i].name != nullptr; ++i) {
    const char* name = table[i].name;
    if (word.size() <= std::strlen(name) && std::strncmp(name, word.c_str(), word.size()) == 0) {
      ++matches;
      foundCode = table[i].code;
      foundIndex = i;
    }
  }
  if (matches == 0) return 1;
  if (matches > 1) return 2;
  code = foundCode;
  if (index != nullptr) *index = foundIndex;
  return 0;
}

// Walks the rows keeping the longest prefix matched so far. A row that goes no
// further than the best match ties with it; a row that matches as far or
// further becomes the single candidate. So a full keyword wins over earlier
// rows that only share part of it, and an abbreviation must belong to one row.
unsigned SearchCode(const char* text, tagCODEITEM* table, unsigned& code) {
  if (!IsWordStart(text[0])) return 1;

  size_t matched = 0;
  unsigned count = 0;
  int32_t chosen = 0;
  for (tagCODEITEM* row = table; row->name != nullptr; ++row) {
    const char* name = row->name;
    if (name[0] != Upper(text[0])) continue;
    bool samePrefix = true;
    for (size_t i = 0; i < matched; ++i) {
      if (name[i] != Upper(text[i])) {  // also stops at the end of a shorter name
        samePrefix = false;
        break;
      }
    }
    if (!samePrefix) continue;

    if (name[matched] != Upper(text[matched])) {
      ++count;
      continue;
    }
    while (name[matched] != '\0' && name[matched] == Upper(text[matched])) ++matched;
    count = 1;
    chosen = row->code;
  }

  char next = text[matched];
  if (next != '\0' && next != '=' && next != ',') return 1;
  if (count == 0) return 1;
  if (count > 1) {
    PrintBanner();
    Error(ERR_AMBIGUOUS_SUBOPTION, text);
  }
  code = static_cast<unsigned>(chosen);
  return 0;
}

unsigned SetSubOpt(const char* text, unsigned& field, unsigned /*code*/, tagCODEITEM* table) {
  const char* word = std::strchr(text, '=');
  if (word == nullptr) return 0;
  while (word != nullptr) {
    ++word;  // past the '=' or ','
    unsigned value = 0;
    if (SearchCode(word, table, value) != 0) return ERR_UNKNOWN_OPTION;
    if (static_cast<int32_t>(value) < 0)
      field &= value;
    else
      field |= value;
    word = std::strchr(word, ',');
  }
  return 0;
}

int UxConfig::FindFormat(const char* /*key*/, char* /*out*/, unsigned /*size*/) const { return 0; }

// The fields the reset leaves alone (the second option character, the
// INCLUDE/EXCLUDE marks and the tally, which describe the command line rather
// than a configuration) get their start values here.
ZipOptions::ZipOptions() {
  OptionChar2 = '-';
  ZipOptions::SetDefaultConfig();
  IncludeGiven = 0;
  ExcludeGiven = 0;
  OptionTally = 0;
}

ZipOptions::~ZipOptions() { ClearPointers(); }

// The one home of the option defaults: the constructors run it, and so does
// anything that wants a fresh configuration.
void ZipOptions::SetDefaultConfig() {
  Command = CMD_EXTRACT;
  FileTypeMask = 0x1C12;
  ExtractMode = 0;
  OverwriteMode = OVERWRITE_PROMPT;
  AttrMask = 0xFFFFFFFFu;
  UsePaths = 0;
  DateFilter = 0;
  SortKey = 0;
  ExtractSortKey = 0;
  ZipDateMode = 0;
  PageLines = 0;
  DateOrder = 2;
  LocaleSource = 0;
  ExtendedAttrs = 1;
  More = 0;
  PasswordGiven = 0;
  PauseOnWarning = 0;
  DiscardOutput = 0;
  Recurse = 0;
  Silent = 0;
  SortGiven = 0;
  VolumeSelect = 0;
  EntryLimitMode = 0;
  LocaleGiven = 0;
  LowerCase = 0;
  Translate = 0;
  OptionChar = '-';
  ListChar = '@';
  AfterDate = 0;
  BeforeDate = 0;
  ClearPointers();
}

void ZipOptions::ClearPointers() {
  FreeMultiSz(IncludeList);
  IncludeList = nullptr;
  FreeMultiSz(ExcludeList);
  ExcludeList = nullptr;
  delete[] PrinterName;
  PrinterName = nullptr;
  Password = nullptr;  // never owned through this pointer
  PasswordText.clear();
}

bool ZipOptions::MatchOptionChar(char c) const { return c == OptionChar || c == OptionChar2; }

// Text the caller cannot have changed (a literal, a constant) is parsed in a
// copy; what a handler does to the text stays in the copy.
unsigned ZipOptions::SetOptions(const char* text) {
  std::string copy(text);
  return SetOptions(copy.data());
}

unsigned ZipOptions::SetOptions(char* text) {
  unsigned count = 1;
  unsigned code = 0, index = 0;
  switch (SearchOptionsCode(text, Options, code, &index)) {
    case 1:
      return ERR_UNKNOWN_OPTION;
    case 2:
      return ERR_AMBIGUOUS_OPTION;
    default:
      break;
  }
  OptionHandler handler = Options[index].handler;
  if (handler == nullptr) return 0;
  unsigned result = handler(this, text, code, count);
  if (result != 0) return result;
  OptionTally += count;
  return 0;
}

bool ZipOptions::IsFileCommand() const {
  switch (Command) {
    case CMD_HELP:
    case CMD_CONFIG:
    case CMD_ARCHIVER_18:
    case CMD_VERSION:
    case CMD_ARCHIVER_21:
      return false;
    default:
      return true;
  }
}

bool ZipOptions::IsModifyCommand() const {
  switch (Command) {
    case CMD_ARCHIVER_1:
    case CMD_ARCHIVER_3:
    case CMD_ARCHIVER_4:
    case CMD_ARCHIVER_5:
    case CMD_ARCHIVER_7:
    case CMD_ARCHIVER_14:
    case CMD_ARCHIVER_15:
    case CMD_ARCHIVER_16:
    case CMD_ARCHIVER_21:
      return true;
    default:
      return false;
  }
}

bool ZipOptions::ZipExistsCommand() const {
  switch (Command) {
    case CMD_EXTRACT:
    case CMD_TEST:
    case CMD_PRINT:
    case CMD_CONSOLE:
    case CMD_ARCHIVER_3:
    case CMD_ARCHIVER_7:
    case CMD_ARCHIVER_8:
    case CMD_ARCHIVER_14:
    case CMD_ARCHIVER_15:
    case CMD_ARCHIVER_16:
    case CMD_ARCHIVER_21:
      return true;
    default:
      return false;
  }
}

// The archiver describes DOS attributes here; only the three types a DOS
// attribute word can tell apart are named.
char* ZipOptions::AttrStr(unsigned mask, char* out) {
  static const struct {
    unsigned bit;
    const char* name;
  } kTypes[] = {{0x80, "Regular"}, {0x10, "Directory"}, {0x2, "Hidden"}};
  out[0] = '\0';
  for (const auto& t : kTypes) {
    if ((mask & t.bit) != 0) continue;
    if (out[0] != '\0') std::strcat(out, ", ");
    std::strcat(out, t.name);
  }
  if (out[0] == '\0') std::strcpy(out, "None");
  return out;
}
