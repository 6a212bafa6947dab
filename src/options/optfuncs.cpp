// Handlers of the option table: each checks its option's sub-option text and
// stores the result in the option object.
#include "options/optfuncs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "console/messages.h"
#include "system/dates.h"
#include "system/ziplib.h"

const char* OptionValue(const char* text) {
  const char* eq = std::strchr(text, '=');
  if (eq == nullptr || eq[1] == '\0') return nullptr;
  return eq + 1;
}

namespace {

// A list file may itself hold INCLUDE=@file or EXCLUDE=@file; a file naming
// itself would otherwise recurse until the stack runs out.
constexpr unsigned kMaxListNesting = 16;
unsigned ListNesting = 0;
FileSpecSink SpecSink = nullptr;

struct ListNestingGuard {
  ListNestingGuard() { ++ListNesting; }
  ~ListNestingGuard() { --ListNesting; }
  ListNestingGuard(const ListNestingGuard&) = delete;
  ListNestingGuard& operator=(const ListNestingGuard&) = delete;
};

// INCLUDE and EXCLUDE differ only in their fields, the list they add names to and
// the mode handed to the list-file reader.
}  // namespace

void SetFileSpecSink(FileSpecSink sink) { SpecSink = sink; }

namespace {

unsigned AddSpecOption(ZipOptions* opt, const char* text, uint32_t& given, char*& list, int exclude) {
  if (given == 0 && list != nullptr) {  // a list set before the first such option is replaced
    FreeMultiSz(list);
    list = nullptr;
  }
  given = 1;
  const char* value = OptionValue(text);
  if (value == nullptr) return 0;
  list = AddMultiSz(list, value);
  if (value[0] == opt->ListChar) {
    if (ListNesting >= kMaxListNesting) return ERR_BAD_SUBOPTION;
    ListNestingGuard guard;
    if (SpecSink != nullptr) SpecSink(value + 1, exclude, 1);
  } else if (SpecSink != nullptr) {
    SpecSink(value, exclude, 0);
  }
  return 0;
}

unsigned DateOpt(const char* text, uint32_t& date) {
  const char* eq = std::strchr(text, '=');
  if (eq == nullptr || eq[1] == '\0') {
    date = sysMakeDosPackedTime();
    return 0;
  }
  return DateFormatInput(eq, &date, RunDateStyle(false));  // the reader starts after the '='
}

}  // namespace

unsigned AfterOpt(ZipOptions* opt, char* text, unsigned, unsigned&) {
  opt->DateFilter |= 1;
  return DateOpt(text, opt->AfterDate);
}

unsigned BeforeOpt(ZipOptions* opt, char* text, unsigned, unsigned&) {
  opt->DateFilter |= 2;
  return DateOpt(text, opt->BeforeDate);
}

unsigned SetCommand(ZipOptions* opt, char*, unsigned code, unsigned& count) {
  opt->Command = code;
  count = 0;
  return 0;
}

unsigned CmdExtractTest(ZipOptions* opt, char* text, unsigned code, unsigned& count) {
  opt->Command = code;
  count = 0;
  if (const char* value = OptionValue(text)) {
    if (SearchCode(value, ExtractSubOptions, opt->ExtractMode) != 0) return ERR_BAD_SUBOPTION;
  }
  if (opt->SortGiven) opt->ExtractSortKey = opt->SortKey;
  return 0;
}

unsigned CmdVersion(ZipOptions* opt, char* text, unsigned, unsigned& count) {
  opt->Command = CMD_VERSION;
  count = 0;
  if (const char* value = OptionValue(text)) {
    unsigned part = 0;
    if (SearchCode(value, VersionOptions, part) != 0) return ERR_BAD_SUBOPTION;
  }
  return 0;
}

unsigned DirectoryOpt(ZipOptions* opt, char* text, unsigned, unsigned&) {
  opt->UsePaths = 1;
  opt->Recurse = 1;
  if (const char* value = OptionValue(text)) {
    unsigned unused = 0;
    if (SearchCode(value, PathOptions, unused) != 0) return ERR_BAD_SUBOPTION;
  }
  return 0;
}

unsigned IncludeOpt(ZipOptions* opt, char* text, unsigned, unsigned&) {
  return AddSpecOption(opt, text, opt->IncludeGiven, opt->IncludeList, 0);
}

unsigned ExcludeOpt(ZipOptions* opt, char* text, unsigned, unsigned&) {
  return AddSpecOption(opt, text, opt->ExcludeGiven, opt->ExcludeList, 1);
}

unsigned SetLocaleOpt(ZipOptions* opt, char* text, unsigned, unsigned&) {
  opt->LocaleGiven = 1;
  opt->LocaleSource = 0;
  if (const char* value = OptionValue(text)) {
    if (SearchCode(value, LocaleSubOptions, opt->LocaleSource) != 0) return ERR_BAD_SUBOPTION;
  }
  if (sysGetSystemLocale(&opt->DateOrder) != 0) opt->DateOrder = 2;
  return 0;
}

unsigned CaseOpt(ZipOptions* opt, char*, unsigned, unsigned&) {
  opt->LowerCase = 1;
  return 0;
}

// A count of lines per page must be a positive number; a negative one would
// wrap into a page that never ends.
unsigned MoreOpt(ZipOptions* opt, char* text, unsigned, unsigned&) {
  opt->More = 1;
  const char* value = OptionValue(text);
  if (value == nullptr) return 0;
  errno = 0;
  char* end = nullptr;
  long lines = std::strtol(value, &end, 10);
  if (end == value || lines <= 0) return ERR_BAD_SUBOPTION;
  if (errno == ERANGE || lines > INT_MAX) lines = INT_MAX;
  opt->PageLines = static_cast<uint32_t>(lines);
  return 0;
}

unsigned ExtendedOpt(ZipOptions* opt, char*, unsigned, unsigned&) {
  opt->ExtendedAttrs = 0;
  return 0;
}

unsigned SetOverwrite(ZipOptions* opt, char* text, unsigned, unsigned&) {
  const char* value = OptionValue(text);
  if (value == nullptr) {
    opt->OverwriteMode = OVERWRITE_ALL;
    return 0;
  }
  if (SearchCode(value, OverwriteOptions, opt->OverwriteMode) != 0) return ERR_BAD_SUBOPTION;
  return 0;
}

unsigned PasswordOpt(ZipOptions* opt, char* text, unsigned, unsigned&) {
  opt->PasswordGiven = 1;
  const char* value = OptionValue(text);
  if (value == nullptr) {
    opt->Password = nullptr;  // asked for when the first encrypted entry comes
    return 0;
  }
  opt->PasswordText = value;
  opt->Password = opt->PasswordText.c_str();
  return 0;
}

unsigned SilentOpt(ZipOptions* opt, char*, unsigned, unsigned&) {
  opt->Silent = 1;
  return 0;
}

// SORT and EXTRACT/TEST may come in either order; the key reaches
// ExtractSortKey from whichever comes second.
unsigned SortOpt(ZipOptions* opt, char* text, unsigned, unsigned&) {
  opt->SortKey = 2;
  if (const char* value = OptionValue(text)) {
    if (SearchCode(value, SortOptions, opt->SortKey) != 0) return ERR_BAD_SUBOPTION;
  }
  opt->SortGiven = 1;
  if (opt->Command == CMD_EXTRACT || opt->Command == CMD_TEST) opt->ExtractSortKey = opt->SortKey;
  return 0;
}

unsigned TranslateOpt(ZipOptions* opt, char* text, unsigned code, unsigned&) {
  if (code == OPT_NO_TRANSLATE) {
    opt->Translate = 0;
    return 0;
  }
  const char* value = OptionValue(text);
  if (value == nullptr) {
    opt->Translate = 1;
    return 0;
  }
  if (*value == '"') ++value;  // a quoted value, as some shells leave it
  switch (*value) {
    case 'd':
    case 'D':
      opt->Translate = 2;
      break;
    case 'm':
    case 'M':
      opt->Translate = 3;
      break;
    case 'u':
    case 'U':
      opt->Translate = 1;
      break;
    default:
      opt->Translate = 0;
      break;
  }
  return 0;
}

unsigned PauseOpt(ZipOptions* opt, char*, unsigned, unsigned&) {
  opt->PauseOnWarning = 1;
  return 0;
}
