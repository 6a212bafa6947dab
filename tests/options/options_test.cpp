// The option parser and its handlers, driven in-process through the global
// option object. Fatal paths end through ExitZip, which the fixture turns into
// an exception so that an ambiguous sub-option reads like any other result.
#include "options/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "archive/zipfile.h"
#include "driver/driver.h"
#include "options/optfuncs.h"
#include "support/exit_trap.h"
#include "support/tempdir.h"
#include "system/dates.h"
#include "system/ziplib.h"

namespace {

// Today at 23:59:58 in DOS packed form, worked out here from the local
// calendar date; the handler's own helper is not asked. (Only a run that
// crosses midnight between the option and this check could see two days.)
uint32_t TodayAt235958() {
  // Packs the local calendar date as a DOS date: years count from 1980 while tm_year counts from
  // 1900, hence minus 80, and tm_mon is zero-based, hence plus one. For 2 January 2024 this gives
  // (44 << 9) | (1 << 5) | 2 = 22562.
  const time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  const uint32_t date = (static_cast<uint32_t>(tm.tm_year - 80) << 9) | (static_cast<uint32_t>(tm.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(tm.tm_mday);
  // DOS time keeps seconds halved, so 29 stands for 58 seconds. The date goes into the high 16
  // bits and the time into the low 16, which is the layout the expectations at 949 and 950 also
  // use.
  return (date << 16) | (23u << 11) | (59u << 5) | 29u;
}

using zt::Exited;
using zt::ThrowExit;

// Follows the singly linked list through next until null and keeps the nodes in their linked
// order. The expectations at 981 and 1138 show that the spec lists come back newest first.
std::vector<std::string> Specs(const SpecNode* n) {
  std::vector<std::string> out;
  for (; n != nullptr; n = n->next) out.emplace_back(n->text);
  return out;
}

// Reads a sequence of NUL-terminated strings that ends at an empty one, so "a\0b\0\0" gives {"a",
// "b"}. A null list gives an empty vector.
std::vector<std::string> MultiSz(const char* list) {
  std::vector<std::string> out;
  for (const char* p = list; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

// Puts the global option object back to defaults and also clears the three counters that the cases
// assert on, so that no case inherits tallies from an earlier one.
void ResetOption() {
  Option.SetDefaultConfig();
  Option.IncludeGiven = 0;
  Option.ExcludeGiven = 0;
  Option.OptionTally = 0;
}

class OptionsTest : public ::testing::Test {
 protected:
  // ThrowExit makes ExitZip throw Exited instead of ending the process. The include and exclude
  // handlers add to ZipFile->InFile, so every test needs a live archive object.
  void SetUp() override {
    SetExitHandler(&ThrowExit);
    ResetOption();
    ZipFile = new UxVuZipFile;
    ZipFile->SetName("archive.zip");
  }
  // Deletes the archive object and resets the options, then removes the exit handler so that code
  // outside these tests exits normally again.
  void TearDown() override {
    delete ZipFile;
    ZipFile = nullptr;
    ResetOption();
    SetExitHandler(nullptr);
  }

  // Each word is an argument without its leading option character. Returns
  // the first nonzero result, or the exit status when the parse ended the run.
  static unsigned Parse(const std::vector<std::string>& words) {
    // Words are applied in order, and the first nonzero handler result is returned without
    // applying the rest.
    try {
      for (const std::string& w : words) {
        if (unsigned r = Option.SetOptions(w.c_str())) return r;
      }
    } catch (const Exited& e) {
      // Exit statuses are offset by 1000 so that an ended run, such as kExit3 = 1003, cannot be
      // confused with a handler's own return code 3.
      return 1000 + static_cast<unsigned>(e.status);
    }
    return 0;
  }

  // Holds the list files written by the list-file tests.
  zt::TempDir dir;
};

constexpr unsigned kExit3 = 1000 + 3;  // the run ended with status 3
// The value that "filetype=none" and "filetype=-regular" are expected to leave, and that AttrStr
// names "None" at 1183.
constexpr uint32_t kAllTypes = 0x1C92;

// result is 0, a handler's nonzero code, or 1000 plus an exit status; check, when set, runs after
// the parse to inspect the globals.
struct Case {
  std::vector<std::string> words;
  unsigned result;
  std::function<void()> check;
};

TEST_F(OptionsTest, OptionWords) {
  // The 600-character pattern checks that a long spec is kept whole; substr(8) strips "include=".
  const std::string longInclude = "include=" + std::string(600, 'p') + "/*.txt";
  const Case cases[] = {
      // Commands and abbreviations.
      {{"ext=upd"},
       0,
       [] {
         EXPECT_EQ(Option.Command, 6u);
         EXPECT_EQ(Option.ExtractMode, 2u);
       }},
      {{"EXTRACT=UPDATE"},
       0,
       [] {
         EXPECT_EQ(Option.Command, 6u);
         EXPECT_EQ(Option.ExtractMode, 2u);
       }},
      {{"test=fr"},
       0,
       [] {
         EXPECT_EQ(Option.Command, 9u);
         EXPECT_EQ(Option.ExtractMode, 1u);
       }},
      {{"test=bogus"}, 5, nullptr},
      {{"con"},
       0,
       [] {
         // A command word does not count toward OptionTally, which is why it stays 0 here.
         EXPECT_EQ(Option.Command, 13u);
         EXPECT_EQ(Option.OptionTally, 0u);
       }},
      {{"h"}, 0, [] { EXPECT_EQ(Option.Command, 10u); }},
      {{"ver=minor"}, 0, [] { EXPECT_EQ(Option.Command, 20u); }},
      {{"version=x"}, 5, nullptr},
      {{"x"}, 4, nullptr},
      {{"e"}, 2, nullptr},
      {{"EX"}, 2, nullptr},
      {{"t"}, 2, nullptr},
      {{"extractx"}, 4, nullptr},
      {{""}, 4, nullptr},
      {{"=x"}, 4, nullptr},
      {{"\xe9t\xe9"}, 4, nullptr},
      {{"-tr"}, 0, [] { EXPECT_EQ(Option.Translate, 0u); }},
      {{"translate", "-tr"}, 0, [] { EXPECT_EQ(Option.Translate, 0u); }},
      {{"-x"}, 4, nullptr},
      {{"-"}, 2, nullptr},  // both rows that begin with '-'
      // Inert rows.
      {{"mask=hidden"},
       0,
       [] {
         // An inert row is accepted but leaves FileTypeMask at its default 0x1C12 and does not
         // raise the tally.
         EXPECT_EQ(Option.FileTypeMask, 0x1C12u);
         EXPECT_EQ(Option.OptionTally, 0u);
       }},
      {{"volume=a"}, 0, nullptr},
      {{"print"}, 0, [] { EXPECT_EQ(Option.Command, 6u); }},
      {{"nametype=x"}, 0, nullptr},
      // Switches; every one but a command counts as an option given.
      {{"silent", "lowercase", "warning", "noext"},
       0,
       [] {
         EXPECT_EQ(Option.Silent, 1u);
         EXPECT_EQ(Option.LowerCase, 1u);
         EXPECT_EQ(Option.PauseOnWarning, 1u);
         EXPECT_EQ(Option.ExtendedAttrs, 0u);
         // Four non-command switches give a tally of four.
         EXPECT_EQ(Option.OptionTally, 4u);
       }},
      {{"directories"},
       0,
       [] {
         EXPECT_EQ(Option.UsePaths, 1u);
         EXPECT_EQ(Option.Recurse, 1u);
       }},
      {{"directories="}, 0, [] { EXPECT_EQ(Option.UsePaths, 1u); }},
      {{"directories=x"}, 5, nullptr},
      // Sorting, in either order with the command.
      {{"sort=n"}, kExit3, nullptr},
      {{"sort=nam"},
       0,
       [] {
         // With no command chosen, sort sets the extract sort key together with the listing key.
         EXPECT_EQ(Option.SortKey, 2u);
         EXPECT_EQ(Option.ExtractSortKey, 2u);
       }},
      {{"sort=-date"}, 0, [] { EXPECT_EQ(Option.SortKey, 12u); }},
      {{"sort=+SIZE"}, 0, [] { EXPECT_EQ(Option.SortKey, 5u); }},
      {{"sort"},
       0,
       [] {
         EXPECT_EQ(Option.SortKey, 2u);
         EXPECT_EQ(Option.SortGiven, 1u);
       }},
      {{"sort=bogus"}, 5, nullptr},
      {{"sort=-x"}, 5, nullptr},
      {{"con", "sort=size"},
       0,
       [] {
         // Once "con" has been given, sort changes only SortKey; the following row shows a later
         // "test" carrying the key over.
         EXPECT_EQ(Option.SortKey, 5u);
         EXPECT_EQ(Option.ExtractSortKey, 0u);
       }},
      {{"con", "sort=size", "test"}, 0, [] { EXPECT_EQ(Option.ExtractSortKey, 5u); }},
      // Overwrite.
      {{"overwrite"}, 0, [] { EXPECT_EQ(Option.OverwriteMode, 2u); }},
      {{"overwrite=never"}, 0, [] { EXPECT_EQ(Option.OverwriteMode, 1u); }},
      {{"over=all", "over=p"}, 0, [] { EXPECT_EQ(Option.OverwriteMode, 0u); }},
      {{"overwrite=yes"}, 5, nullptr},
      // Paging.
      {{"more"},
       0,
       [] {
         EXPECT_EQ(Option.More, 1u);
         // A bare "more" turns paging on without fixing a page length. The rows after it show that
         // zero, non-digits and negatives are rejected with 5.
         EXPECT_EQ(Option.PageLines, 0u);
       }},
      {{"more=30"},
       0,
       [] {
         EXPECT_EQ(Option.More, 1u);
         EXPECT_EQ(Option.PageLines, 30u);
       }},
      {{"more=0"}, 5, nullptr},
      {{"more=abc"}, 5, nullptr},
      {{"more=-5"}, 5, nullptr},
      // Permissions.
      {{"permission=755"},
       0,
       [] {
         // The digits are read as octal, so 755 becomes 0755 (decimal 493). The next two rows show
         // that out-of-range values are stored as 0 rather than truncated.
         EXPECT_EQ(Option.PermissionMode, 0755u);
         EXPECT_EQ(Option.PermissionGiven, 1u);
       }},
      {{"permission=17777"}, 0, [] { EXPECT_EQ(Option.PermissionMode, 0u); }},
      {{"permission=200755"}, 0, [] { EXPECT_EQ(Option.PermissionMode, 0u); }},  // no 16-bit wrap
      {{"permission=644", "permission"},
       0,
       [] {
         // A bare "permission" keeps the mode already set.
         EXPECT_EQ(Option.PermissionMode, 0644u);
         EXPECT_EQ(Option.PermissionGiven, 1u);
       }},
      {{"permission=644", "-perm"},
       0,
       [] {
         // The negated form clears only PermissionGiven and leaves the mode in place.
         EXPECT_EQ(Option.PermissionMode, 0644u);
         EXPECT_EQ(Option.PermissionGiven, 0u);
       }},
      {{"permission=600", "permission=abc"}, 0, [] { EXPECT_EQ(Option.PermissionMode, 0600u); }},
      // Line ends.
      {{"translate"}, 0, [] { EXPECT_EQ(Option.Translate, 1u); }},
      {{"translate=dos"}, 0, [] { EXPECT_EQ(Option.Translate, 2u); }},
      {{"translate=\"dos"}, 0, [] { EXPECT_EQ(Option.Translate, 2u); }},
      {{"tr=Mac"}, 0, [] { EXPECT_EQ(Option.Translate, 3u); }},
      {{"tr=unix"}, 0, [] { EXPECT_EQ(Option.Translate, 1u); }},
      {{"tr=other"}, 0, [] { EXPECT_EQ(Option.Translate, 0u); }},
      // Unix masks.
      {{"links=all", "links=none"}, 0, [] { EXPECT_EQ(Option.LinksMask, 0u); }},
      {{"links=all", "links=slink,none"}, 0, [] { EXPECT_EQ(Option.LinksMask, 0u); }},
      {{"links=s"}, 0, [] { EXPECT_EQ(Option.LinksMask, 2u); }},
      {{"links=hlink,-hlink"}, 0, [] { EXPECT_EQ(Option.LinksMask, 0u); }},
      {{"links=+slink"}, 4, nullptr},
      {{"links=h"}, 0, [] { EXPECT_EQ(Option.LinksMask, 1u); }},
      {{"links=all", "links"}, 0, [] { EXPECT_EQ(Option.LinksMask, 3u); }},
      {{"id=userid,groupid", "id=-groupid"}, 0, [] { EXPECT_EQ(Option.IdMask, 1u); }},
      {{"id=all", "id"}, 0, [] { EXPECT_EQ(Option.IdMask, 3u); }},
      {{"id=u,x"}, 4, nullptr},
      {{"times=all"}, 0, [] { EXPECT_EQ(Option.TimesMask, 7u); }},
      {{"times=access", "times=modify,-access"}, 0, [] { EXPECT_EQ(Option.TimesMask, 2u); }},
      {{"times=a"}, kExit3, nullptr},  // ACCESS and ALL
      {{"filetype=directory"}, 0, [] { EXPECT_EQ(Option.FileTypeMask, 0x1C02u); }},
      {{"filetype=-regular"}, 0, [] { EXPECT_EQ(Option.FileTypeMask, kAllTypes); }},
      {{"filetype=all,-hidden"}, 0, [] { EXPECT_EQ(Option.FileTypeMask, 0x2u); }},
      {{"filetype=none"}, 0, [] { EXPECT_EQ(Option.FileTypeMask, kAllTypes); }},
      {{"filetype"}, 0, [] { EXPECT_EQ(Option.FileTypeMask, 0x1C12u); }},
      {{"filetype=pipe,slink,hlink"}, 0, [] { EXPECT_EQ(Option.FileTypeMask, 0x12u); }},
      {{"filetype=socket"}, 4, nullptr},
      // Password.
      {{"password=Secret"},
       0,
       [] {
         EXPECT_STREQ(Option.Password, "Secret");
         EXPECT_EQ(Option.PasswordGiven, 1u);
       }},
      {{"password=x", "password"},
       0,
       [] {
         // A bare "password" drops the stored text but still records that a password was given.
         EXPECT_EQ(Option.Password, nullptr);
         EXPECT_EQ(Option.PasswordGiven, 1u);
       }},
      // Dates; the date reader owns the formats, the handler the default.
      {{"after"},
       0,
       [] {
         EXPECT_EQ(Option.DateFilter, 1u);
         // A bare "after" defaults to the end of today. The hex dump on failure makes the packed
         // fields readable.
         EXPECT_EQ(Option.AfterDate, TodayAt235958()) << std::hex << Option.AfterDate;
       }},
      {{"after="}, 0, [] { EXPECT_EQ(Option.AfterDate, TodayAt235958()) << std::hex << Option.AfterDate; }},
      {{"before"},
       0,
       [] {
         // Bit values show here: after sets 1 and before sets 2, so both together give 3 at 948.
         EXPECT_EQ(Option.DateFilter, 2u);
         EXPECT_EQ(Option.BeforeDate, TodayAt235958()) << std::hex << Option.BeforeDate;
       }},
      {{"before=01022024", "after=123199"},
       0,
       [] {
         EXPECT_EQ(Option.DateFilter, 3u);
         // 01022024 read month first gives year 2024 - 1980 = 44, month 1 and day 2, which is
         // 22528 + 32 + 2 = 22562 moved to the high half with time zero.
         EXPECT_EQ(Option.BeforeDate, ((44u << 9) + (1u << 5) + 2u) << 16);
         // The two-digit year 99 is taken as 1999, so the year field is 19: 9728 + 384 + 31 =
         // 10143.
         EXPECT_EQ(Option.AfterDate, ((19u << 9) + (12u << 5) + 31u) << 16);
       }},
      {{"before=1302xx"}, 5, [] { EXPECT_EQ(Option.DateFilter, 2u); }},
      // Locale.
      {{"locale"},
       0,
       [] {
         EXPECT_EQ(Option.LocaleGiven, 1u);
         EXPECT_EQ(Option.LocaleSource, 0u);
         // The order taken from the locale depends on the environment, so only its range is
         // checked.
         EXPECT_GE(Option.DateOrder, 2u);
         EXPECT_LE(Option.DateOrder, 4u);
       }},
      {{"locale=env"}, 0, [] { EXPECT_EQ(Option.LocaleGiven, 1u); }},
      {{"locale=x"}, 5, nullptr},
      // Specifications.
      {{longInclude},
       0,
       [&] {
         // The spec reaches both the option's string list and the archive's spec list unchanged.
         EXPECT_EQ(MultiSz(Option.IncludeList), std::vector<std::string>{longInclude.substr(8)});
         EXPECT_EQ(Specs(ZipFile->InFile.IncludeList), std::vector<std::string>{longInclude.substr(8)});
       }},
      {{"inc=*.c", "include=*.h", "include"},
       0,
       [] {
         EXPECT_EQ(MultiSz(Option.IncludeList), (std::vector<std::string>{"*.c", "*.h"}));
         EXPECT_EQ(Option.IncludeGiven, 1u);
       }},
      {{"exclude=*.o", "exc=*.a"},
       0,
       [] {
         EXPECT_EQ(MultiSz(Option.ExcludeList), (std::vector<std::string>{"*.o", "*.a"}));
         // The spec list holds the patterns in reverse order of the words, and the include count
         // stays 0.
         EXPECT_EQ(Specs(ZipFile->InFile.ExcludeList), (std::vector<std::string>{"*.a", "*.o"}));
         EXPECT_EQ(ZipFile->InFile.IncludeCount, 0u);
       }},
  };

  for (const Case& c : cases) {
    std::string label;
    // Each word is cut to 40 characters so that the 600-character include does not flood the
    // trace.
    for (const std::string& w : c.words) label += " -" + w.substr(0, 40);
    SCOPED_TRACE(label);
    // Both the options and the archive's spec lists are cleared so that no case sees what an
    // earlier one added.
    ResetOption();
    ZipFile->InFile.DelSpecList();
    unsigned result = Parse(c.words);
    EXPECT_EQ(result, c.result);
    if (c.check) c.check();
  }
}

TEST_F(OptionsTest, DefaultsAndReset) {
  // A fresh UxZipOptions shows the constructor defaults without touching the global Option.
  UxZipOptions o;
  EXPECT_EQ(o.Command, 6u);
  EXPECT_EQ(o.FileTypeMask, 0x1C12u);
  EXPECT_EQ(o.AttrMask, 0xFFFFFFFFu);
  EXPECT_EQ(o.DateOrder, 2u);
  EXPECT_EQ(o.ExtendedAttrs, 1u);
  EXPECT_EQ(o.OptionChar, '-');
  EXPECT_EQ(o.OptionChar2, '-');
  EXPECT_EQ(o.ListChar, '@');
  EXPECT_EQ(o.IncludeList, nullptr);
  EXPECT_EQ(o.Password, nullptr);
  EXPECT_TRUE(o.MatchOptionChar('-'));
  EXPECT_FALSE(o.MatchOptionChar('/'));
  char buf[8];
  // FindFormat is asked with an 8-byte buffer; a default configuration is expected to return 0.
  EXPECT_EQ(o.Config.FindFormat("IDATE", buf, sizeof buf), 0);

  // The parser fills the object it is called on; a reset releases its lists.
  EXPECT_EQ(o.SetOptions("include=a"), 0u);
  EXPECT_EQ(o.SetOptions("links=all"), 0u);
  EXPECT_EQ(o.SetOptions("password=pw"), 0u);
  EXPECT_NE(o.IncludeList, nullptr);
  // SetDefaultConfig must free the include list and password and clear LinksMask, not just leave
  // stale pointers behind.
  o.SetDefaultConfig();
  EXPECT_EQ(o.IncludeList, nullptr);
  EXPECT_EQ(o.Password, nullptr);
  EXPECT_EQ(o.LinksMask, 0u);
  EXPECT_EQ(Option.IncludeList, nullptr);  // the global one was not touched
}

// The Unix mask options upper-case the option text itself (the caller then
// reports the text as they left it); the other handlers leave it alone.
TEST_F(OptionsTest, UnixMaskOptionsUpperCaseTheirTextInPlace) {
  // Each text is copied into a writable buffer because the handlers may rewrite it in place; after
  // is the text expected once SetOptions returns.
  struct Case {
    const char* text;
    unsigned result;
    const char* after;
  } cases[] = {
      {"links=slink", 0, "LINKS=SLINK"},       {"links=Bogus", 4, "LINKS=BOGUS"},
      {"times=access,x", 4, "TIMES=ACCESS,X"}, {"id=none", 0, "ID=NONE"},
      {"filetype=bogus", 4, "filetype=bogus"}, {"password=Secret", 0, "password=Secret"},
  };
  for (const auto& c : cases) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.text);
    EXPECT_EQ(Option.SetOptions(text), c.result) << c.text;
    EXPECT_STREQ(text, c.after) << c.text;
  }
}

TEST_F(OptionsTest, HandlersAreBoundByRowName) {
  auto handler = [](const char* name) {
    // Scans the table up to the row whose name is null. A missing name records a failure and
    // yields a null handler, so the failure is reported without crashing.
    for (tagOPTIONITEM* row = Options; row->name != nullptr; ++row)
      if (std::strcmp(row->name, name) == 0) return row->handler;
    ADD_FAILURE() << name << " missing";
    return OptionHandler{};
  };
  EXPECT_EQ(handler("FILETYPE"), &Type_Opt);
  EXPECT_EQ(handler("LINKS"), &Flink_Opt);
  EXPECT_EQ(handler("ID"), &Id_Opt);
  EXPECT_EQ(handler("TIMES"), &Time_Opt);
  EXPECT_EQ(handler("LOWERCASE"), &CaseOpt);
  EXPECT_EQ(handler("-PERMISSION"), &Mode_Opt);
  EXPECT_EQ(handler("-TRANSLATE"), &TranslateOpt);
  // MASK, PRINT and VOLUME are the inert rows, so they carry no handler.
  EXPECT_EQ(handler("MASK"), nullptr);
  EXPECT_EQ(handler("PRINT"), nullptr);
  EXPECT_EQ(handler("VOLUME"), nullptr);
}

TEST_F(OptionsTest, SearchOptionsCodeReportsRowAndIndex) {
  unsigned code = 99, index = 99;
  // Matching stops at '=' or ','. A prefix such as "lin" is enough when only one row fits, and
  // index reports which row matched.
  EXPECT_EQ(SearchOptionsCode("lin=x", Options, code, &index), 0u);
  EXPECT_EQ(code, 38u);
  EXPECT_STREQ(Options[index].name, "LINKS");
  // The index pointer may be null when only the code is wanted.
  EXPECT_EQ(SearchOptionsCode("Pe,x", Options, code, nullptr), 0u);
  EXPECT_EQ(code, 48u);
  code = 99;
  // A lone "T" gives 2, as "t" does through SetOptions above. A string that matches no row gives 1
  // and leaves code at its earlier value, 99.
  EXPECT_EQ(SearchOptionsCode("T", Options, code, &index), 2u);
  EXPECT_EQ(SearchOptionsCode("?", Options, code, &index), 1u);
  EXPECT_EQ(code, 99u);
}

TEST_F(OptionsTest, SearchCodeTieBreaking) {
  unsigned code = 0;
  // A full keyword wins over an earlier row that shares only part of it.
  tagCODEITEM shared[] = {{"AB", 1}, {"ABC", 2}, {"ABD", 3}, {nullptr, 0}};
  // "abc" matches ABC in full, so the earlier shorter AB does not make the search ambiguous.
  EXPECT_EQ(SearchCode("abc", shared, code), 0u);
  EXPECT_EQ(code, 2u);
  // An exact row resets the tie count, but rows after it that go no further tie again.
  tagCODEITEM exactLast[] = {{"ABC", 1}, {"AB", 2}, {nullptr, 0}};
  EXPECT_EQ(SearchCode("ab", exactLast, code), 0u);
  EXPECT_EQ(code, 2u);
  // stderr is captured so that the ambiguity message does not clutter the test output; the
  // expected ending is status 3.
  testing::internal::CaptureStderr();
  try {
    SearchCode("ab", shared, code);
    ADD_FAILURE() << "ab is not ambiguous";
  } catch (const Exited& e) {
    EXPECT_EQ(e.status, 3);
  }
  testing::internal::GetCapturedStderr();
  // A keyword longer than every row matches nothing.
  EXPECT_EQ(SearchCode("abcd", shared, code), 1u);
  // The comma ends the keyword, so only "abd" is looked up.
  EXPECT_EQ(SearchCode("abd,more", shared, code), 0u);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(SearchCode("", shared, code), 1u);
  EXPECT_EQ(SearchCode("c", shared, code), 1u);
  EXPECT_EQ(SearchCode("x", PathOptions, code), 1u);
  // Negative codes come back as their bit pattern.
  EXPECT_EQ(SearchCode("-hlink", LinkOptions, code), 0u);
  // The code -2 is stored in an unsigned variable, so it reads back as 0xFFFFFFFE.
  EXPECT_EQ(code, 0xFFFFFFFEu);
}

TEST_F(OptionsTest, AmbiguousSubOptionShowsTheRestOfTheArgument) {
  testing::internal::CaptureStderr();
  // "h" is ambiguous among the file-type names, and the run exits with status 3.
  EXPECT_EQ(Parse({"filetype=all,h,pipe"}), kExit3);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(E3)"), std::string::npos) << err;
  // The message quotes the argument from the ambiguous sub-option to the end, commas included.
  EXPECT_NE(err.find("Ambiguous sub-option specified - h,pipe"), std::string::npos) << err;
}

TEST_F(OptionsTest, PasswordOutlivesTheArgumentText) {
  std::string arg = "password=hunter2";
  EXPECT_EQ(Option.SetOptions(arg.c_str()), 0u);
  // Overwriting the argument afterwards proves that the handler kept a copy of the password.
  arg.assign(arg.size(), 'x');
  EXPECT_STREQ(Option.Password, "hunter2");
}

TEST_F(OptionsTest, IncludeListIsReplacedBeforeTheFirstIncludeThenExtended) {
  // A preset list stands in for configuration defaults. The first include replaces it and the
  // second appends to it.
  Option.IncludeList = AddMultiSz(nullptr, "preset");
  EXPECT_EQ(Option.SetOptions("include=a"), 0u);
  EXPECT_EQ(Option.SetOptions("include=b"), 0u);
  EXPECT_EQ(MultiSz(Option.IncludeList), (std::vector<std::string>{"a", "b"}));
  Option.ExcludeList = AddMultiSz(nullptr, "preset");
  EXPECT_EQ(Option.SetOptions("exclude=c"), 0u);
  EXPECT_EQ(MultiSz(Option.ExcludeList), (std::vector<std::string>{"c"}));
}

TEST_F(OptionsTest, IncludeFromListFile) {
  // The list file mixes names and option lines. Names go to the spec list, and option lines are
  // applied as if they had been typed.
  std::string list = dir.Write("names.lst", "one.txt\n-password=abc\n-silent\ntwo.txt\n");
  std::string arg = "include=@" + list;
  EXPECT_EQ(Option.SetOptions(arg.c_str()), 0u);
  // The string list keeps the "@" word itself; the names read from the file appear only in the
  // archive's spec list, newest first.
  EXPECT_EQ(MultiSz(Option.IncludeList), std::vector<std::string>{"@" + list});
  EXPECT_EQ(Specs(ZipFile->InFile.IncludeList), (std::vector<std::string>{"two.txt", "one.txt"}));
  EXPECT_EQ(Option.Silent, 1u);
  EXPECT_STREQ(Option.Password, "abc");  // the line it was read from is gone

  std::string ex = dir.Write("ex.lst", "*.o\n");
  arg = "exclude=@" + ex;
  EXPECT_EQ(Option.SetOptions(arg.c_str()), 0u);
  EXPECT_EQ(Specs(ZipFile->InFile.ExcludeList), std::vector<std::string>{"*.o"});
}

// A list file that includes itself must end with an error, not run the stack out.
TEST_F(OptionsTest, SelfIncludingListFileStops) {
  std::string list = dir.Path("loop.lst");
  dir.Write("loop.lst", "-include=@" + list + "\n");
  std::string arg = "include=@" + list;
  testing::internal::CaptureStderr();
  // Either a handler error of 5 or an exit with status 5 is accepted; the test only requires that
  // the recursion stops.
  unsigned result = Parse({arg});
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(result == 5 || result == 1005) << result;
}

TEST_F(OptionsTest, CommandClasses) {
  struct Row {
    uint32_t command;
    bool file, modify, exists;
  };
  // Each command is paired with the answers of the three class predicates. The unnamed numbers 1,
  // 8 and 21 are checked as raw values.
  const Row rows[] = {
      {CMD_EXTRACT, true, false, true},  {CMD_TEST, true, false, true},    {CMD_HELP, false, false, false},
      {CMD_PRINT, true, false, true},    {CMD_CONSOLE, true, false, true}, {CMD_VERSION, false, false, false},
      {CMD_CONFIG, false, false, false}, {1, true, true, false},           {8, true, false, true},
      {21, false, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    Option.Command = r.command;
    EXPECT_EQ(Option.IsFileCommand(), r.file);
    EXPECT_EQ(Option.IsModifyCommand(), r.modify);
    EXPECT_EQ(Option.ZipExistsCommand(), r.exists);
  }
}

TEST_F(OptionsTest, AttrStrNamesAdmittedTypes) {
  char out[128];
  // The string lists the file types still admitted by the mask. A mask of 0 admits all six types.
  EXPECT_STREQ(Option.AttrStr(0x1C12, out), "Regular");
  EXPECT_STREQ(Option.AttrStr(0, out), "Regular, Directory, Hidden, Pipe, Symbolic Link, Hard Link");
  EXPECT_STREQ(Option.AttrStr(kAllTypes, out), "None");
  EXPECT_STREQ(Option.AttrStr(0x1C82, out), "Directory");
  ZipOptions& base = Option;
  // The call goes through a ZipOptions reference and still reaches the Unix override, whose list
  // includes the link types.
  EXPECT_STREQ(base.AttrStr(0x2, out), "Regular, Directory, Pipe, Symbolic Link, Hard Link");  // virtual
}

}  // namespace
