// Per-entry extraction: turns one central-directory entry into a file, a
// verdict or console output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "archive/records.h"
#include "extract/crc.h"
#include "extract/inflate.h"
#include "extract/outtree.h"
#include "extract/safepath.h"
#include "system/sysfile.h"

class VuZipFile;
class VuStream;
struct tExtdAttr;

class ZipExtract : public CRC, public InflateIO {
 public:
  ZipExtract(VuZipFile* archive, const char* baseDir);
  ~ZipExtract() override;
  ZipExtract(const ZipExtract&) = delete;
  ZipExtract& operator=(const ZipExtract&) = delete;

  uint32_t File(const central_fib* pCnt);
  uint32_t OpenFile(const central_fib* pCnt, tExtdAttr* ext);
  uint32_t Read(void* buf, uint32_t len) override;
  uint32_t Write(const void* buf, uint32_t len) override;
  uint32_t Unstore();
  uint32_t ReadFromZip(void* buf, uint32_t len);
  uint32_t ReadFromStream(void* buf, uint32_t len);

  uint32_t FilesDone = 0;
  const central_fib* pCnt = nullptr;
  VuStream* pStreamOut = nullptr;
  VuStream* pStreamIn = nullptr;

  // Per-run extraction state.
  VuZipFile* Zip;
  char BaseDir[_MAX_PATH] = {};
  char NameBuf[_MAX_PATH] = {};
  char PathBuf[_MAX_PATH] = {};
  char* OutName = nullptr;
  char MsgBuf[_MAX_PATH + 64] = {};
  bool IsDirEntry = false;
  bool Decrypting = false;
  bool AbortRequested = false;
  // 64-bit: members of ZIP64 archives pass 4 GiB.
  uint64_t CmpRemaining = 0;
  uint64_t OutExpected = 0;
  uint64_t OutCount = 0;
  ZipCipher Cipher;
  uint8_t* TranslateBuf = nullptr;  // 2 x the largest block, made on first use
  uint32_t TranslateSize = 0;
  // Characters at the front of PathBuf the user chose (the output directory,
  // or the directory of a typed new name); the rest came from the archive
  // and is checked for links before anything is made there.
  size_t SafeBaseLen = 0;
  // The output directory and the directories below it, held open: every
  // entry is created, changed and removed through it. Forgotten while the
  // user is asked anything, so that the answer meets the tree as it is then.
  OutputTree Tree;
  // Where the current entry was created: its directory (held by Tree) and
  // its name there. -1 while nothing was created.
  int OutDirFd = -1;
  char OutLeaf[_MAX_PATH] = {};
  // A hard link's target as resolved inside the output directory; empty when
  // the entry is no hard link. LinkTargetFd holds it open while the link is
  // made.
  char LinkTargetBuf[_MAX_PATH] = {};
  int LinkTargetFd = -1;
  // Every regular file and named pipe this run created (device, inode): the
  // only things a hard-link entry may give another name. Sorted up to
  // CreatedSorted.
  std::vector<std::pair<uint64_t, uint64_t>> Created;
  size_t CreatedSorted = 0;
  // Directories whose archived mode would keep their owner from making the
  // entries that follow inside them: they stay writable and searchable for
  // the owner until the archive is done, then get the mode they came with.
  struct DeferredDir {
    std::string Path;  // without a final '/'
    size_t Trusted;    // characters of Path the user chose
    uint32_t Attributes;
  };
  std::vector<DeferredDir> DeferredDirs;

 private:
  void DropStreams();
  void CreateOutput(uint32_t attributes, tExtdAttr* ext);
  int OpenLinkTarget();
  bool MadeThisRun(uint64_t device, uint64_t inode);
  void RemovePartial(uint64_t device, uint64_t inode);
  void ApplyDirAttributes(const char* path, size_t trusted, uint32_t attributes);
  int AskExisting();
  bool WriteOut(const void* buf, uint32_t len);
  void NeedTranslateBuf();
  void SetDirAttributes(const char* path, size_t trusted, uint32_t attributes);
  void FinishDeferredDirs();
};

extern char PasswordBuf[100];
