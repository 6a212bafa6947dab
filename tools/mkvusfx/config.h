// The installer settings mkvusfx writes between the stub and the archive
// (layout in archive/installerblock.h).
#pragma once

#include <string>
#include <vector>

#include "archive/installerblock.h"

namespace mkvusfx {

// Splits the --run text into the command's words the way a shell would split
// a simple command: blanks separate words, '...' keeps everything literally,
// "..." keeps everything but \" \\ \$ \` which lose their backslash, and a
// backslash outside quotes keeps the next character. No expansion of any
// kind. False, with `why`, for an unclosed quote or no word at all.
bool SplitCommand(const std::string& text, std::vector<std::string>& words, std::string& why);

struct InstallerOptions {
  std::string run;  // the --run text; empty: no command
  bool runShell = false;
  bool temp = false;
  bool keepTemp = false;
  std::string targetDir;
  std::string message;
  std::vector<std::string> options;  // default option words, each checked by vusfx's own parser
  bool optionsGiven = false;         // --options was given (even empty)
  std::string license;               // the licence text (--license FILE)
  bool needRoot = false;
  bool progress = false;
  bool Any() const {
    return !run.empty() || temp || !targetDir.empty() || !message.empty() || !options.empty() || !license.empty() ||
           needRoot || progress;
  }
};

// Splits --options text into words as SplitCommand does and checks each with
// the extractor's own option parser: a word the installer would refuse (not
// an option, ambiguous, a value it does not take, a list file) is refused
// now, with `why` saying which and how.
bool CheckOptionWords(const std::string& text, std::vector<std::string>& words, std::string& why);

// The block for `options`, or false with `why` when they do not go together.
bool InstallerBlock(const InstallerOptions& options, std::string& block, std::string& why);

}  // namespace mkvusfx
