#include "console/settings.h"

#include "console/output.h"

namespace {

ConsoleSettings Bound;
// Open ContentShown scopes; only the main thread prints.
int ShownDepth = 0;

}  // namespace

void BindConsoleSettings(const ConsoleSettings& settings) { Bound = settings; }

bool ConsoleSilent() { return ShownDepth == 0 && Bound.Silent != nullptr && *Bound.Silent != 0; }

uint32_t ConsolePageLines() { return Bound.PageLines != nullptr ? *Bound.PageLines : 0; }

bool ConsolePauseOnWarning() { return Bound.PauseOnWarning != nullptr && *Bound.PauseOnWarning != 0; }

void ConsoleStopPausing() {
  if (Bound.PauseOnWarning != nullptr) *Bound.PauseOnWarning = 0;
}

ContentShown::ContentShown() { ++ShownDepth; }

ContentShown::~ContentShown() {
  const bool silentAfter = ShownDepth == 1 && Bound.Silent != nullptr && *Bound.Silent != 0;
  // What is still in the line buffer would otherwise be dropped once silent again.
  if (silentAfter) Flush();
  --ShownDepth;
}
