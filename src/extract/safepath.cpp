#include "extract/safepath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "archive/ziplib.h"
#include "system/sysfile.h"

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

// Calls `visit(prefix, last, start, end)` for every component of `path` that
// begins at or after `trusted`, with the path cut after that component (the
// component is prefix[start, end)). Empty and "." components are passed over.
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
      bool go = visit(static_cast<const char*>(buf), last, start, end);
      buf[end] = keep;
      if (!go) return false;
    }
    start = end + 1;
  }
  return true;
}

// The walk's use of a SafeDirCache: answers for the components the cache
// knows, and the run of directories found from the first component on, which
// replaces the record when the walk is done.
class CachedWalk {
 public:
  CachedWalk(SafeDirCache* cache, const char* path, size_t trusted) : cache_(cache), trusted_(trusted) {
    if (cache_ == nullptr) return;
    if (cache_->Len != 0 && cache_->Links != sysLinksMade()) cache_->Clear();
    size_t n = 0;
    while (n < cache_->Len && path[n] == cache_->Path[n]) ++n;
    shared_ = n;
  }

  // Examine(prefix) for the component prefix[start, end), from the cache
  // where it knows the answer.
  Kind Look(const char* prefix, size_t start, size_t end) {
    if (cache_ != nullptr && cache_->Len != 0 && start >= cache_->From && end <= shared_ &&
        (end == cache_->Len || cache_->Path[end] == '/'))
      return Kind::Directory;
    return Examine(prefix);
  }

  // What a component turned out to be (after any creation).
  void Saw(Kind k, size_t end) {
    if (broken_) return;
    if (k == Kind::Directory)
      dirsEnd_ = end;
    else
      broken_ = true;
  }

  void Record(const char* path) {
    if (cache_ == nullptr || dirsEnd_ == 0 || dirsEnd_ >= sizeof cache_->Path) return;
    std::memcpy(cache_->Path, path, dirsEnd_);
    cache_->Path[dirsEnd_] = 0;
    cache_->Len = dirsEnd_;
    cache_->From = trusted_;
    cache_->Links = sysLinksMade();
  }

 private:
  SafeDirCache* cache_;
  size_t trusted_;
  size_t shared_ = 0;
  size_t dirsEnd_ = 0;
  bool broken_ = false;
};

}  // namespace

int SafeCheckComponents(const char* path, size_t trusted, bool checkLast, SafeDirCache* cache) {
  bool missing = false;
  CachedWalk walk(cache, path, trusted);
  bool ok = WalkComponents(path, trusted, [&](const char* prefix, bool last, size_t start, size_t end) {
    if (missing || (last && !checkLast)) return true;
    Kind k = walk.Look(prefix, start, end);
    walk.Saw(k, end);
    switch (k) {
      case Kind::Missing:
        missing = true;
        return true;
      case Kind::Link:
        return false;
      default:
        return true;  // a file in the way makes the creation fail by itself
    }
  });
  if (ok) walk.Record(path);
  return ok ? SAFE_OK : SAFE_CANT_CREATE;
}

int SafeMakeDirs(const char* path, size_t trusted, bool whole, SafeDirCache* cache) {
  char buf[_MAX_PATH];
  size_t len = std::strlen(path);
  if (len >= sizeof buf) len = sizeof buf - 1;
  std::memcpy(buf, path, len);
  buf[len] = 0;
  if (!whole) {
    // Only the directories in front of the last component are wanted.
    while (len > 0 && buf[len - 1] != '/') --len;
    buf[len] = 0;
  }
  // The user's own part: made as asked, whatever it goes through.
  size_t t = trusted < len ? trusted : len;
  for (size_t i = 1; i < t; ++i) {
    if (buf[i] != '/') continue;
    buf[i] = 0;
    sysCreateDirectory(buf);
    buf[i] = '/';
  }
  CachedWalk walk(cache, buf, t);
  bool ok = WalkComponents(buf, t, [&](const char* prefix, bool, size_t start, size_t end) {
    Kind k = walk.Look(prefix, start, end);
    if (k == Kind::Missing) {
      sysCreateDirectory(prefix);
      k = Examine(prefix);
    }
    walk.Saw(k, end);
    return k == Kind::Directory;
  });
  if (ok) walk.Record(buf);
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
