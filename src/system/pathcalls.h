// The by-name forms of opening a file and restoring its metadata, taking a
// path from the working directory. The extractor never calls them: it reaches
// every name through the output tree's descriptors and the `At` forms in
// sysfile.h and unixattr.h, which cannot be led through a symbolic link on the
// way. They are kept, apart from the main headers so that new code does not
// reach them by accident, for callers that already hold a checked path.
#pragma once
#include <cstdint>

#include "system/sysfile.h"
#include "system/unixattr.h"

SYS_HANDLE sysOpenFile(const MetadataPolicy& policy, const char* pszFileName, uint32_t access, uint32_t share,
                       uint32_t creation, uint32_t attributes, tExtdAttr* ext);
int SetExtdAttr(const MetadataPolicy& policy, const char* pszName, uint32_t mode, tExtdAttr* rec);
int sysSetFileAttributes(const MetadataPolicy& policy, const char* pFileName, uint32_t attributes, tExtdAttr* rec);
int sysSetFileTime(const MetadataPolicy& policy, SYS_HANDLE h, const char* pszFileName, const uint32_t* creation,
                   const uint32_t* access, const uint32_t* lastWrite, tExtdAttr* rec);
