// Per-entry extraction: turns one central-directory entry into a file, a
// verdict or console output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "extract/crc.h"
#include "extract/entrysource.h"
#include "extract/inflate.h"
#include "extract/outtree.h"
#include "extract/safepath.h"
#include "extract/soliddecode.h"
#include "extract/zstddecode.h"
#include "system/processfacts.h"
#include "system/records.h"
#include "system/sysfile.h"
#include "system/sysfind.h"

class VuStream;
class DecodeAhead;
struct EntryPlan;
struct tExtdAttr;

class ZipExtract : public CRC, public InflateIO {
 public:
  ZipExtract(EntrySource* archive, const char* baseDir);
  ~ZipExtract() override;
  ZipExtract(const ZipExtract&) = delete;
  ZipExtract& operator=(const ZipExtract&) = delete;

  uint32_t File(const central_fib* pCnt);
  uint32_t OpenFile(const central_fib* pCnt, tExtdAttr* ext);
  uint32_t Read(void* buf, uint32_t len) override;
  uint32_t Write(const void* buf, uint32_t len) override;
  uint32_t Unstore();
  uint32_t ReadFromZip(void* buf, uint32_t len);
  // Kept because the design calls for it: compressed data from a stream
  // instead of the archive. Nothing sets pStreamIn in this program.
  uint32_t ReadFromStream(void* buf, uint32_t len);
  // Makes the output step ready for an entry of `expected` bytes: the sums
  // and the count start afresh.
  void BeginOutput(const central_fib* p, uint64_t expected);

  // Helpers that decode planned entries ahead; null (the default): every
  // entry is decoded here.
  void DecodeWith(DecodeAhead* ahead) { Ahead = ahead; }

  // Entries extracted, tested or shown whole so far.
  uint32_t FilesExtracted() const { return FilesDone; }
  // For tests of the output step: bytes taken so far, and the translation
  // buffer (null until a text entry is translated).
  uint64_t OutputCount() const { return OutCount; }
  const uint8_t* TranslationBuffer() const { return TranslateBuf; }

 private:
  // The steps of File, in order.
  void BeginEntry(const central_fib* p);
  bool NeedsNewerVersion(const central_fib* p);
  bool StartReading(const central_fib* p);
  void PrintProgress(const central_fib* p);
  bool Decode(const central_fib* p);
  // A solid entry, decoded here: 0, or the warning.
  unsigned DecodeSolid(const central_fib* p);
  // The entry as a helper decoded it: 1 decoded, 0 a warning ended it, -1
  // the helper's work does not fit this entry (nothing was taken: decode here).
  int TakeDecoded(const central_fib* p, const EntryPlan& plan);
  bool PlanFits(const central_fib* p, const EntryPlan& plan) const;
  bool TranslatingStored() const;
  void FinishOutput(const central_fib* p, tExtdAttr* ext);
  void ReportVerdict(const central_fib* p);

  // The user's answer to an overwrite question.
  enum class Answer { Yes, No, All, Never, Rename, Abort, None };

  // The steps of OpenFile: where the entry goes, whether what is there may
  // be replaced (asking the user), and the creation itself.
  bool PlaceOutput(const central_fib* p);
  Answer AskOverwrite(bool directory);
  uint32_t OpenDirectory(const central_fib* p, tExtdAttr* ext, bool reached, int dirFd, const char* leaf);
  bool MayReuseDirectory();
  bool MayCreateFile(bool reached, int dirFd, const char* leaf);
  bool TakeNewName();
  uint32_t CreateFileEntry(uint32_t attr, tExtdAttr* ext);

  void DropStreams();
  void CreateOutput(uint32_t attributes, tExtdAttr* ext);
  int OpenLinkTarget();
  void RemovePartial(uint64_t device, uint64_t inode);
  void ApplyDirAttributes(const char* path, size_t trusted, uint32_t attributes);
  bool WriteOut(const void* buf, uint32_t len);
  void NeedTranslateBuf();
  void SetDirAttributes(const char* path, size_t trusted, uint32_t attributes);
  void FinishDeferredDirs();

  uint32_t FilesDone = 0;
  DecodeAhead* Ahead = nullptr;
  const central_fib* pCnt = nullptr;
  VuStream* pStreamOut = nullptr;
  VuStream* pStreamIn = nullptr;

  // Per-run extraction state.
  EntrySource* Zip;
  // zstd entries' decoder, kept for the run: its buffers are allocated once.
  ZstdContext Zstd;
  // Solid entries' decoder: it stays on its block from one entry to the next.
  SolidDecoder Solid;
  // How files are described and their metadata restored: the run's settings,
  // taken once.
  FindSettings How;
  char BaseDir[_MAX_PATH] = {};
  char NameBuf[_MAX_PATH] = {};
  char PathBuf[_MAX_PATH] = {};
  char* OutName = nullptr;
  char MsgBuf[_MAX_PATH + 64] = {};
  bool IsDirEntry = false;
  bool DirectoryNotMade = false;  // a directory entry found a file in its place
  bool Decrypting = false;
  bool AbortRequested = false;
  // 64-bit: members of ZIP64 archives pass 4 GiB.
  uint64_t CmpRemaining = 0;
  uint64_t OutExpected = 0;
  uint64_t OutCount = 0;
  // The blocks being written came from a helper that took their CRC as it
  // decoded them; Write leaves the sum alone.
  bool SumTaken = false;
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
  // The creation mask and the effective ids, read once for the archive:
  // nothing in a run changes them.
  ProcessSnapshot Snapshot;
  // Where the current entry was created: its directory (held by Tree) and
  // its name there. -1 while nothing was created.
  int OutDirFd = -1;
  char OutLeaf[_MAX_PATH] = {};
  // A hard link's target as resolved inside the output directory; empty when
  // the entry is no hard link. LinkTargetFd holds it open while the link is
  // made.
  char LinkTargetBuf[_MAX_PATH] = {};
  int LinkTargetFd = -1;
  // Directories whose archived mode would keep their owner from making the
  // entries that follow inside them: they stay writable and searchable for
  // the owner until the archive is done, then get the mode they came with.
  struct DeferredDir {
    std::string Path;  // without a final '/'
    size_t Trusted;    // characters of Path the user chose
    uint32_t Attributes;
    bool Live;  // false once a later entry gave the directory a mode that needs no deferring
  };
  std::vector<DeferredDir> DeferredDirs;
  // Where each live directory is in DeferredDirs, by a hash of its path: an
  // archive of many read-only directories asks about each one as it comes,
  // and a search through the list made that quadratic. Open addressing in
  // one array of positions (+1; 0 is a free slot), never more than half full.
  std::vector<uint32_t> DeferredSlots;
  // The slot of `path` in DeferredSlots: the one holding it, or the free one
  // where it would go.
  size_t DeferredSlot(const std::string& path) const;
};

extern char PasswordBuf[100];

// Called after warning 1 ("can't create") for a file or folder the system
// refused, with the system's reason (errno): an installer adds it on a line
// of its own. Null: none.
using CantCreateHook = void (*)(int reason);
void SetCantCreateHook(CantCreateHook hook);
