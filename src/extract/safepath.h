// Which names an extracted entry may have. Every entry name and every
// hard-link target passes through these checks before anything touches the
// disk, so that an archive can neither climb out of the output directory nor
// name the output directory itself; the output tree (extract/outtree.h) then
// reaches the name without ever going through a symbolic link.
//
// Paths are split in two: a trusted prefix the user chose (the output
// directory, or the directory part of a name typed at the rename question)
// and the part that comes from the archive. Only the second part is checked;
// the user may well keep an output directory behind a link of his own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "system/sysfile.h"

// Results, numbered as the warnings that report them.
constexpr int SAFE_OK = 0;
constexpr int SAFE_CANT_CREATE = 1;  // warning 1: the disk holds a link (or a non-directory) in the way
constexpr int SAFE_ILLEGAL = 2;      // warning 2: the name itself points outside

// True when `name` may be created below the output directory: it does not
// begin with '/' and no component of it is "..".
bool SafeRelativeName(const char* name);

// True when `name` has a component of its own, one that is neither empty nor
// ".": a name such as "./" or "././" denotes the output directory itself,
// which no entry may create or change.
bool SafeNamesSomething(const char* name);

// The length of the trusted prefix of `path` when its first `len` characters
// were chosen by the user: cut back to just after the last '/' inside them, so
// that a partial component (an output directory not ending in '/') is checked.
size_t SafeTrustedPrefix(const char* path, size_t len);

// SAFE_OK when no existing component of `path` after the first `trusted`
// characters is a symbolic link; with `checkLast` the last component is
// examined too (a directory entry, a hard-link target), otherwise it is left
// to the creation, which replaces whatever is there. A missing component ends
// the walk: everything below it will be made by us. Otherwise SAFE_CANT_CREATE.
// A look by name, which decides only what a refusal is called: what keeps
// every write inside is the output tree's walk with descriptors.
int SafeCheckComponents(const char* path, size_t trusted, bool checkLast);

// Resolves the stored target of a hard link to where this run extracts it:
// `baseDir` followed by the target (by its base name alone when `dropDirs`,
// as the entries themselves are named without the directories option). The
// result goes to `out` (_MAX_PATH bytes). SAFE_ILLEGAL for a target that is
// empty, absolute, climbs with "..", or passes through (or is) a symbolic
// link below the output directory; SAFE_CANT_CREATE when it does not fit.
int SafeLinkTarget(const char* baseDir, const char* target, bool dropDirs, char* out);
