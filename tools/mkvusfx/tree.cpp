#include "tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

namespace mkvusfx {
namespace {

// The stub keeps link targets of at most this many bytes.
constexpr size_t kMaxLinkTarget = 1023;

std::string Join(const std::string& dir, const std::string& leaf) {
  if (dir.empty()) return leaf;
  return dir.back() == '/' ? dir + leaf : dir + "/" + leaf;
}

std::string LastPart(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Walker {
 public:
  Walker(const WalkSettings& settings, WalkResult& result) : settings_(settings), result_(result) {}

  // One path as given on the command line.
  void Root(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot examine " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      const int fd = OpenFolder(AT_FDCWD, path.c_str(), path, st);
      if (fd >= 0) Folder(fd, path, "");
    } else {
      const size_t slash = path.find_last_of('/');
      int dirFd = AT_FDCWD;
      if (slash != std::string::npos) {
        dirFd = open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) throw std::runtime_error("cannot examine " + path + ": " + std::strerror(errno));
      }
      const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
      struct stat again;
      // Examined once more from its folder's descriptor: what is recorded is
      // what that folder holds, and later reads are checked against it.
      if (fstatat(dirFd, leaf.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(st, again)) {
        if (dirFd != AT_FDCWD) close(dirFd);
        throw std::runtime_error("cannot examine " + path + ": it was replaced while the build ran");
      }
      Entry(dirFd, leaf, path, LastPart(path), again);
      if (dirFd != AT_FDCWD) close(dirFd);
    }
  }

 private:
  void Skip(const std::string& source, const std::string& why) { result_.skipped.push_back(source + ": " + why); }

  static bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
  }

  // The folder `name` in `dirFd`, opened without following a link and only
  // when it is still the folder examined as `st`; -1 (and a skipped line)
  // otherwise. A folder swapped for a link to another meanwhile is never
  // entered, so nothing outside the trees given is taken in.
  int OpenFolder(int dirFd, const char* name, const std::string& source, const struct stat& st) {
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      Skip(source, std::string("cannot read it (") + std::strerror(errno) + ")");
      return -1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !SameFile(st, opened)) {
      close(fd);
      Skip(source, "it was replaced while the build ran");
      return -1;
    }
    return fd;
  }

  // The contents of the open folder `fd` (closed here), read from `source`,
  // whose relative name is `relative` ("" for a folder given on the command
  // line). Every name is examined through the descriptor, never by a path
  // that a swapped folder could lead elsewhere.
  void Folder(int fd, const std::string& source, const std::string& relative) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      close(fd);
      Skip(source, std::string("cannot read it (") + std::strerror(errno) + ")");
      return;
    }
    std::vector<std::string> names;
    while (struct dirent* d = readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      names.emplace_back(d->d_name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& leaf : names) {
      const std::string path = Join(source, leaf);
      struct stat st;
      if (fstatat(fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Skip(path, std::string("cannot examine it (") + std::strerror(errno) + ")");
        continue;
      }
      Entry(fd, leaf, path, relative.empty() ? leaf : relative + "/" + leaf, st);
    }
    closedir(dir);
  }

  void Entry(int dirFd, const std::string& leaf, const std::string& source, const std::string& relative,
             const struct stat& st) {
    if (Excluded(settings_.excludes, relative)) return;
    for (const auto& [dev, ino] : settings_.leaveOut)
      if (st.st_ino == ino && st.st_dev == dev) return;
    Node n;
    n.source = source;
    n.name = settings_.prefix + relative;
    n.mode = st.st_mode;
    n.mtime = st.st_mtime;
    n.uid = st.st_uid;
    n.gid = st.st_gid;
    n.dev = st.st_dev;
    n.ino = st.st_ino;
    n.nlink = st.st_nlink;
    if (S_ISDIR(st.st_mode)) {
      n.kind = NodeKind::Dir;
      n.name += '/';
      const int fd = OpenFolder(dirFd, leaf.c_str(), source, st);
      if (fd < 0) return;
      result_.nodes.push_back(n);
      Folder(fd, source, relative);
      return;
    }
    if (S_ISREG(st.st_mode)) {
      // Found unreadable now, the file is left out with a word; the walk
      // never ends in a half-written file later.
      int fd = openat(dirFd, leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) {
        Skip(source, std::string("cannot read it (") + std::strerror(errno) + ")");
        return;
      }
      close(fd);
      n.kind = NodeKind::File;
      n.size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(kMaxLinkTarget + 2, '\0');
      ssize_t len = readlinkat(dirFd, leaf.c_str(), target.data(), target.size());
      if (len < 0) {
        Skip(source, std::string("cannot read the link (") + std::strerror(errno) + ")");
        return;
      }
      if (static_cast<size_t>(len) > kMaxLinkTarget) {
        Skip(source, "a symbolic link whose target is longer than 1023 bytes");
        return;
      }
      target.resize(static_cast<size_t>(len));
      n.kind = NodeKind::Symlink;
      n.target = target;
    } else if (S_ISFIFO(st.st_mode)) {
      n.kind = NodeKind::Fifo;
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      if (!settings_.devices) {
        Skip(source, "a device file (give --devices to record it)");
        return;
      }
      n.kind = NodeKind::Device;
      n.devMajor = major(st.st_rdev);
      n.devMinor = minor(st.st_rdev);
    } else if (S_ISSOCK(st.st_mode)) {
      Skip(source, "a socket");
      return;
    } else {
      Skip(source, "not a file, folder, link or pipe");
      return;
    }
    result_.nodes.push_back(n);
  }

  const WalkSettings& settings_;
  WalkResult& result_;
};

// Later names of a file with several links become links to its first name,
// in archive order, so the extractor has made the file before it links to it.
void MarkHardLinks(std::vector<Node>& nodes) {
  std::map<std::pair<dev_t, ino_t>, const Node*> first;
  for (Node& n : nodes) {
    if (n.kind != NodeKind::File || n.nlink < 2) continue;
    auto [it, isNew] = first.emplace(std::make_pair(n.dev, n.ino), &n);
    if (isNew || it->second->name.size() > kMaxLinkTarget) continue;
    n.kind = NodeKind::HardLink;
    n.target = it->second->name;
    n.size = 0;
  }
}

}  // namespace

int OpenRecorded(const Node& n, std::string& why) {
  const int fd = open(n.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    why = std::string("cannot read it (") + std::strerror(errno) + ")";
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != n.dev || st.st_ino != n.ino) {
    close(fd);
    why = "it was replaced while the build ran";
    return -1;
  }
  // Blocking reads from here on: O_NONBLOCK only kept the open itself from
  // waiting (on a lock or a pipe put in place).
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool Excluded(const std::vector<std::string>& patterns, const std::string& relative) {
  const std::string last = LastPart(relative);
  for (const std::string& p : patterns) {
    if (fnmatch(p.c_str(), relative.c_str(), 0) == 0 || fnmatch(p.c_str(), last.c_str(), 0) == 0) return true;
  }
  return false;
}

WalkResult Walk(const std::vector<std::string>& paths, const WalkSettings& settings) {
  WalkResult result;
  Walker walker(settings, result);
  for (const std::string& path : paths) walker.Root(path);
  std::sort(result.nodes.begin(), result.nodes.end(), [](const Node& a, const Node& b) { return a.name < b.name; });
  for (size_t i = 1; i < result.nodes.size(); ++i) {
    if (result.nodes[i].name == result.nodes[i - 1].name)
      throw std::runtime_error("two paths give the name " + result.nodes[i].name + ": " + result.nodes[i - 1].source +
                               " and " + result.nodes[i].source);
  }
  MarkHardLinks(result.nodes);
  return result;
}

}  // namespace mkvusfx
