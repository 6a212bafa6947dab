// The settings the lower layers take as parameters, made from the option
// object in one place, and the prompt answers that change options for the
// rest of the run.
#include "console/output.h"
#include "options/options.h"

namespace {

// The configured date order or separator; the store is empty unless a
// configuration filled it.
char ConfigChar(const char* key, char fallback) {
  char buf[8] = {};
  if (Option.Config.FindFormat(key, buf, sizeof buf) && buf[0] != '\0') return buf[0];
  return fallback;
}

void PrintFindNotice(const char* text, const char* name) {
  Print(text);
  PrtName(name);
  NewLine();
}

}  // namespace

MetadataPolicy RunMetadataPolicy() {
  MetadataPolicy p;
  p.IdMask = Option.IdMask;
  p.TimesMask = Option.TimesMask;
  p.PermissionGiven = Option.PermissionGiven;
  p.PermissionMode = Option.PermissionMode;
  p.ExtendedAttrs = Option.ExtendedAttrs;
  p.FileTypeMask = Option.FileTypeMask;
  p.LinksMask = Option.LinksMask;
  return p;
}

FindSettings RunFindSettings() {
  FindSettings how;
  how.Policy = RunMetadataPolicy();
  how.Notice = PrintFindNotice;
  return how;
}

DateStyle RunDateStyle(bool lookUpLocale) {
  DateStyle style;
  if (Option.LocaleGiven) {
    if (lookUpLocale) (void)sysGetSystemLocale(&Option.DateOrder);
    style.Order = Option.DateOrder == 3 ? '1' : Option.DateOrder == 4 ? '2' : '0';
  } else {
    style.Order = ConfigChar("IDATE", '0');
  }
  style.Separator = ConfigChar("SDATE", '/');
  return style;
}

void RememberPassword(const char* password) { Option.Password = password; }

void RememberOverwriteAnswer(uint32_t mode) { Option.OverwriteMode = mode; }
