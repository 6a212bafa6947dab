// Unix extra field (ids 0x000D and 0x5855) and restoring owner, mode, times;
// attribute words of files on disk and the hard-link registry.
#pragma once
#include <sys/stat.h>

#include <cstdint>

#include "system/sysfile.h"

struct tExtdAttr {
  uint32_t Attributes = 0;
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  int32_t AccessTime = 0;
  uint32_t Device = 0;
  int32_t ModifyTime = 0;
  uint32_t DevMajor = 0;
  uint32_t DevMinor = 0;
  uint32_t Inode = 0;
  uint32_t FileDevice = 0;
  uint16_t Reserved = 0;
  uint16_t LinkCount = 0;
  char* HardLinkTarget = nullptr;  // owned
  char* SymLinkTarget = nullptr;   // owned
  // The hard-link target already opened (O_PATH) by the caller, or -1; not owned.
  int HardLinkFd = -1;
};

// What a run restores of an entry's metadata, and how files on disk are
// described. The extractor builds one from the options (extract.h
// `RunMetadataPolicy`) and hands it to every call below; nothing here reads
// the option object, so a test states the policy it means.
struct MetadataPolicy {
  uint32_t IdMask = 0;           // 1 the owner, 2 the group, when the rights allow
  uint32_t TimesMask = 0;        // 1 the access time, 2 the modification time
  uint32_t PermissionGiven = 0;  // set-id and sticky bits may be restored
  uint32_t PermissionMode = 0;   // bits added to every mode set
  uint32_t ExtendedAttrs = 0;    // the archived mode is restored at all
  uint32_t FileTypeMask = 0;     // the attribute-word flavour of files on disk
  uint32_t LinksMask = 0;        // 1 hard links, 2 symbolic links are followed, not kept
};

class ZipExtract;

int sysCheckExtended(int);
// Builds a record from the first block of a local extra field, or null.
tExtdAttr* sysGetExtraLen(ZipExtract* ext, const char* extra, unsigned short len, uint32_t attributes,
                          uint32_t* = nullptr, uint32_t* = nullptr);
void sysFreeExtdAttr(tExtdAttr* rec);  // frees the record and its two texts
// Owner and mode of the entry `leaf` of the directory `dirFd`. With `fd` >= 0
// (the open file itself) they are changed through the descriptor; otherwise
// through the name, never following a final link.
int SetExtdAttrAt(const MetadataPolicy& policy, int dirFd, const char* leaf, int fd, uint32_t mode, tExtdAttr* rec);
int sysSetFileAttributesAt(const MetadataPolicy& policy, int dirFd, const char* leaf, int fd, uint32_t attributes,
                           tExtdAttr* rec);
// Changes the mode of `name` (in dirFd) only if it is not a symbolic link,
// without a window in which the name could be swapped for one: 0 when
// changed, 1 when not (a link, nothing there, no right to).
int sysChmodNotLink(int dirFd, const char* name, mode_t mode);
int sysFinishExtdAttr(SYS_HANDLE h, const char* name, tExtdAttr* rec);
// Times of the entry `leaf` of the directory `dirFd`. A real handle h must be
// the open file `leaf` names (its times are set through it); otherwise the
// name is used, never following a final link.
int sysSetFileTimeAt(const MetadataPolicy& policy, int dirFd, const char* leaf, SYS_HANDLE h, const uint32_t* creation,
                     const uint32_t* access, const uint32_t* lastWrite, tExtdAttr* rec);
int sysGetFileAttributes(const char* pFileName, uint32_t* pFileAttr, const MetadataPolicy& policy);
void SetFileAttr(const char* name, uint32_t* attr, const struct stat* st, const MetadataPolicy& policy);
uint32_t sysMaskAttributes(uint32_t attributes);
int AddHardLink(const char* name, const struct stat* st);
int FindHardLink(uint32_t inode, uint32_t device);
// Empties the hard-link registry (the directory search does this when it ends).
void HardLinkListClear();
