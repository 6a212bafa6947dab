// Text that came from an archive or from the file system (entry names, the
// archive comment, names inside messages) made safe to show on a terminal.
#pragma once
#include <cstddef>
#include <string>

// What a text may keep of the control bytes.
enum class ShownAs {
  Name,       // a name: every control byte is shown escaped
  Multiline,  // a comment-like text: tab, line feed and CR before a line feed stay
};

using EscapeSink = void (*)(const char* bytes, unsigned n);

// Passes `n` bytes of `text` to `sink` with every control byte the kind does
// not keep replaced by its visible form; see escape.cpp for the form.
void EscapeControls(const char* text, size_t n, ShownAs kind, EscapeSink sink);

// `text` as a name is shown: every control byte in its visible form.
std::string ShownName(const std::string& text);
