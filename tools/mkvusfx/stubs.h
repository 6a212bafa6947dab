// Choosing the stub: the static extractor built for one machine kind, found
// beside mkvusfx in a build tree (stubs/<arch>/vusfx) or where cmake --install
// puts it (../lib/vusfx/stubs/<arch>/vusfx from the directory of mkvusfx).
#pragma once

#include <string>
#include <vector>

namespace mkvusfx {

// The machine kinds stubs can be built for, in the order --list-targets shows.
const std::vector<std::string>& KnownTargets();

// The machine kind mkvusfx itself was compiled for; the default target.
std::string HostTarget();

// The Debian package whose cross compiler builds the stub for `arch`.
std::string CompilerPackage(const std::string& arch);

// The places a stub for `arch` is looked for, in order, for a mkvusfx that
// lives in `selfDir`.
std::vector<std::string> StubPlaces(const std::string& selfDir, const std::string& arch);

// The first existing stub for `arch`, or "" when there is none.
std::string FindStub(const std::string& selfDir, const std::string& arch);

// Why there is no stub for `arch`, naming what to install.
std::string MissingStub(const std::string& arch);

// The text of --list-targets: one line per known machine kind, with the stub
// found for it or what to install.
std::string ListTargets(const std::string& selfDir);

}  // namespace mkvusfx
