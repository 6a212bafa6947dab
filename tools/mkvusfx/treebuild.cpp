#include "treebuild.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "archivewriter.h"
#include "pool.h"
#include "solidpool.h"
#include "system/zipformat.h"

namespace mkvusfx {
namespace {

constexpr uint16_t kPkwareUnix = zipformat::kExtraPkwareUnix;    // times, ids and a link target
constexpr uint16_t kInfoZipUnix = zipformat::kExtraInfoZipUnix;  // times and ids
constexpr uint32_t kAttrDir = 0x10;
constexpr uint32_t kAttrHardLink = 0x800;

// The Unix block the stub reads when it is the first of the local extra
// field: access and modification time, owner and group, then (0x000D only)
// a link target or device numbers.
std::string UnixBlock(uint16_t id, uint32_t time, uint32_t uid, uint32_t gid, const std::string& tail) {
  std::string b;
  zipformat::PutLE16(b, id);
  zipformat::PutLE16(b, static_cast<uint32_t>(12 + tail.size()));
  // The access time is the modification time: reading the files to build
  // the archive moves their access times, and two builds must agree.
  zipformat::PutLE32(b, time);
  zipformat::PutLE32(b, time);
  zipformat::PutLE16(b, uid);
  zipformat::PutLE16(b, gid);
  return b + tail;
}

uint32_t Time32(int64_t t) { return t < 0 ? 0 : t > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(t); }

uint32_t Id16(uint32_t id) { return id > 0xFFFF ? 0xFFFF : id; }

class Progress {
 public:
  Progress(bool on, size_t total) : on_(on), total_(total) {}
  ~Progress() {
    if (on_ && shown_) std::fputs("\r\033[K", stderr);
  }
  void Step(size_t done, uint64_t bytes) {
    if (!on_) return;
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    std::fprintf(stderr, "\rmkvusfx: %zu of %zu entries, %llu MB", done, total_,
                 static_cast<unsigned long long>(bytes >> 20));
    std::fflush(stderr);
  }

 private:
  bool on_;
  size_t total_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

// A file too large to hold in memory, compressed on its way into the archive.
void AddLarge(ArchiveWriter& out, EntryRecord& e, const Node& n, int level, int zstdLevel) {
  std::string why;
  int fd = OpenRecorded(n, why);
  if (fd < 0) throw std::runtime_error(n.source + ": " + why);
  e.size = n.size;
  try {
    out.AddStreamed(e, fd, level, zstdLevel);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
}

}  // namespace

std::string CheckCommand(const std::vector<Node>& nodes, const std::vector<std::string>& command, bool shell,
                         std::string& warning) {
  // The shell's text is the shell's business: nothing to check here.
  if (command.empty() || shell) return "";
  const std::string& word = command.front();
  if (word.find('/') == std::string::npos) {
    for (const Node& n : nodes)
      if (n.name == word) {
        warning = "--run " + word +
                  ": the command has no '/', so it is looked up along the PATH of whoever runs "
                  "the installer, not in the extraction folder; write ./" +
                  word + " to run the packed one";
        return "";
      }
    warning =
        "--run " + word + ": not in the payload; it will be looked up along the PATH of whoever runs the installer";
    return "";
  }
  if (word[0] == '/') return "";  // a program of the target machine's own, by its absolute path
  std::string name = word;
  while (name.rfind("./", 0) == 0) name.erase(0, 2);
  for (const Node& n : nodes) {
    if (n.name != name && n.name != name + "/") continue;  // a folder's name ends in '/'

    if (n.kind != NodeKind::File && n.kind != NodeKind::HardLink)
      return "--run " + word + ": " + name + " in the payload is not a regular file";
    if ((n.mode & 0111) == 0)
      return "--run " + word + ": " + name + " is not executable (chmod +x it, or give --run-shell with 'sh " + word +
             "')";
    return "";
  }
  return "--run " + word + ": " + name +
         " is not in the payload (the command runs from the extraction folder; with "
         "--prefix, put the prefix in front)";
}

uint32_t DosStamp(int64_t unixTime) {
  time_t t = static_cast<time_t>(unixTime);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return (1u << 16) | (1u << 21);  // 1980-01-01
  if (tm.tm_year > 207) return 0xFF9FBF7Du;                                                // 2107-12-31 23:59:58
  return (static_cast<uint32_t>(tm.tm_year - 80) << 25) | (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
         (static_cast<uint32_t>(tm.tm_min) << 5) | (static_cast<uint32_t>(tm.tm_sec) / 2);
}

void BuildTree(const std::string& stub, const std::vector<std::string>& paths, const TreeSettings& settings, int fd,
               TreeReport& report) {
  WalkSettings walkSettings = settings.walk;
  struct stat self;
  if (fstat(fd, &self) == 0) walkSettings.leaveOut.emplace_back(self.st_dev, self.st_ino);
  for (const std::string& earlier : settings.leaveOut) {
    struct stat st;
    if (stat(earlier.c_str(), &st) == 0) walkSettings.leaveOut.emplace_back(st.st_dev, st.st_ino);
  }
  WalkResult walk = Walk(paths, walkSettings);
  report.skipped = walk.skipped;
  std::string warning;
  const std::string refused = CheckCommand(walk.nodes, settings.command, settings.commandShell, warning);
  if (!refused.empty()) throw std::runtime_error(refused);
  if (!warning.empty()) report.warnings.push_back(warning);
  // One of the two compresses: files one by one, or in solid blocks.
  const bool solid = settings.solidBlock != 0;
  std::unique_ptr<Pool> pool;
  std::unique_ptr<SolidPool> solidPool;
  if (solid)
    solidPool = std::make_unique<SolidPool>(walk.nodes, settings.solidBlock, settings.zstdLevel, settings.threads);
  else
    pool = std::make_unique<Pool>(walk.nodes, settings.level, settings.zstdLevel, settings.threads);
  uint64_t blockStart = 0;  // the local header offset of the current block's first entry

  ArchiveWriter out(fd, 0);
  out.WriteRaw(stub);  // not an entry: the stub's bytes go in front as they are
  Progress progress(settings.progress, walk.nodes.size());
  for (size_t i = 0; i < walk.nodes.size(); ++i) {
    const Node& n = walk.nodes[i];
    Packed packed = solid ? solidPool->Take(i) : pool->Take(i);
    if (!packed.error.empty()) throw std::runtime_error(n.source + ": " + packed.error);
    int64_t time = n.mtime;
    if (settings.epoch && time > *settings.epoch) time = *settings.epoch;
    const uint32_t uid = settings.keepOwner ? Id16(n.uid) : 0;
    const uint32_t gid = settings.keepOwner ? Id16(n.gid) : 0;

    EntryRecord e;
    e.name = n.name;
    e.dosTime = DosStamp(time);
    e.externalAttr = n.mode << 16;
    std::string data;
    switch (n.kind) {
      case NodeKind::File:
        e.method = packed.method;
        e.crc = packed.crc;
        e.size = packed.size;
        data = std::move(packed.data);
        e.localExtra = UnixBlock(kInfoZipUnix, Time32(time), uid, gid, "");
        break;
      case NodeKind::Dir:
        e.externalAttr |= kAttrDir;
        e.localExtra = UnixBlock(kInfoZipUnix, Time32(time), uid, gid, "");
        break;
      case NodeKind::Symlink:
        // The target is the data too, as other unzippers expect it.
        data = n.target;
        e.size = data.size();
        e.crc = libdeflate_crc32(0, data.data(), data.size());
        e.localExtra = UnixBlock(kPkwareUnix, Time32(time), uid, gid, n.target);
        break;
      case NodeKind::HardLink:
        e.externalAttr |= kAttrHardLink;
        e.localExtra = UnixBlock(kPkwareUnix, Time32(time), uid, gid, n.target);
        break;
      case NodeKind::Fifo:
        e.localExtra = UnixBlock(kInfoZipUnix, Time32(time), uid, gid, "");
        break;
      case NodeKind::Device: {
        std::string numbers;
        zipformat::PutLE32(numbers, n.devMajor);
        zipformat::PutLE32(numbers, n.devMinor);
        e.localExtra = UnixBlock(kPkwareUnix, Time32(time), uid, gid, numbers);
        break;
      }
    }
    e.compressedSize = data.size();
    if (solid && solidPool->Place(i).count != 0) {
      // The place goes in the central record only, where readers take it:
      // repeated in every local header it would cost 21 bytes an entry.
      zipformat::SolidRecord place = solidPool->Place(i);
      if (place.index == 0) blockStart = out.Size();
      place.block = blockStart;
      e.centralExtra = zipformat::SolidBlock(place);
    }
    if (settings.seal.on) MarkForSeal(e);
    if (packed.streamed) {
      // Solid or not, a file too large to hold is an entry of its own.
      AddLarge(out, e, n, settings.level, settings.zstdLevel);
    } else {
      out.Add(e, data.data());
    }
    progress.Step(i + 1, out.Size());
  }
  if (settings.seal.on) {
    // In front of whatever the first entry's central extra holds (its place
    // in a solid block).
    const std::string seal = SealRecord(out.Entries(), settings.seal);
    out.SetCentralExtra(0, seal + out.Entries().front().centralExtra);
  }
  out.Finish();
  report.entries = static_cast<unsigned>(walk.nodes.size());
}

}  // namespace mkvusfx
