// Option handlers bound into the option table.
#pragma once
#include "options/options.h"

// Each handler gets the option object, the option's whole text, its table row's code and a count
// that SetOptions adds to OptionTally when the handler returns 0. Any other return is the error.
// AFTER sets DateFilter bit 1 and BEFORE bit 2; a date left out is taken as now.
unsigned AfterOpt(ZipOptions*, char*, unsigned, unsigned&);
unsigned BeforeOpt(ZipOptions*, char*, unsigned, unsigned&);
// Command handlers set count to 0, so a command adds nothing to the tally.
unsigned SetCommand(ZipOptions*, char*, unsigned, unsigned&);
unsigned CmdExtractTest(ZipOptions*, char*, unsigned, unsigned&);
unsigned CmdVersion(ZipOptions*, char*, unsigned, unsigned&);
unsigned DirectoryOpt(ZipOptions*, char*, unsigned, unsigned&);
// The first INCLUDE or EXCLUDE replaces a list set before it, and a value led by ListChar names a
// list file, refused past 16 levels of nesting.
unsigned IncludeOpt(ZipOptions*, char*, unsigned, unsigned&);
unsigned ExcludeOpt(ZipOptions*, char*, unsigned, unsigned&);
unsigned SetLocaleOpt(ZipOptions*, char*, unsigned, unsigned&);
unsigned CaseOpt(ZipOptions*, char*, unsigned, unsigned&);
// MORE=n needs a positive count and caps it at INT_MAX.
unsigned MoreOpt(ZipOptions*, char*, unsigned, unsigned&);
unsigned ExtendedOpt(ZipOptions*, char*, unsigned, unsigned&);
unsigned SetOverwrite(ZipOptions*, char*, unsigned, unsigned&);
unsigned PasswordOpt(ZipOptions*, char*, unsigned, unsigned&);
unsigned Mode_Opt(ZipOptions*, char*, unsigned, unsigned&);
unsigned SilentOpt(ZipOptions*, char*, unsigned, unsigned&);
unsigned SortOpt(ZipOptions*, char*, unsigned, unsigned&);
unsigned TranslateOpt(ZipOptions*, char*, unsigned, unsigned&);
unsigned PauseOpt(ZipOptions*, char*, unsigned, unsigned&);
unsigned Type_Opt(ZipOptions*, char*, unsigned, unsigned&);
unsigned Flink_Opt(ZipOptions*, char*, unsigned, unsigned&);
unsigned Time_Opt(ZipOptions*, char*, unsigned, unsigned&);
unsigned Id_Opt(ZipOptions*, char*, unsigned, unsigned&);

// The value of an option: the text after its first '=', or null when there is
// no '=' or nothing follows it.
const char* OptionValue(const char* text);
