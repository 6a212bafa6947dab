// Turning mkvusfx's installer options into the installer block.
#include "config.h"

#include <stdexcept>

#include "options/options.h"

namespace mkvusfx {

// Scans once, character by character, building `word`. Whether a word ends is decided by `inWord`,
// not by a non-empty `word`, so a quoted empty string still counts: a '' b gives three words, the
// middle one empty. Only space, tab and newline separate words.
bool SplitCommand(const std::string& text, std::vector<std::string>& words, std::string& why) {
  words.clear();
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      // A single quote runs to the next single quote with no escapes at all. The loop's ++i then
      // steps past the closing quote, so 'a b'c gives the one word a bc.
      const size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) {
        why = "--run: a ' is not closed";
        return false;
      }
      word.append(text, i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        // Inside double quotes the backslash is skipped only when one of the four characters in
        // that string follows it. Before any other character both are kept, so a backslash
        // followed by n stays as two characters.
        if (text[j] == '\\' && j + 1 < text.size() && std::string("\"\\$`").find(text[j + 1]) != std::string::npos) ++j;
        word.push_back(text[j]);
      }
      // Reaching the end of the text means no closing double quote was found.
      if (j >= text.size()) {
        why = "--run: a \" is not closed";
        return false;
      }
      i = j;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) {
        why = "--run: the text ends with a backslash";
        return false;
      }
      word.push_back(text[++i]);
    } else {
      word.push_back(c);
    }
  }
  if (inWord) words.push_back(word);
  if (words.empty()) {
    why = "--run needs a command";
    return false;
  }
  return true;
}

bool CheckOptionWords(const std::string& text, std::vector<std::string>& words, std::string& why) {
  words.clear();
  // Text of blanks alone gives no words and succeeds, which is how --options '' clears the
  // defaults; SplitCommand would refuse it as having no command.
  if (text.find_first_not_of(" \t\n") == std::string::npos) return true;
  if (!SplitCommand(text, words, why)) {
    why = "--options: " + why;
    return false;
  }
  for (const std::string& w : words) {
    // A lone - or a word without the leading dash is refused before the parser sees it; the parser
    // is given each word without its dash.
    if (w.size() < 2 || w[0] != '-') {
      why = "--options: " + w + " is not an option word (each starts with -, as -directories does)";
      return false;
    }
    if (w.find('@') != std::string::npos) {
      why = "--options: " + w + " names a list file, which the installer's user would not have";
      return false;
    }
    // The extractor's own parser: what it refuses here, it would refuse when
    // the installer runs. Its settings go back to their defaults afterwards
    // (the builder itself never reads them).
    const unsigned result = Option.SetOptions(w.c_str() + 1);
    Option.SetDefaultConfig();
    if (result == 2) {
      why = "--options: " + w + " is ambiguous: it begins more than one option word; write more of it";
      return false;
    }
    if (result != 0) {
      why = "--options: " + w + (result == 5 ? " has a value its option does not take" : " is not an option of vusfx") +
            " (see man vusfx)";
      return false;
    }
  }
  return true;
}

bool InstallerBlock(const InstallerOptions& options, std::string& block, std::string& why) {
  if (options.runShell && options.run.empty()) {
    why = "--run-shell needs --run";
    return false;
  }
  if (options.keepTemp && !options.temp) {
    why = "--keep-temp needs --temp";
    return false;
  }
  if (options.temp && !options.targetDir.empty()) {
    why = "give --temp or --target-dir, not both";
    return false;
  }
  installer::Config config;
  config.shell = options.runShell;
  config.temp = options.temp;
  config.keepTemp = options.keepTemp;
  config.targetDir = options.targetDir;
  config.message = options.message;
  config.options = options.options;
  config.license = options.license;
  config.needRoot = options.needRoot;
  config.progress = options.progress;
  // With --run-shell the whole text becomes one word, unsplit, for /bin/sh -c. Without --run the
  // command stays empty.
  if (options.runShell) {
    config.command = {options.run};
  } else if (!options.run.empty() && !SplitCommand(options.run, config.command, why)) {
    return false;
  }
  for (const std::string& w : config.command) {
    if (w.find('\0') != std::string::npos) {
      why = "--run: a command cannot hold a zero byte";
      return false;
    }
  }
  try {
    // Encode reports a field too long for the block with std::length_error; its text becomes `why`
    // instead of leaving as an exception.
    block = installer::Encode(config);
  } catch (const std::length_error& e) {
    why = e.what();
    return false;
  }
  return true;
}

}  // namespace mkvusfx
