// Where an extracted entry may be created. Every output path, every directory
// made for it and every hard-link target passes through these checks before
// anything touches the disk, so that an archive can neither climb out of the
// output directory nor write through a symbolic link it (or anybody) left
// below it.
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

// The length of the trusted prefix of `path` when its first `len` characters
// were chosen by the user: cut back to just after the last '/' inside them, so
// that a partial component (an output directory not ending in '/') is checked.
size_t SafeTrustedPrefix(const char* path, size_t len);

// What one extraction run has already seen of the output tree: the last path
// whose components past `From` were each examined (lstat) and found to be a
// real directory. Entries of an archive mostly share their directories, so
// the next entry's walk only examines the components it does not share.
// A real directory cannot become a link through anything this program does
// (it removes or replaces only what is not a directory), and the record is
// forgotten whenever the program makes a link all the same, or leaves the
// tree to somebody else while it waits for an answer; the owner clears it
// then with Clear().
struct SafeDirCache {
  void Clear() { Len = 0; }
  char Path[_MAX_PATH] = {};
  size_t Len = 0;   // 0: nothing known
  size_t From = 0;  // components starting before this were not examined
  uint32_t Links = 0;  // sysLinksMade() when recorded
};

// SAFE_OK when no existing component of `path` after the first `trusted`
// characters is a symbolic link; with `checkLast` the last component is
// examined too (a directory entry, a hard-link target), otherwise it is left
// to the creation, which replaces whatever is there. A missing component ends
// the walk: everything below it will be made by us. Otherwise SAFE_CANT_CREATE.
// With `cache`, directories recorded there are not examined again, and the
// directories this walk finds are recorded.
int SafeCheckComponents(const char* path, size_t trusted, bool checkLast, SafeDirCache* cache = nullptr);

// Makes every directory of `path`: each prefix ending at a '/' and, with
// `whole`, the whole path. Prefixes inside the trusted part are made as asked
// (failures ignored); below it a component that exists must be a real
// directory, never a link. SAFE_OK when every directory wanted now exists as
// a real directory, else SAFE_CANT_CREATE (nothing is made past the fault).
// `cache` as for SafeCheckComponents.
int SafeMakeDirs(const char* path, size_t trusted, bool whole, SafeDirCache* cache = nullptr);

// Resolves the stored target of a hard link to where this run extracts it:
// `baseDir` followed by the target (by its base name alone when `dropDirs`,
// as the entries themselves are named without the directories option). The
// result goes to `out` (_MAX_PATH bytes). SAFE_ILLEGAL for a target that is
// empty, absolute, climbs with "..", or passes through (or is) a symbolic
// link below the output directory; SAFE_CANT_CREATE when it does not fit.
int SafeLinkTarget(const char* baseDir, const char* target, bool dropDirs, char* out);
