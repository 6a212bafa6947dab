#include "extract/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "console/input.h"
#include "console/messages.h"
#include "console/output.h"
#include "console/settings.h"
#include "console/sysconsole.h"
#include "extract/decodeahead.h"
#include "extract/entrydecoder.h"
#include "extract/safepath.h"
#include "extract/solidcatchup.h"
#include "extract/storedcopy.h"
#include "extract/stream.h"
#include "extract/zstddecode.h"
#include "options/options.h"
#include "system/fileproof.h"
#include "system/sysfind.h"
#include "system/unixattr.h"
#include "system/ziplib.h"

constexpr const char* kSourceName = "extract.cpp";  // the file named in assertion reports

char PasswordBuf[100];

namespace {
CantCreateHook cantCreate = nullptr;
}

void SetCantCreateHook(CantCreateHook hook) { cantCreate = hook; }

// The path checks answer with the number of the warning that reports them.
static_assert(SAFE_CANT_CREATE == WARN_CANT_CREATE && SAFE_ILLEGAL == WARN_ILLEGAL_PATH);

namespace {

// Largest block handed to the line translation at once; its output needs
// twice as much room.
constexpr uint32_t TRANSLATE_BLOCK = 65536;

// dst (_MAX_PATH bytes) = a followed by b, cut to _MAX_PATH - 1 characters.
void JoinCut(char* dst, const char* a, const char* b) {
  size_t n = 0;
  for (const char* s : {a, b}) {
    if (s == nullptr) continue;
    size_t l = std::strlen(s);
    if (l > _MAX_PATH - 1 - n) l = _MAX_PATH - 1 - n;
    std::memmove(dst + n, s, l);
    n += l;
  }
  dst[n] = 0;
}

// What stands under `leaf` in `dirFd`, a final link not followed: false when
// nothing does.
bool LookAt(int dirFd, const char* leaf, struct stat* st) { return fstatat(dirFd, leaf, st, AT_SYMLINK_NOFOLLOW) == 0; }

// The extended-attribute record of one entry, freed on every way out of File.
struct RecordHolder {
  tExtdAttr* p = nullptr;
  ~RecordHolder() { Reset(); }
  void Reset() {
    if (p) sysFreeExtdAttr(p);
    p = nullptr;
  }
};

// Lends the resolved hard-link target to the record while the output is
// created, and gives the stored one back afterwards: the record's texts
// belong to the attribute code, which frees them its own way.
class TargetSwap {
 public:
  TargetSwap(tExtdAttr* rec, char* resolved, int fd) {
    if (rec && rec->HardLinkTarget && resolved && resolved[0]) {
      rec_ = rec;
      saved_ = rec->HardLinkTarget;
      rec->HardLinkTarget = resolved;
      rec->HardLinkFd = fd;
    }
  }
  ~TargetSwap() {
    if (rec_) {
      rec_->HardLinkTarget = saved_;
      rec_->HardLinkFd = -1;
    }
  }
  TargetSwap(const TargetSwap&) = delete;
  TargetSwap& operator=(const TargetSwap&) = delete;

 private:
  tExtdAttr* rec_ = nullptr;
  char* saved_ = nullptr;
};

// Closes a descriptor on every way out of a scope.
class FdCloser {
 public:
  explicit FdCloser(int& fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int& fd_;
};

uint32_t MaskedAttributes(const central_fib* p) {
  uint32_t a = p->external_attributes;
  if (p->internal_attributes & 4) a &= 0xFF;
  return a & (Option.AttrMask | 0x0000FFFFu);
}

// The attribute word an entry is created with: its own for the hosts whose
// attributes this program reads (DOS, Unix, OS/2 HPFS, NTFS), a plain
// archive bit for any other.
uint32_t EntryAttributes(const central_fib* p) {
  switch (p->version_made_by >> 8) {
    case 0:
    case 3:
    case 6:
    case 10:
      return MaskedAttributes(p);
    default:
      return 0x20;
  }
}

}  // namespace

ZipExtract::ZipExtract(EntrySource* archive, const char* baseDir) : Zip(archive), How(RunFindSettings()) {
  JoinCut(BaseDir, baseDir, nullptr);
  crc = 0xFFFFFFFFu;
  FilesDone = 0;
  pStreamOut = nullptr;
  pStreamIn = nullptr;
  WorkBuf = new (std::nothrow) uint8_t[WorkBufSize];
  if (WorkBuf) OutBuf = new (std::nothrow) uint8_t[InflateOutBufBytes(OutBufSize)];
  if (OutBuf) InBuf = new (std::nothrow) uint8_t[InBufSize];
  if (!InBuf) {
    delete[] WorkBuf;
    delete[] OutBuf;
    WorkBuf = OutBuf = nullptr;
    Error(ERR_NO_MEMORY_EXTRACT, "");
  }
  // The window is fresh memory: the decoder clears the history at its start
  // before the first entry, and afterwards only what the previous entry left.
  OutBufDirty = OutBufSize;
}

ZipExtract::~ZipExtract() {
  DropStreams();
  FinishDeferredDirs();
  delete[] WorkBuf;
  delete[] OutBuf;
  delete[] InBuf;
  delete[] TranslateBuf;
  WorkBuf = OutBuf = InBuf = TranslateBuf = nullptr;
}

void ZipExtract::SetDirAttributes(const char* path, size_t trusted, uint32_t attributes) {
  constexpr uint32_t OWNER_WRITE_SEARCH = (S_IWUSR | S_IXUSR) << 16;
  const bool defer =
      ((attributes >> 16) & S_IFMT) == S_IFDIR && (attributes & OWNER_WRITE_SEARCH) != OWNER_WRITE_SEARCH;
  std::string name(path);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // A directory leaves the table only when the archive is done: given a mode
  // that needs no deferring meanwhile, it is marked dead and keeps its slot.
  if (DeferredSlots.empty()) DeferredSlots.assign(64, 0);
  size_t slot = DeferredSlot(name);
  DeferredDir* known = DeferredSlots[slot] != 0 ? &DeferredDirs[DeferredSlots[slot] - 1] : nullptr;
  if (!defer) {
    if (known != nullptr) known->Live = false;
    ApplyDirAttributes(path, trusted, attributes);
    return;
  }
  ApplyDirAttributes(path, trusted, attributes | OWNER_WRITE_SEARCH);
  if (known != nullptr && known->Live) {
    known->Attributes = attributes;
    return;
  }
  if (known != nullptr) {
    // Deferred again after a mode that needed no deferring: it now comes
    // after everything deferred meanwhile, as a new directory would.
    known->Live = false;
    DeferredDirs.push_back({std::move(name), trusted, attributes, true});
    DeferredSlots[slot] = static_cast<uint32_t>(DeferredDirs.size());
    return;
  }
  if ((DeferredDirs.size() + 1) * 2 > DeferredSlots.size()) {
    std::vector<uint32_t> bigger(DeferredSlots.size() * 2, 0);
    DeferredSlots.swap(bigger);
    for (uint32_t at : bigger)
      if (at != 0) DeferredSlots[DeferredSlot(DeferredDirs[at - 1].Path)] = at;
    slot = DeferredSlot(name);
  }
  DeferredDirs.push_back({std::move(name), trusted, attributes, true});
  DeferredSlots[slot] = static_cast<uint32_t>(DeferredDirs.size());
}

size_t ZipExtract::DeferredSlot(const std::string& path) const {
  // FNV-1a over the path; probed linearly.
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : path) h = (h ^ c) * 0x100000001B3ull;
  const size_t mask = DeferredSlots.size() - 1;
  for (size_t i = static_cast<size_t>(h ^ (h >> 32)) & mask;; i = (i + 1) & mask) {
    const uint32_t at = DeferredSlots[i];
    if (at == 0 || DeferredDirs[at - 1].Path == path) return i;
  }
}

void ZipExtract::ApplyDirAttributes(const char* path, size_t trusted, uint32_t attributes) {
  // Reached afresh from the output directory, and changed only if it is not
  // a link by then.
  int dirFd = -1;
  const char* leaf = nullptr;
  if (Tree.Parent(path, trusted, false, &dirFd, &leaf) == SAFE_OK)
    sysSetFileAttributesAt(How.Policy, dirFd, leaf, -1, attributes, nullptr);
}

void ZipExtract::FinishDeferredDirs() {
  // Innermost first: a parent that loses its search bit must not hide its
  // children from their own change.
  for (auto d = DeferredDirs.rbegin(); d != DeferredDirs.rend(); ++d)
    if (d->Live) ApplyDirAttributes(d->Path.c_str(), d->Trusted, d->Attributes);
  DeferredDirs.clear();
  DeferredSlots.clear();
}

void ZipExtract::DropStreams() {
  delete pStreamOut;
  pStreamOut = nullptr;
  delete pStreamIn;
  pStreamIn = nullptr;
}

uint32_t ZipExtract::File(const central_fib* p) {
  BeginEntry(p);
  if (NeedsNewerVersion(p)) return 0;

  Zip->SeekCmpData(p);

  RecordHolder rec;
  if (sysCheckExtended(static_cast<int>(Option.ExtendedAttrs)))
    rec.p = sysGetExtraLen(this, Zip->LocalExtra(), Zip->LocalExtraLength(), p->external_attributes);

  if (!StartReading(p)) return 0;
  if (!OpenFile(p, rec.p)) return AbortRequested;

  const uint32_t command = Option.Command;
  PrintProgress(p);

  if (IsDirEntry) {
    ++FilesDone;
    // Nothing on disk belongs to a test or console run.
    if (rec.p && command == CMD_EXTRACT && !DirectoryNotMade) sysFinishExtdAttr(SYS_INVALID_HANDLE, NameBuf, rec.p);
    rec.Reset();
    if (command == CMD_EXTRACT) {
      NewLine();
      return 0;
    }
  }

  BeginOutput(p, p->uncompressed_size);
  const bool decoded = Decode(p);
  FinishOutput(p, rec.p);
  rec.Reset();
  DropStreams();

  Zip->AvAdjust(p);

  // The decoder's warning has ended the line on the terminal: no verdict
  // follows and no line end is added to standard output.
  if (!decoded) return 0;
  ReportVerdict(p);
  return 0;
}

void ZipExtract::BeginEntry(const central_fib* p) {
  pCnt = p;
  if (Option.PasswordGiven && Option.Password == nullptr) std::memset(PasswordBuf, 0, sizeof PasswordBuf);

  FileNameSz(NameBuf, p->Name(), p->name_length);
  OutName = NameBuf;
  sysCheckExtractName(BaseDir, OutName, p->external_attributes, Option.LowerCase != 0);

  size_t nameLen = std::strlen(NameBuf);
  IsDirEntry = nameLen > 0 && NameBuf[nameLen - 1] == '/';
  DirectoryNotMade = false;
  Decrypting = false;
  AbortRequested = false;
  DropStreams();
}

bool ZipExtract::NeedsNewerVersion(const central_fib* p) {
  if (VersionReadable(p->version_needed, p->method, p->flags)) return false;
  std::snprintf(MsgBuf, sizeof MsgBuf, "%d.%d to extract: %s", p->version_needed / 10, p->version_needed % 10, OutName);
  Warning(WARN_NEEDS_NEWER_VERSION, MsgBuf, 1);
  return true;
}

bool ZipExtract::StartReading(const central_fib* p) {
  if (!(p->flags & FLAG_ENCRYPTED)) {
    CmpRemaining = p->compressed_size;
    return true;
  }
  if (!Option.PasswordGiven) {
    Warning(WARN_ENCRYPTED_SKIPPED, NameBuf, 1);
    return false;
  }
  Decrypting = true;
  char header[12] = {};
  Zip->ReadZip(header, sizeof header);
  if (Option.Password == nullptr) {
    Tree.Forget();
    InputClass->GetPassword(PasswordBuf, sizeof PasswordBuf);
    RememberPassword(PasswordBuf);
  }
  Cipher.InitDecrypt(Option.Password, header);
  // The last byte of the decrypted header repeats a byte the entry already
  // records: the CRC's top byte, or the time's when the CRC follows the data.
  uint8_t check =
      (p->flags & FLAG_DATA_DESCRIPTOR) ? static_cast<uint8_t>(p->time_date >> 8) : static_cast<uint8_t>(p->crc >> 24);
  if (static_cast<uint8_t>(header[11]) != check) {
    Warning(WARN_WRONG_PASSWORD, NameBuf, 1);
    return false;
  }
  // An entry too short to hold its own header has no data at all, rather
  // than four thousand million bytes of whatever follows it.
  CmpRemaining = p->compressed_size >= 12 ? p->compressed_size - 12 : 0;
  return true;
}

void ZipExtract::PrintProgress(const central_fib* p) {
  const uint32_t command = Option.Command;
  if (command == CMD_TEST)
    PrintTestingMsg();
  else
    PrintExtractCompMethodMsg(CompMethodWord(p->method));
  PrintExtractingFilename(OutName);
  if (command == CMD_CONSOLE) {
    PrintConsoleHeader();
  } else if (command == CMD_TEST) {
    Space(p->name_length > 11 ? 1 : 13u - p->name_length);
  }
  FlushProgress();
}

void ZipExtract::BeginOutput(const central_fib* p, uint64_t expected) {
  pCnt = p;
  crc = 0xFFFFFFFFu;
  OutCount = 0;
  OutExpected = expected;
}

bool ZipExtract::Decode(const central_fib* p) {
  if (const EntryPlan* plan = Ahead ? Ahead->Find(p) : nullptr; plan != nullptr && PlanFits(p, *plan)) {
    const int taken = TakeDecoded(p, *plan);
    if (taken >= 0) return taken != 0;
  }
  switch (p->method) {
    case 0:
      Unstore();
      return true;
    case 8:
    case 9: {
      Inflate dec(this);
      unsigned w = dec.DoInflate(p->method == 8);
      if (w == 0) return true;
      Warning(w, "", 1);
      return false;
    }
    case zipformat::kMethodZstd:
    case zipformat::kMethodSolid: {
      const unsigned w = p->method == zipformat::kMethodZstd ? DecodeZstd(this, Zstd, OutExpected) : DecodeSolid(p);
      if (w == 0) return true;
      Warning(w, w == WARN_UNKNOWN_METHOD ? OutName : "", 1);
      return false;
    }
    default:
      Warning(WARN_UNKNOWN_METHOD, OutName, 1);
      return false;
  }
}

unsigned ZipExtract::DecodeSolid(const central_fib* p) {
  const SolidPlace place = Zip->SolidPlaceOf(p);
  if (place.block == nullptr || !place.block->sound) return WARN_UNKNOWN_METHOD;
  const int64_t from = Solid.CatchUpFrom(place.block, place.index);
  if (from < 0) return WARN_UNKNOWN_METHOD;
  if (from < place.index) {
    // The earlier entries of the block, and nothing after this one, go
    // through the decoder first; then the archive is back at this entry's
    // data (past its encryption header, whose check is done).
    const unsigned w = CatchUpFromArchive(Solid, place, static_cast<uint32_t>(from), Zip, *this, Option.Password);
    Zip->SeekCmpData(p);
    if (Decrypting) {
      char header[12];
      Zip->ReadZip(header, sizeof header);
    }
    // This entry is refused for what went wrong before it.
    if (w != 0) return w == WARN_UNKNOWN_METHOD ? w : WARN_INFLATE_BAD_TABLE;
  }
  return Solid.Member(this, OutExpected, true);
}

bool ZipExtract::TranslatingStored() const {
  return Option.Translate != 0 && (pCnt->internal_attributes & 1) != 0 &&
         (Option.Command == CMD_CONSOLE || pStreamOut != nullptr);
}

bool ZipExtract::PlanFits(const central_fib* p, const EntryPlan& plan) const {
  // The helper decoded what this step would decode, in the same pieces, and
  // handed over whatever this step needs to see.
  const bool needsBlocks = Option.Command != CMD_TEST || Zip->AvSumsData();
  return plan.method == p->method && plan.compressed == CmpRemaining && plan.expected == OutExpected &&
         plan.localHeader == p->local_header_offset + Zip->PrefixLength() && !Decrypting &&
         (plan.carry || !needsBlocks) && (p->method != 0 || plan.textPieces == TranslatingStored());
}

int ZipExtract::TakeDecoded(const central_fib* p, const EntryPlan& plan) {
  const uint8_t* block = nullptr;
  uint32_t len = 0;
  bool more = Ahead->Next(&block, &len);
  if (!more && Ahead->Finish().unusable) return -1;
  if (p->method == 0 && OutExpected != CmpRemaining) {
    // As a stored entry decoded here warns before its first byte.
    Warning(WARN_UNEXPECTED_SIZE, "", 1);
    OutExpected = CmpRemaining = OutExpected < CmpRemaining ? OutExpected : CmpRemaining;
  }
  SumTaken = true;
  while (more) {
    Write(block, len);
    more = Ahead->Next(&block, &len);
  }
  SumTaken = false;
  const EntryOutcome out = Ahead->Finish();
  // The read that failed there would have ended the run here, after the
  // same blocks.
  if (out.readFailed) Zip->FileError(ZERR_READ_FAILED, nullptr);
  crc = out.crc;
  if (!plan.carry) OutCount = out.count;
  if (p->method == 0 || out.warning == 0) return 1;
  Warning(out.warning, out.warning == WARN_UNKNOWN_METHOD ? OutName : "", 1);
  return 0;
}

void ZipExtract::FinishOutput(const central_fib* p, tExtdAttr* ext) {
  // Times, owner and mode go to the file just written through its descriptor
  // (a link or a pipe through its name in the directory it was made in):
  // whatever was renamed meanwhile, they reach nothing else.
  int outFd = -1;
  if (auto* sf = dynamic_cast<StreamFile*>(pStreamOut))
    if (SysIsRealHandle(sf->StreamHandle())) outFd = SysHandleFd(sf->StreamHandle());
  const bool created = Option.Command == CMD_EXTRACT && OutDirFd >= 0;
  if (created && !(p->external_attributes & ATTR_VOLUME)) {
    const SYS_HANDLE h = outFd >= 0 ? SysFdHandle(outFd) : SYS_INVALID_HANDLE;
    const uint32_t lastWrite = p->time_date;
    sysSetFileTimeAt(How.Policy, OutDirFd, OutLeaf, h, nullptr, nullptr, &lastWrite, ext);
  }
  if (created) {
    if (ext) sysFinishExtdAttr(SYS_INVALID_HANDLE, OutName, ext);
    sysSetFileAttributesAt(How.Policy, OutDirFd, OutLeaf, outFd, MaskedAttributes(p), ext);
  }
}

void ZipExtract::ReportVerdict(const central_fib* p) {
  const uint32_t computed = ~crc;
  if (p->crc == computed) {
    if (Option.Command == CMD_TEST) PrintTestOkMsg();
    Zip->AvCheckPassed(p);
    ++FilesDone;
  } else {
    Zip->AvCrcError(p, computed);
    Warning(WARN_CRC_MISMATCH, "", 0);
  }
  NewLine();
}

uint32_t ZipExtract::OpenFile(const central_fib* p, tExtdAttr* ext) {
  LinkTargetBuf[0] = 0;
  OutDirFd = -1;
  OutLeaf[0] = 0;
  if (Option.Command != CMD_EXTRACT) {
    delete pStreamOut;
    pStreamOut = nullptr;
    return 1;
  }

  // An empty name makes no file: the output directory itself cannot be
  // created.
  if (NameBuf[0] == '\0') {
    Warning(WARN_CANT_CREATE, BaseDir, 1);
    return 0;
  }
  // Without the directories option only the last part of the name is used
  // ("../x" is written as "x" in the output directory), and that part alone
  // is checked. A name that climbs out, or that names nothing but the
  // output directory itself ("./", ".."), is no name an entry may have.
  const char* used = NameBuf;
  if (!Option.Recurse) {
    if (const char* slash = std::strrchr(NameBuf, '/')) used = slash + 1;
  }
  if (NameBuf[0] == '/' || !SafeRelativeName(used) || !SafeNamesSomething(used)) {
    Warning(WARN_ILLEGAL_PATH, NameBuf, 1);
    return 0;
  }
  const uint32_t attr = EntryAttributes(p);
  if (attr & ATTR_VOLUME) return 0;
  if (!PlaceOutput(p)) return 0;

  // Where the entry goes: its directory, reached from the output directory
  // without going through a link, and its name there. A directory of the
  // path that is missing is made later, when the entry is created.
  int dirFd = -1;
  const char* leaf = nullptr;
  int where = Tree.Parent(PathBuf, SafeBaseLen, false, &dirFd, &leaf);
  if (where == SAFE_CANT_CREATE) {
    Warning(WARN_CANT_CREATE, OutName, 1);
    return 0;
  }
  if (IsDirEntry) return OpenDirectory(p, ext, where == SAFE_OK, dirFd, leaf);
  if (!MayCreateFile(where == SAFE_OK, dirFd, leaf)) return 0;
  return CreateFileEntry(attr, ext);
}

bool ZipExtract::PlaceOutput(const central_fib* p) {
  if (!Option.Recurse) {
    char* slash = std::strrchr(OutName, '/');
    if (slash) OutName = slash + 1;
  }
  // A name that does not fit a path is refused whole: cut to fit, it would
  // name another file (a directory of it, even).
  if (p->name_length >= _MAX_PATH || std::strlen(BaseDir) + std::strlen(OutName) >= _MAX_PATH) {
    Warning(WARN_CANT_CREATE, NameBuf, 1);
    return false;
  }
  JoinCut(PathBuf, BaseDir, OutName);
  OutName = PathBuf;

  size_t baseLen = std::strlen(BaseDir);
  if (baseLen > std::strlen(PathBuf)) baseLen = std::strlen(PathBuf);
  SafeBaseLen = SafeTrustedPrefix(PathBuf, baseLen);
  if (!SafeRelativeName(PathBuf + baseLen)) {
    Warning(WARN_ILLEGAL_PATH, NameBuf, 1);
    return false;
  }
  return true;
}

ZipExtract::Answer ZipExtract::AskOverwrite(bool directory) {
  // The user may change the tree while the question waits: every walk after
  // the answer starts afresh.
  Tree.Forget();
  const int key = directory ? InputClass->AskOverwriteDirectory(PathBuf) : InputClass->AskOverwriteQuestion(OutName);
  switch (key) {
    case 'Y':
    case 'y':
      PrtChLine('y');
      return Answer::Yes;
    case 'N':
    case 'n':
      PrtChLine('n');
      return Answer::No;
    case 'A':
    case 'a':
      PrtChLine('a');
      RememberOverwriteAnswer(OVERWRITE_ALL);
      return Answer::All;
    case 'V':
    case 'v':
      PrtChLine('v');
      RememberOverwriteAnswer(OVERWRITE_NEVER);
      return Answer::Never;
    case 'R':
    case 'r':
      // The directory question offers no new name.
      if (directory) return Answer::None;
      PrtChLine('r');
      return Answer::Rename;
    case KEY_ESC:
      NewLine();
      AbortRequested = true;
      return Answer::Abort;
    default:
      return Answer::None;
  }
}

uint32_t ZipExtract::OpenDirectory(const central_fib* p, tExtdAttr* ext, bool reached, int dirFd, const char* leaf) {
  struct stat st;
  // Most directories of an archive are new: made at once, a directory needs
  // no look before and after. Whatever stands there already makes mkdirat
  // fail and is looked at as before.
  const bool made = reached && Option.UsePaths && mkdirat(dirFd, leaf, 0775) == 0;
  const bool exists = !made && reached && LookAt(dirFd, leaf, &st);
  if (exists && S_ISLNK(st.st_mode)) {
    // A link stands where the directory should be: nothing is done through it.
    Warning(WARN_CANT_CREATE, OutName, 1);
    return 0;
  }
  if (exists && !S_ISDIR(st.st_mode)) {
    // A file stands there: no directory can be made, and the entry is
    // reported and counted as the directories option always did, with
    // nothing changed on the file.
    DirectoryNotMade = true;
    return 1;
  }
  const uint32_t attributes = p->external_attributes & (Option.AttrMask | 0x0000FFFFu);
  if (exists) {
    if (!MayReuseDirectory()) return 0;
    SetDirAttributes(PathBuf, SafeBaseLen, attributes);
    if (ext) sysFinishExtdAttr(SYS_INVALID_HANDLE, PathBuf, ext);
    return 0;
  }
  // A new directory, with every directory in front of it.
  if (made ||
      (Option.UsePaths && Tree.Parent(PathBuf, SafeBaseLen, true, &dirFd, &leaf) == SAFE_OK &&
       (mkdirat(dirFd, leaf, 0775) == 0 || errno == EEXIST) && LookAt(dirFd, leaf, &st) && S_ISDIR(st.st_mode))) {
    JoinCut(NameBuf, OutName, nullptr);
    SetDirAttributes(NameBuf, SafeBaseLen, attributes);
    return 1;
  }
  const int reason = errno;
  Warning(WARN_CANT_CREATE, OutName, 1);
  if (cantCreate != nullptr) cantCreate(reason);
  return 0;
}

bool ZipExtract::MayReuseDirectory() {
  switch (Option.OverwriteMode) {
    case OVERWRITE_ALL:
      return true;
    case OVERWRITE_NEVER:
      return false;
    default:
      break;
  }
  switch (AskOverwrite(true)) {
    case Answer::No:
    case Answer::Never:
    case Answer::Abort:
      return false;
    default:
      break;
  }
  // The tree may have changed while the question waited for its answer.
  int dirFd = -1;
  const char* leaf = nullptr;
  struct stat st;
  if (Tree.Parent(PathBuf, SafeBaseLen, false, &dirFd, &leaf) != SAFE_OK || !LookAt(dirFd, leaf, &st) ||
      !S_ISDIR(st.st_mode)) {
    Warning(WARN_CANT_CREATE, OutName, 1);
    return false;
  }
  return true;
}

bool ZipExtract::MayCreateFile(bool reached, int dirFd, const char* leaf) {
  struct stat st;
  for (;;) {
    if (Option.OverwriteMode == OVERWRITE_ALL) return true;
    if (!reached || !LookAt(dirFd, leaf, &st)) return true;
    if (Option.OverwriteMode == OVERWRITE_NEVER) {
      PrintSkippingExistingFile(OutName);
      return false;
    }
    switch (AskOverwrite(false)) {
      case Answer::Abort:
        return false;
      case Answer::No:
      case Answer::Never:
        PrintSkippingExistingFile(OutName);
        return false;
      case Answer::Rename: {
        if (!TakeNewName()) return false;
        const int where = Tree.Parent(PathBuf, SafeBaseLen, false, &dirFd, &leaf);
        if (where == SAFE_CANT_CREATE) {
          Warning(WARN_CANT_CREATE, OutName, 1);
          return false;
        }
        reached = where == SAFE_OK;
        continue;  // the new name may be taken as well
      }
      default:
        return true;
    }
  }
}

bool ZipExtract::TakeNewName() {
  int n;
  do {
    n = InputClass->GetLine("New filename? ", MsgBuf, _MAX_PATH);
    if (n > 0 && std::strpbrk(MsgBuf, "*?") != nullptr) {
      PrintNoWildcardsInName();
      n = 0;
    }
  } while (n <= 0);
  FixSlash(MsgBuf);
  const bool own = MsgBuf[0] == '/';
  const char* front = own ? "" : BaseDir;
  if (std::strlen(front) + std::strlen(MsgBuf) >= _MAX_PATH) {
    Warning(WARN_CANT_CREATE, MsgBuf, 1);
    return false;
  }
  // A path of the user's own: every directory of it is his choice.
  JoinCut(PathBuf, front, MsgBuf);
  SafeBaseLen = SafeTrustedPrefix(PathBuf, own ? std::strlen(PathBuf) : std::strlen(BaseDir));
  OutName = PathBuf;
  return true;
}

uint32_t ZipExtract::CreateFileEntry(uint32_t attr, tExtdAttr* ext) {
  // A hard link is made to a file this run extracted, never to one outside
  // or to one that was there before.
  FdCloser closeTarget(LinkTargetFd);
  if (ext && ext->HardLinkTarget) {
    int r = SafeLinkTarget(BaseDir, ext->HardLinkTarget, !Option.Recurse, LinkTargetBuf);
    if (r == SAFE_OK) r = OpenLinkTarget();
    if (r != SAFE_OK) {
      LinkTargetBuf[0] = 0;
      Warning(r, OutName, 1);
      return 0;
    }
  }

  // The directories of the path are made (with the directories option) as
  // the walk goes; the entry is then created in the last one.
  int dirFd = -1;
  const char* leaf = nullptr;
  if (Tree.Parent(PathBuf, SafeBaseLen, Option.UsePaths != 0, &dirFd, &leaf) == SAFE_OK) {
    OutDirFd = dirFd;
    std::memcpy(OutLeaf, leaf, std::strlen(leaf) + 1);
    CreateOutput(sysMaskAttributes(attr), ext);
  }
  if (pStreamOut != nullptr) return 1;
  OutDirFd = -1;
  const int reason = errno;
  Warning(WARN_CANT_CREATE, OutName, 1);
  if (cantCreate != nullptr) cantCreate(reason);
  return 0;
}

int ZipExtract::OpenLinkTarget() {
  // Reached as the entries are, in a walk of its own that leaves the
  // entry's directory where it is.
  OutputTree targetTree;
  int dirFd = -1;
  const char* leaf = nullptr;
  if (targetTree.Parent(LinkTargetBuf, SafeTrustedPrefix(LinkTargetBuf, std::strlen(BaseDir)), false, &dirFd, &leaf) !=
      SAFE_OK)
    return SAFE_CANT_CREATE;
  int fd = openat(dirFd, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SAFE_CANT_CREATE;  // nothing there to link to
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) ||
      !Zip->FilesMade().Has(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), sysFileProof(fd))) {
    close(fd);
    return SAFE_ILLEGAL;
  }
  LinkTargetFd = fd;
  return SAFE_OK;
}

void ZipExtract::CreateOutput(uint32_t attributes, tExtdAttr* ext) {
  delete pStreamOut;
  pStreamOut = nullptr;
  TargetSwap swap(ext, LinkTargetBuf, LinkTargetFd);
  auto* s = new (std::nothrow)
      StreamFile(How, OutDirFd, OutLeaf, OutName, SYS_ACCESS_WRITE, 0, SYS_CREATE_ALWAYS, attributes, ext);
  if (s && !s->IsStreamOpen()) {
    delete s;
    s = nullptr;
  }
  if (s && SysIsRealHandle(s->StreamHandle())) {
    Zip->FilesMade().Add(s->Device, s->Inode,
                         Zip->KeepsLinkProofs() ? sysFileProof(SysHandleFd(s->StreamHandle())) : 0);
  } else if (s && s->StreamHandle() == SYS_FIFO_HANDLE) {
    // The pipe itself, never what a name planted meanwhile leads to.
    const int fd = openat(OutDirFd, OutLeaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
      Zip->FilesMade().Add(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                           Zip->KeepsLinkProofs() ? sysFileProof(fd) : 0);
    if (fd >= 0) close(fd);
  }
  pStreamOut = s;
}

void ZipExtract::RemovePartial(uint64_t device, uint64_t inode) {
  // Only the file this entry made, wherever its directory went meanwhile.
  struct stat st;
  if (OutDirFd >= 0 && LookAt(OutDirFd, OutLeaf, &st) && static_cast<uint64_t>(st.st_dev) == device &&
      static_cast<uint64_t>(st.st_ino) == inode)
    sysDeleteFileAt(OutDirFd, OutLeaf);
}

uint32_t ZipExtract::Read(void* buf, uint32_t len) {
  return pStreamIn ? ReadFromStream(buf, len) : ReadFromZip(buf, len);
}

uint32_t ZipExtract::ReadFromZip(void* buf, uint32_t len) {
  if (CmpRemaining == 0) return 0;
  uint32_t n = len < CmpRemaining ? len : static_cast<uint32_t>(CmpRemaining);
  uint32_t got = Zip->ReadZip(buf, n);
  CmpRemaining -= got;
  if (Decrypting && got) Cipher.DecryptBuf(static_cast<char*>(buf), got);
  return got;
}

uint32_t ZipExtract::ReadFromStream(void* buf, uint32_t len) {
  SYS_ASSERT(pStreamIn != nullptr);
  if (CmpRemaining == 0) return 0;
  uint32_t n = len < CmpRemaining ? len : static_cast<uint32_t>(CmpRemaining);
  uint32_t got = 0;
  pStreamIn->ReadStream(buf, n, &got);
  if (got > n) got = n;
  CmpRemaining -= got;
  if (Decrypting && got) Cipher.DecryptBuf(static_cast<char*>(buf), got);
  return got;
}

void ZipExtract::NeedTranslateBuf() {
  if (TranslateBuf) return;
  TranslateBuf = new (std::nothrow) uint8_t[2 * TRANSLATE_BLOCK];
  if (!TranslateBuf) Error(ERR_NO_MEMORY_EXTRACT, "");
  TranslateSize = 2 * TRANSLATE_BLOCK;
}

bool ZipExtract::WriteOut(const void* buf, uint32_t len) {
  uint32_t written = 0;
  int status = pStreamOut->WriteStream(buf, len, &written, 0);
  if (status == 0) return true;
  uint64_t device = 0, inode = 0;
  if (auto* sf = dynamic_cast<StreamFile*>(pStreamOut)) {
    device = sf->Device;
    inode = sf->Inode;
  }
  delete pStreamOut;
  pStreamOut = nullptr;
  if (status == 1) {
    RemovePartial(device, inode);
    Error(ERR_DISK_FULL, OutName);
  }
  return false;
}

uint32_t ZipExtract::Write(const void* buf, uint32_t len) {
  // Bytes beyond the recorded size reach neither the output nor the sums.
  uint64_t room = OutExpected > OutCount ? OutExpected - OutCount : 0;
  if (len > room) len = static_cast<uint32_t>(room);
  if (len == 0) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(buf);
  const bool translate = Option.Translate != 0 && pCnt != nullptr && (pCnt->internal_attributes & 1);

  if (pStreamOut) {
    if (translate) {
      NeedTranslateBuf();
      for (uint32_t off = 0; off < len && pStreamOut;) {
        uint32_t n = len - off < TRANSLATE_BLOCK ? len - off : TRANSLATE_BLOCK;
        uint32_t outN = 0;
        sysLineTranslate(bytes + off, n, TranslateBuf, &outN, Option.Translate);
        if (outN) WriteOut(TranslateBuf, outN);
        off += n;
      }
    } else {
      WriteOut(bytes, len);
    }
  } else if (Option.Command == CMD_CONSOLE) {
    // The content is what the user asked to see, even when silent.
    ContentShown shown;
    if (translate) {
      NeedTranslateBuf();
      for (uint32_t off = 0; off < len;) {
        uint32_t n = len - off < TRANSLATE_BLOCK ? len - off : TRANSLATE_BLOCK;
        uint32_t outN = 0;
        sysLineTranslate(bytes + off, n, TranslateBuf, &outN, Option.Translate);
        PrtContent(reinterpret_cast<const char*>(TranslateBuf), outN);
        off += n;
      }
    } else {
      PrtContent(reinterpret_cast<const char*>(bytes), len);
    }
  }

  OutCount += len;
  if (!SumTaken) Calc(bytes, len);
  Zip->AvSum(bytes, len);
  return len;
}

uint32_t ZipExtract::Unstore() {
  if (OutExpected != CmpRemaining) {
    Warning(WARN_UNEXPECTED_SIZE, "", 1);
    uint64_t smaller = OutExpected < CmpRemaining ? OutExpected : CmpRemaining;
    OutExpected = CmpRemaining = smaller;
  }
  CopyStored(this, OutExpected, TranslatingStored());
  return 0;
}
