#include "extract/safepath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "system/sysfile.h"
#include "system/ziplib.h"

bool SafeRelativeName(const char* name) {
  if (name == nullptr || name[0] == '/') return false;
  const char* p = name;
  while (*p) {
    const char* end = std::strchr(p, '/');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

bool SafeNamesSomething(const char* name) {
  if (name == nullptr) return false;
  for (const char* p = name; *p;) {
    const char* end = std::strchr(p, '/');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n > 0 && !(n == 1 && p[0] == '.')) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

size_t SafeTrustedPrefix(const char* path, size_t len) {
  size_t n = std::strlen(path);
  if (len > n) len = n;
  while (len > 0 && path[len - 1] != '/') --len;
  return len;
}

namespace {

enum class Kind { Missing, Directory, Link, Other, Unknown };

Kind Examine(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? Kind::Missing : Kind::Unknown;
  if (S_ISLNK(st.st_mode)) return Kind::Link;
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  return Kind::Other;
}

// Calls `visit(prefix, last)` for every component of `path` that begins at or
// after `trusted`, with the path cut after that component. Empty and "."
// components are passed over.
// Stops at the first visit that returns false.
template <typename Visit>
bool WalkComponents(const char* path, size_t trusted, Visit visit) {
  char buf[_MAX_PATH];
  size_t len = std::strlen(path);
  if (len >= sizeof buf) len = sizeof buf - 1;
  std::memcpy(buf, path, len);
  buf[len] = 0;
  size_t start = trusted < len ? trusted : len;
  while (start < len) {
    size_t end = start;
    while (end < len && buf[end] != '/') ++end;
    size_t n = end - start;
    bool last = true;
    for (size_t i = end; i < len; ++i)
      if (buf[i] != '/') last = false;
    if (n > 0 && !(n == 1 && buf[start] == '.')) {
      char keep = buf[end];
      buf[end] = 0;
      bool go = visit(static_cast<const char*>(buf), last);
      buf[end] = keep;
      if (!go) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

int SafeCheckComponents(const char* path, size_t trusted, bool checkLast) {
  bool missing = false;
  bool ok = WalkComponents(path, trusted, [&](const char* prefix, bool last) {
    if (missing || (last && !checkLast)) return true;
    switch (Examine(prefix)) {
      case Kind::Missing:
        missing = true;
        return true;
      case Kind::Link:
        return false;
      default:
        return true;  // a file in the way makes the creation fail by itself
    }
  });
  return ok ? SAFE_OK : SAFE_CANT_CREATE;
}

int SafeLinkTarget(const char* baseDir, const char* target, bool dropDirs, char* out) {
  out[0] = 0;
  if (target == nullptr) return SAFE_ILLEGAL;
  char t[_MAX_PATH];
  size_t tl = std::strlen(target);
  if (tl >= sizeof t) return SAFE_CANT_CREATE;
  std::memcpy(t, target, tl + 1);
  FixSlash(t);
  if (t[0] == 0 || !SafeRelativeName(t)) return SAFE_ILLEGAL;
  const char* rel = t;
  if (dropDirs) {
    const char* slash = std::strrchr(t, '/');
    if (slash) rel = slash + 1;
  }
  if (*rel == 0 || (rel[0] == '.' && rel[1] == 0)) return SAFE_ILLEGAL;
  size_t bl = std::strlen(baseDir);
  size_t rl = std::strlen(rel);
  if (bl + rl >= _MAX_PATH) return SAFE_CANT_CREATE;
  std::memcpy(out, baseDir, bl);
  std::memcpy(out + bl, rel, rl + 1);
  // The link is made to whatever the name denotes without following a final
  // link, and its attributes are then set through the new name: a target that
  // is a link, or lies behind one, would let both reach outside.
  if (SafeCheckComponents(out, SafeTrustedPrefix(out, bl), true) != SAFE_OK) {
    out[0] = 0;
    return SAFE_ILLEGAL;
  }
  return SAFE_OK;
}
