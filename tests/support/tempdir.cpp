/*
 * Implements whole-file reading and writing, recursive creation and removal of directories, and
 * TempDir. TempDir makes a unique directory under TempRoot, resolves relative names against it and
 * removes the tree in its destructor. Failures to create, read or write throw std::runtime_error
 * carrying errno's text. Removal and the Is* checks report nothing and just return.
 */
#include "tempdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zt {
namespace {

// Formats from errno as it stands. Callers that close a descriptor first save errno and restore it
// before calling.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Uses lstat, so a symbolic link to a directory is listed as a plain name and not followed.
// Directories get a trailing '/' and are then descended into. A directory that cannot be opened
// adds nothing. The order is readdir's; Listing sorts it.
void ListInto(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  DIR* d = opendir((root + "/" + rel).c_str());
  if (!d) return;
  while (dirent* de = readdir(d)) {
    std::string n = de->d_name;
    if (n == "." || n == "..") continue;
    std::string r = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (lstat((root + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      out.push_back(r + "/");
      ListInto(root, r, out);
    } else {
      out.push_back(r);
    }
  }
  closedir(d);
}

}  // namespace

std::string ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open", path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      errno = e;
      Fail("cannot read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  // The open mode only applies to a new file and is masked by the umask, and O_TRUNC keeps an
  // existing file's mode. This is why fchmod follows the writes.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) Fail("cannot create", path);
  size_t done = 0;
  // Short writes are continued from the offset already done, and EINTR retries the same write.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      errno = e;
      Fail("cannot write", path);
    }
    done += static_cast<size_t>(n);
  }
  if (fchmod(fd, mode) != 0) {  // the umask must not decide a fixture's mode
    close(fd);
    Fail("cannot chmod", path);
  }
  close(fd);
}

// Creates each prefix ending at a '/' and then the whole path. For "/a/b" that is "", then "/a",
// then "/a/b". The empty prefix from a leading slash is skipped, and EEXIST is accepted.
void MakeDirs(const std::string& path, mode_t mode) {
  std::string cur;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty() && mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) Fail("cannot mkdir", cur);
    pos = next + 1;
  }
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // Uses lstat, so a link is unlinked itself and never followed into its target. A path that does
  // not exist is simply ignored.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);  // extracted directories may be read-only
    if (DIR* d = opendir(path.c_str())) {
      // The names are collected and the directory closed before anything is removed, so deleting
      // does not disturb the open readdir stream.
      std::vector<std::string> names;
      while (dirent* de = readdir(d)) {
        std::string n = de->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
      for (const auto& n : names) RemoveTree(path + "/" + n);
    }
    // Failures are ignored here, so a tree that cannot be fully removed is left partly in place
    // without an error.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// $TMPDIR when it names a folder, as for every other program; /tmp otherwise.
std::string TempRoot() {
  const char* env = std::getenv("TMPDIR");
  std::string root = env != nullptr ? env : "";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root.empty() ? "/tmp" : root;
}

TempDir::TempDir() {
  std::string tmpl = TempRoot() + "/vusfx-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in `tmpl` in place and creates the directory with mode 0700.
  if (!mkdtemp(tmpl.data())) Fail("mkdtemp", tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::Path(const std::string& rel) const { return rel.empty() ? path_ : path_ + "/" + rel; }

std::string TempDir::Write(const std::string& rel, const std::string& bytes, mode_t mode) const {
  std::string p = Path(rel);
  size_t slash = p.rfind('/');
  // Parent folders are made with MakeDirs' default mode, whatever `mode` the file gets. A path
  // whose only slash is the first character has no parent to create.
  if (slash != std::string::npos && slash > 0) MakeDirs(p.substr(0, slash));
  WriteFile(p, bytes, mode);
  return p;
}

std::string TempDir::Mkdir(const std::string& rel, mode_t mode) const {
  std::string p = Path(rel);
  MakeDirs(p, mode);
  return p;
}

std::string TempDir::Read(const std::string& rel) const { return ReadFile(Path(rel)); }

bool TempDir::Exists(const std::string& rel) const {
  struct stat st;
  return lstat(Path(rel).c_str(), &st) == 0;
}

bool TempDir::IsFile(const std::string& rel) const {
  struct stat st;
  return lstat(Path(rel).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool TempDir::IsDir(const std::string& rel) const {
  struct stat st;
  return lstat(Path(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TempDir::IsSymlink(const std::string& rel) const {
  struct stat st;
  return lstat(Path(rel).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool TempDir::IsFifo(const std::string& rel) const {
  struct stat st;
  return lstat(Path(rel).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

std::string TempDir::ReadLink(const std::string& rel) const {
  char buf[4096];
  // readlink does not add a terminating NUL, so the returned length builds the string.
  ssize_t n = readlink(Path(rel).c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

mode_t TempDir::Mode(const std::string& rel) const {
  struct stat st;
  if (lstat(Path(rel).c_str(), &st) != 0) Fail("cannot stat", Path(rel));
  // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file type
  // bits.
  return st.st_mode & 07777;
}

std::string TempDir::Listing() const { return Listing(""); }

std::string TempDir::Listing(const std::string& rel) const {
  std::vector<std::string> all;
  // Listing from `rel` as the root makes the names relative to that folder.
  ListInto(rel.empty() ? path_ : Path(rel), "", all);
  std::sort(all.begin(), all.end());
  std::string out;
  for (const auto& s : all) out += s + "\n";
  return out;
}

}  // namespace zt
