// The archive object: finding the archive by name, opening it, and the
// reading primitives the extractor uses.
#include "archive/zipfile.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "console/messages.h"
#include "extract/stream.h"
#include "options/options.h"
#include "system/syspath.h"
#include "system/ziplib.h"

constexpr const char* kSourceName = "zipfile.cpp";  // the file named in assertion reports

UxVuZipFile* ZipFile = nullptr;

// The plain copies of the records only work where the packed little-endian
// layout equals the in-memory one, which is not so on any host we build for;
// both classes therefore install the decoding readers.
VuZipFile::VuZipFile() {
  ZipAv.Init();
  ReadLocal = UxRead_Local;
  ReadCend = UxRead_Cend;
  ReadCntrl = UxRead_Cntrl;
}

UxVuZipFile::UxVuZipFile() {
  ReadLocal = UxRead_Local;
  ReadCend = UxRead_Cend;
  ReadCntrl = UxRead_Cntrl;
}

static void ReleaseSearch(FindState*& pFind) {
  if (pFind == nullptr) return;
  if (pFind->handle != -1) sysFindClose(pFind->handle);
  delete pFind->scanner;  // a search stopped early leaves its scanner to us
  delete pFind;
  pFind = nullptr;
}

VuZipFile::~VuZipFile() {
  delete[] pLocalExtra;
  pLocalExtra = nullptr;
  ReleaseSearch(pFind);
  CloseZip();
  InFile.DelSpecList();
  InFile.RemoveFileList();
  FreeCentralMem();
}

char* VuZipFile::SetName(const char* name) {
  std::strncpy(szZipSpec, name ? name : "", _MAX_PATH - 1);
  szZipSpec[_MAX_PATH - 1] = 0;
  FixSlash(szZipSpec);
  return szZipSpec;
}

int VuZipFile::FindZip() {
  if (pFind == nullptr) {
    pFind = new (std::nothrow) FindState;
    if (pFind == nullptr) Error(ERR_NO_MEMORY_DIRECTORY, "");
    pFind->handle = sysFindFirstFile(RunFindSettings(), szZipSpec, &pFind->data, &pFind->scanner);
    if (pFind->handle == -1) {
      if (sysGetLastError() == 5) Error(ERR_DEVICE_NOT_READY, szZipSpec);
      return 0;
    }
  } else {
    if (pFind->handle == -1) return 0;
    if (sysFindNextFile(RunFindSettings(), pFind->handle, &pFind->data, &pFind->scanner) != 0) {
      sysFindClose(pFind->handle);
      pFind->handle = -1;
      return 0;
    }
  }
  CatFileName(szFileName, szZipSpec, pFind->data.FileName);
  sysGetFullPath(szFullPath, szFileName);
  return 1;
}

int VuZipFile::OpenZip() {
  ulZipSize = 0;
  ulPrefix = 0;
  if (!FindZip()) {
    if (szFileName[0] != 0) return 0;
    // A self-extracting file started by a bare command name was found by the
    // shell along PATH, not in the current directory: look where it looked.
    char found[_MAX_PATH];
    if (bNameFromArgv0 && std::strchr(szZipSpec, '/') == nullptr && FindProgramOnPath(szZipSpec, found)) {
      std::strcpy(szFileName, found);
      sysGetFullPath(szFullPath, szFileName);
    } else {
      Error(ERR_ARCHIVE_NOT_FOUND, szZipSpec);
    }
  }
  VuStream* stream = new (std::nothrow) StreamFile(RunFindSettings(), szFileName, 0, 292, 0, 128, nullptr);
  if (stream == nullptr || !stream->IsStreamOpen()) {
    int reason = sysGetLastError();
    delete stream;
    if (reason == EACCES) Error(ERR_ARCHIVE_NO_ACCESS, szFileName);
    Error(ERR_ARCHIVE_NOT_OPENED, szFileName);
  }
  pZipStream = stream;
  ulZipSize = pZipStream->SeekStream(0, SYS_FPOS_END);
  pZipStream->SeekStream(0, SYS_FPOS_BEGIN);
  return 1;
}

void VuZipFile::CloseZip() {
  FreeCentralMem();
  if (pZipStream != nullptr) {
    delete pZipStream;  // closes the file when it is open
    pZipStream = nullptr;
  }
}

void VuZipFile::AbortZip() {
  delete[] pLocalExtra;
  pLocalExtra = nullptr;
  uLocalExtraLen = 0;
  ReleaseSearch(pFind);
  CloseZip();
}

void VuZipFile::FileError(unsigned number, const char* text) { ZipError(number, text); }

uint32_t VuZipFile::ReadZip(void* buf, uint32_t len) {
  SYS_ASSERT(pZipStream != nullptr);
  uint32_t got = 0;
  if (pZipStream->ReadStream(buf, len, &got) != 0) FileError(ZERR_READ_FAILED, nullptr);
  return got;
}

uint32_t VuZipFile::ReadZipVerify(void* buf, uint32_t len) {
  if (ReadZip(buf, len) < len) FileError(ZERR_PREMATURE_END, nullptr);
  return len;
}

uint64_t VuZipFile::ReadZipLocal(uint64_t offset, uint32_t crc, uint16_t disk) {
  (void)disk;  // the archive is always one file
  delete[] pLocalExtra;
  pLocalExtra = nullptr;
  uLocalExtraLen = 0;
  uint64_t at = offset + ulPrefix;
  pZipStream->SeekStream(at, SYS_FPOS_BEGIN);
  local_fib local;
  ReadLocal(this, &local);
  if (local.signature != LOCAL_SIG) FileError(ZERR_BAD_LOCAL_HEADER, nullptr);
  if (local.crc != crc && (local.flags & FLAG_DATA_DESCRIPTOR) == 0) FileError(ZERR_BAD_LOCAL_HEADER, nullptr);
  uint64_t pos = pZipStream->SeekStream(at + LOCAL_FIXED + local.name_length, SYS_FPOS_BEGIN);
  if (local.extra_length != 0) {
    pLocalExtra = new (std::nothrow) char[local.extra_length + 1u];
    if (pLocalExtra == nullptr) Error(ERR_NO_MEMORY_EXTRACT, "");
    ReadZipVerify(pLocalExtra, local.extra_length);
    pLocalExtra[local.extra_length] = 0;
    uLocalExtraLen = local.extra_length;
  }
  return pos + local.extra_length;
}

uint64_t VuZipFile::SeekCmpData(const central_fib* p) {
  return ReadZipLocal(p->local_header_offset, p->crc, p->disk_number_start);
}

int VuZipFile::TestOutPath(const char* word, char* out) {
  if (szOutPath[0] != 0 || word == nullptr || word[0] == 0) return 0;
  size_t len = std::strlen(word);
  char first = word[0], last = word[len - 1];
  bool taken = last == '/' || last == '\\' || first == '/' || first == '\\' || IsDirectory(word, RunMetadataPolicy());
  if (!taken) return 0;
  std::strncpy(szOutPath, word, _MAX_PATH - 1);
  szOutPath[_MAX_PATH - 1] = 0;
  std::strncpy(out, word, _MAX_PATH - 1);
  out[_MAX_PATH - 1] = 0;
  FixSlash(szOutPath);
  size_t n = std::strlen(szOutPath);
  if (last != ':' && last != '/' && last != '\\' && n + 1 < _MAX_PATH) {
    szOutPath[n] = '/';
    szOutPath[n + 1] = 0;
  }
  return 1;
}
