// The option values the console obeys: silence, the page length and the pause
// after warnings. The option object owns them and binds them here once, when
// it is built (options.cpp), so the console reads the very values the option
// handlers write without knowing the option object. Unbound, they read as 0.
#pragma once
#include <cstdint>

struct ConsoleSettings {
  const uint32_t* Silent = nullptr;
  const uint32_t* PageLines = nullptr;
  uint32_t* PauseOnWarning = nullptr;  // a pause answered with C ends the pauses
};
void BindConsoleSettings(const ConsoleSettings& settings);

// Silent, unless a ContentShown scope is open. Safe in a signal handler.
bool ConsoleSilent();
uint32_t ConsolePageLines();
bool ConsolePauseOnWarning();
void ConsoleStopPausing();

// While one lives, the console writes even when the run is silent: the content
// -console shows is what the user asked to see. When it ends in a silent run,
// what it left in the line buffer is written out, so that nothing of the
// content waits for a later, silent flush.
class ContentShown {
 public:
  ContentShown();
  ~ContentShown();
  ContentShown(const ContentShown&) = delete;
  ContentShown& operator=(const ContentShown&) = delete;
};
