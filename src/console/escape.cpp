// A name in an archive is chosen by whoever made the archive. Written to the
// terminal raw, a name holding ESC sequences can retitle the window, clear
// the screen or move the cursor, and one holding CR or LF can start a line of
// its own that looks like the program's ("OK"). Such bytes are shown in the
// caret notation of `cat -v` instead:
//
//   0x00-0x1F  "^@" to "^_" (ESC is "^[", CR "^M", LF "^J", BEL "^G")
//   0x7F       "^?"
//   C2 80-C2 9F, the UTF-8 form of the C1 controls U+0080-U+009F,
//              "M-^@" to "M-^_" (U+009B, a one-character CSI, is "M-^[")
//
// Every other byte is shown as it is, so UTF-8 names and names in a DOS code
// page stay readable. A lone byte 0x80-0x9F is a letter in the DOS code pages
// (0x82 is "é" in code page 437) and no control to a UTF-8 terminal, so it is
// left alone; only its UTF-8 pair form, which some terminals act on, is shown
// escaped. The files on disk keep their real names: this is display only.
#include "console/escape.h"

namespace {

bool Kept(const unsigned char* p, const unsigned char* end, ShownAs kind) {
  if (kind != ShownAs::Multiline) return false;
  if (*p == '\t' || *p == '\n') return true;
  return *p == '\r' && p + 1 < end && p[1] == '\n';  // a DOS line end
}

bool IsC1Pair(const unsigned char* p, const unsigned char* end) {
  return p[0] == 0xC2 && p + 1 < end && p[1] >= 0x80 && p[1] <= 0x9F;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Bytes consumed from `p` by one escaped form, 0 when *p is shown as it is.
unsigned EscapedLength(const unsigned char* p, const unsigned char* end, ShownAs kind) {
  if (IsControl(*p)) return Kept(p, end, kind) ? 0 : 1;
  return IsC1Pair(p, end) ? 2 : 0;
}

}  // namespace

void EscapeControls(const char* text, size_t n, ShownAs kind, EscapeSink sink) {
  // Bytes shown as they are go to the sink in whole runs, straight from the
  // text: a run is never split, so the writer behind the sink sees a line
  // end of two bytes (or a pair of line feeds) in one piece.
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* end = p + n;
  const auto* run = p;
  while (p < end) {
    const unsigned k = EscapedLength(p, end, kind);
    if (k == 0) {
      ++p;
      continue;
    }
    if (p > run) sink(reinterpret_cast<const char*>(run), static_cast<unsigned>(p - run));
    const unsigned char code = (k == 2) ? static_cast<unsigned char>(p[1] - 0x80) : *p;
    char form[4];
    unsigned len = 0;
    if (k == 2) {
      form[len++] = 'M';
      form[len++] = '-';
    }
    form[len++] = '^';
    form[len++] = code == 0x7F ? '?' : static_cast<char>(code + 0x40);
    sink(form, len);
    p += k;
    run = p;
  }
  if (p > run) sink(reinterpret_cast<const char*>(run), static_cast<unsigned>(p - run));
}

std::string ShownName(const std::string& text) {
  // The sink takes no context: the text is gathered in one string. Only the
  // program's one console thread shows text.
  static std::string* shown = nullptr;
  std::string result;
  shown = &result;
  EscapeControls(text.data(), text.size(), ShownAs::Name,
                 [](const char* bytes, unsigned n) { shown->append(bytes, n); });
  shown = nullptr;
  return result;
}
