// Temporary directories and whole-file helpers for tests.
#pragma once

#include <sys/types.h>

#include <string>

namespace zt {

// A fresh directory under $TMPDIR (else /tmp), removed with everything below it when the
// object dies (permissions are widened first so read-only extractions go too).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Absolute path of `rel` inside the directory ("" gives the directory).
  std::string operator/(const std::string& rel) const { return Path(rel); }
  std::string Path(const std::string& rel) const;

  // Writes a file (creating parent directories) and returns its absolute path.
  std::string Write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const;
  std::string Mkdir(const std::string& rel, mode_t mode = 0755) const;  // with parents
  std::string Read(const std::string& rel) const;                       // throws when unreadable
  bool Exists(const std::string& rel) const;                            // lstat succeeds (dangling links count)
  bool IsFile(const std::string& rel) const;
  bool IsDir(const std::string& rel) const;
  bool IsSymlink(const std::string& rel) const;
  bool IsFifo(const std::string& rel) const;
  std::string ReadLink(const std::string& rel) const;  // "" when not a link
  mode_t Mode(const std::string& rel) const;           // permission bits incl. setid/sticky; throws when missing
  // Every path below the directory, relative, sorted ("a/", "a/b" - directories end in '/').
  std::string Listing() const;
  // The same for the folder `rel` inside, its names relative to it.
  std::string Listing(const std::string& rel) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);  // throws std::runtime_error when unreadable
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
void RemoveTree(const std::string& path);  // no error when missing
void MakeDirs(const std::string& path, mode_t mode = 0755);
std::string TempRoot();  // where temporary directories are made: $TMPDIR, else /tmp

}  // namespace zt
