// mkvusfx --info FILE: what a self-extracting file holds and will do, read
// without running any of it.
#pragma once

#include <string>

namespace mkvusfx {

// Prints the report on standard output; returns the exit status (1, with a
// line on standard error, when FILE cannot be read as a self-extracting file
// or an archive).
int ShowInfo(const std::string& file);

}  // namespace mkvusfx
