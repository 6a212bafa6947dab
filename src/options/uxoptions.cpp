// The Unix option class: its defaults, its sub-option tables and the handlers
// for file types, links, times, owner ids, permissions, case and line ends.
#include <cstring>

#include "console/messages.h"
#include "options/optfuncs.h"
#include "options/options.h"

// A negative code is an AND mask, any other an OR mask. In FileTypeMask a set
// bit excludes the type, so "+X" clears X's bit and "-X" sets it.
tagCODEITEM FileTypeOptions[] = {
    {"HIDDEN", -3},      {"+HIDDEN", -3},    {"-HIDDEN", 2},    {"PIPE", -4097},    {"+PIPE", -4097},
    {"-PIPE", 4096},     {"SLINK", -1025},   {"+SLINK", -1025}, {"-SLINK", 1024},   {"DIRECTORY", -17},
    {"+DIRECTORY", -17}, {"-DIRECTORY", 16}, {"REGULAR", -129}, {"+REGULAR", -129}, {"-REGULAR", 128},
    {"HLINK", -2049},    {"+HLINK", -2049},  {"-HLINK", 2048},  {"ALL", -7315},     {"NONE", 7314},
    {nullptr, 0},
};

tagCODEITEM LinkOptions[] = {
    {"NONE", 0}, {"-HLINK", -2}, {"-SLINK", -3}, {"+HLINK", 1}, {"SLINK", 2}, {"HLINK", 1}, {"ALL", 3}, {nullptr, 0},
};

tagCODEITEM UnixTimeOptions[] = {
    {"NONE", 0},     {"ACCESS", 1},   {"MODIFY", 2}, {"+ACCESS", 1}, {"+MODIFY", 2},
    {"-ACCESS", -2}, {"-MODIFY", -3}, {"ALL", 7},    {nullptr, 0},
};

tagCODEITEM IdOptions[] = {
    {"NONE", 0},     {"USERID", 1},    {"GROUPID", 2}, {"+USERID", 1}, {"+GROUPID", 2},
    {"-USERID", -2}, {"-GROUPID", -3}, {"ALL", 3},     {nullptr, 0},
};

UxZipOptions::UxZipOptions() {
  PermissionMode = 0;  // not part of the reset, see the declaration
  UxZipOptions::SetDefaultConfig();
}

UxZipOptions::~UxZipOptions() = default;

void UxZipOptions::SetDefaultConfig() {
  // The shared fields, the file-type mask among them, are reset by the base;
  // only the Unix fields are added here.
  ZipOptions::SetDefaultConfig();
  LinksMask = 0;
  IdMask = 0;
  TimesMask = 0;
  PermissionGiven = 0;

  static const struct {
    const char* name;
    OptionHandler handler;
  } kBindings[] = {
      {"FILETYPE", Type_Opt},
      {"-FILETYPE", Type_Opt},
      {"LINKS", Flink_Opt},
      {"-LINKS", Flink_Opt},
      {"ID", Id_Opt},
      {"-ID", Id_Opt},
      {"LOWERCASE", CaseOpt},
      {"PERMISSION", Mode_Opt},
      {"-PERMISSION", Mode_Opt},
      {"TIMES", Time_Opt},
      {"-TIMES", Time_Opt},
      {"TRANSLATE", TranslateOpt},
      {"-TRANSLATE", TranslateOpt},
      {"ATTRIBUTES", nullptr},
      {"+ADD", nullptr},
      {"INCREMENTAL", nullptr},
      {"-INCREMENTAL", nullptr},
      {"MASK", nullptr},
      {"NAMETYPE", nullptr},
      {"-NAMETYPE", nullptr},
      {"PRINT", nullptr},
      {"SPAN", nullptr},
      {"VOLUME", nullptr},
      {"-VOLUME", nullptr},
  };
  for (tagOPTIONITEM* row = Options; row->name != nullptr; ++row) {
    for (const auto& b : kBindings) {
      if (std::strcmp(row->name, b.name) == 0) row->handler = b.handler;
    }
  }
}

char* UxZipOptions::AttrStr(unsigned mask, char* out) {
  static const struct {
    unsigned bit;
    const char* name;
  } kTypes[] = {{0x80, "Regular"}, {0x10, "Directory"},      {0x2, "Hidden"},
                {0x1000, "Pipe"},  {0x400, "Symbolic Link"}, {0x800, "Hard Link"}};
  out[0] = '\0';
  for (const auto& t : kTypes) {
    if ((mask & t.bit) != 0) continue;  // a set bit excludes the type
    if (out[0] != '\0') std::strcat(out, ", ");
    std::strcat(out, t.name);
  }
  if (out[0] == '\0') std::strcpy(out, "None");
  return out;
}

namespace {

// LINKS, TIMES and ID upper-case the option text itself, in the argument or
// list-file line it came from, so a refused option is reported as the handler
// saw it ("LINKS=BAD"). "NONE" anywhere in the option then clears the field,
// whatever else the list holds.
unsigned MaskOpt(char* text, uint32_t& field, unsigned code, tagCODEITEM* table) {
  for (char* c = text; *c != '\0'; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  if (std::strstr(text, "NONE") != nullptr) {
    field = 0;
    return 0;
  }
  return SetSubOpt(text, field, code, table);
}

UxZipOptions* Unix(ZipOptions* opt) { return dynamic_cast<UxZipOptions*>(opt); }

}  // namespace

unsigned Type_Opt(ZipOptions* opt, char* text, unsigned code, unsigned&) {
  return SetSubOpt(text, opt->FileTypeMask, code, FileTypeOptions);
}

unsigned Flink_Opt(ZipOptions* opt, char* text, unsigned code, unsigned&) {
  UxZipOptions* ux = Unix(opt);
  return ux ? MaskOpt(text, ux->LinksMask, code, LinkOptions) : ERR_UNKNOWN_OPTION;
}

unsigned Time_Opt(ZipOptions* opt, char* text, unsigned code, unsigned&) {
  UxZipOptions* ux = Unix(opt);
  return ux ? MaskOpt(text, ux->TimesMask, code, UnixTimeOptions) : ERR_UNKNOWN_OPTION;
}

unsigned Id_Opt(ZipOptions* opt, char* text, unsigned code, unsigned&) {
  UxZipOptions* ux = Unix(opt);
  return ux ? MaskOpt(text, ux->IdMask, code, IdOptions) : ERR_UNKNOWN_OPTION;
}

// Octal digits up to the first other character. Anything above 07777 is no
// permission set and becomes 0; a value without a digit leaves the mode as it
// was.
unsigned Mode_Opt(ZipOptions* opt, char* text, unsigned code, unsigned&) {
  UxZipOptions* ux = Unix(opt);
  if (ux == nullptr) return ERR_UNKNOWN_OPTION;
  const char* value = OptionValue(text);
  if (value != nullptr && *value >= '0' && *value <= '7') {
    uint32_t mode = 0;
    for (const char* p = value; *p >= '0' && *p <= '7'; ++p) {
      mode = mode * 8 + static_cast<uint32_t>(*p - '0');
      if (mode > 07777) break;  // no wrap-around back into range
    }
    ux->PermissionMode = mode > 07777 ? 0 : mode;
  }
  ux->PermissionGiven = (code == OPT_PERMISSION) ? 1 : 0;
  return 0;
}
