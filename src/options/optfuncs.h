// Option handlers bound into the option table.
#pragma once
#include "options/options.h"

unsigned AfterOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned BeforeOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned SetCommand(ZipOptions*, const char*, unsigned, unsigned&);
unsigned CmdExtractTest(ZipOptions*, const char*, unsigned, unsigned&);
unsigned CmdVersion(ZipOptions*, const char*, unsigned, unsigned&);
unsigned DirectoryOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned IncludeOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned ExcludeOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned SetLocaleOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned CaseOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned MoreOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned ExtendedOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned SetOverwrite(ZipOptions*, const char*, unsigned, unsigned&);
unsigned PasswordOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned Mode_Opt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned SilentOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned SortOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned TranslateOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned PauseOpt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned Type_Opt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned Flink_Opt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned Time_Opt(ZipOptions*, const char*, unsigned, unsigned&);
unsigned Id_Opt(ZipOptions*, const char*, unsigned, unsigned&);

// The value of an option: the text after its first '=', or null when there is
// no '=' or nothing follows it.
const char* OptionValue(const char* text);
