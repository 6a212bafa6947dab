// Whether a missing prerequisite fails a test instead of skipping it.
//
// An outside CI system announces itself with CI; the project's own CI script
// (.ci/run) installs every tool the tests use and says so with
// VUSFX_REQUIRE_TOOLS, so that a failed install cannot turn tests into silent
// skips. Files from beside the checkout (the peer corpus) are only required
// under an outside CI: the project's script may run in a checkout that has
// none beside it.
#pragma once
#include <cstdlib>
#include <string>

namespace zt {

inline bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && std::string(v) != "0" && std::string(v) != "false";
}

inline bool InCi() { return EnvSet("CI"); }

inline bool ToolsRequired() { return InCi() || EnvSet("VUSFX_REQUIRE_TOOLS"); }

}  // namespace zt
