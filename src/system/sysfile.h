// Files, handles and paths: a small DOS-flavoured file interface over POSIX.
// Results are 0 for success and 1 for failure unless a comment says otherwise;
// the reason of a failure is left in errno (sysGetLastError).
#pragma once
#include <sys/stat.h>

#include <cstdint>

struct tExtdAttr;
struct MetadataPolicy;

// Path buffers hold at most _MAX_PATH - 1 characters.
constexpr unsigned _MAX_PATH = 1024;

// A handle is a file descriptor + 1, so that the three special values below
// never collide with a real descriptor.
using SYS_HANDLE = intptr_t;
constexpr SYS_HANDLE SYS_INVALID_HANDLE = -1;  // open or creation failed
constexpr SYS_HANDLE SYS_FIFO_HANDLE = -2;     // a named pipe was created: no stream
constexpr SYS_HANDLE SYS_LINK_HANDLE = 0;      // a link was created: no stream
constexpr SYS_HANDLE SYS_STD_IN = 1;
constexpr SYS_HANDLE SYS_STD_OUT = 2;
constexpr SYS_HANDLE SYS_STD_ERROR = 3;
inline int SysHandleFd(SYS_HANDLE h) { return static_cast<int>(h - 1); }
inline SYS_HANDLE SysFdHandle(int fd) { return static_cast<SYS_HANDLE>(fd) + 1; }
inline bool SysIsRealHandle(SYS_HANDLE h) { return h > 0; }

constexpr uint32_t SYS_FPOS_BEGIN = 0;
constexpr uint32_t SYS_FPOS_CURRENT = 1;
constexpr uint32_t SYS_FPOS_END = 2;

// Access values (POSIX open flags) and creation values.
constexpr uint32_t SYS_ACCESS_READ = 0;
constexpr uint32_t SYS_ACCESS_WRITE = 1;
constexpr uint32_t SYS_ACCESS_RDWR = 2;
constexpr uint32_t SYS_CREATE_NONE = 0;
constexpr uint32_t SYS_CREATE_ALWAYS = 0x300;  // create; an existing file is replaced

// Attribute word: Unix mode in the high half, DOS-style flags in the low half.
constexpr uint32_t ATTR_HIDDEN = 0x02;
constexpr uint32_t ATTR_VOLUME = 0x08;
constexpr uint32_t ATTR_DIRECTORY = 0x10;
constexpr uint32_t ATTR_NORMAL = 0x80;
constexpr uint32_t ATTR_SYMLINK = 0x400;
constexpr uint32_t ATTR_HARDLINK = 0x800;
constexpr uint32_t ATTR_PIPE = 0x1000;

// Opens or creates the name `pszFileName` relative to the directory `dirFd`
// (a single component); with `ext`, owner and mode are then restored as
// `policy` says. `fallbackMode` is the mode a new file gets when the mask
// leaves nothing of 0644, and the mode an existing file is opened with. With
// `created`, a regular file this call created, and did nothing more to, is
// described there as fstat gives it, and *made is set; otherwise *made is
// cleared (a link, a pipe, an open of an existing file, or a file whose
// extended attributes were applied after its creation).
SYS_HANDLE sysOpenFileAt(const MetadataPolicy& policy, int dirFd, const char* pszFileName, uint32_t access,
                         uint32_t fallbackMode, uint32_t creation, uint32_t attributes, tExtdAttr* ext,
                         struct stat* created = nullptr, bool* made = nullptr);
// Creates `name` with `mode` less the creation mask (or `fallbackMode` when
// that leaves nothing), or with SYS_CREATE_NONE opens it.
SYS_HANDLE CreateFile(const char* name, uint32_t access, uint32_t fallbackMode, uint32_t creation, uint32_t mode);
// CreateFile relative to `dirFd`; `created` as for sysOpenFileAt, filled
// whenever a file was created.
SYS_HANDLE CreateFileAt(int dirFd, const char* name, uint32_t access, uint32_t fallbackMode, uint32_t creation,
                        uint32_t mode, struct stat* created = nullptr);
SYS_HANDLE sysGetStdHandle(SYS_HANDLE device);
int sysCloseFile(SYS_HANDLE h);
int sysReadFile(SYS_HANDLE hFile, char* pBuffer, uint32_t uBytes2Read, uint32_t* puBytesRead, void* = nullptr);
int sysWriteFile(SYS_HANDLE hFile, const char* pBuffer, uint32_t count, uint32_t* puBytesWrite, void* = nullptr);
int sysFileSeek(SYS_HANDLE h, uint32_t offset, uint32_t* newPos, uint32_t MoveType);
// The same with 64-bit positions, for archives past 4 GiB: `offset` is the
// position itself from SYS_FPOS_BEGIN, a signed move otherwise.
int sysFileSeek64(SYS_HANDLE h, int64_t offset, uint64_t* newPos, uint32_t MoveType);
int sysSetEndOfFile(SYS_HANDLE h, const char* name);
int sysDeleteFile(const char* name);
int sysDeleteFileAt(int dirFd, const char* name);
int sysCreateDirectory(const char* lpszDirectory, void* = nullptr);
int sysGetCurrentDirectory(char* buffer);
char* sysGetFullPath(char* pszFull, const char* pszFile);
int sysGetLastError();
// Makes an entry's name the one written: a hidden entry's base name gains a
// leading '.', and with `lowerCase` the name is put in lower case.
void sysCheckExtractName(const char* baseDir, char* name, uint32_t attributes, bool lowerCase);
// The name's status, or null when nothing is there; with `followLinks` a
// symbolic link is described by what it leads to.
struct stat* FileExists(const char* name, struct stat* buf, bool followLinks);
void MakePath(char* out, const char* dir, const char* name);
// The DOS-style part of the interface, kept because the design calls for it.
// A Unix file system has no short names, drives or volume labels and keeps
// the case of names as given, so these answer accordingly: the short name is
// the name itself, colons are never refused, the long-name query answers 0
// and the drive type 0, there is no volume name and no label is set, and the
// case the name matching "chooses" is the text unchanged. Only the long-name
// query and the case choice are asked, by the name matching
// (select/infile.cpp).
char* sysGetShortFileName(char* out, const char* name, unsigned length);
int sysColonsNotValid(char* name, unsigned length);
int sysGetLfnSupport();
int sysGetDriveType(const char* path);
int sysGetVolumeName(const char* root, char* buffer, unsigned length, uint32_t* serial);
int sysSetVolumeLabel(const char* pRootName, const char* pVolumeName);
char* sysForceUpperCase(char* text);
char* sysChooseUpperCase(char* text);
int sysChooseUpperCaseChar(int c);
int Unxstrupr(char* text);
int Unxstrlwr(char* text);
// Always 1, the text left as it is: names keep their case on Unix. Kept under
// its DOS name for the callers written against that interface.
int strupr(char* text);
int strnicmp(const char* a, const char* b, unsigned n);

// What an assertion failure does before it reports: the console registers
// writing out what it holds and putting the terminal back (none until then).
void sysSetAssertCleanup(void (*cleanup)());
// Reports a programming error in the form "%s:%u: failed assertion `%s'\n" and stops.
[[noreturn]] void sysAssertFail(const char* file, unsigned line, const char* cond);
// The one assertion of the program. A file that asserts names itself once,
//   constexpr const char* kSourceName = "name.cpp";
// and every report from it carries that name: never __FILE__, which would put
// the build machine's path into the program, and never a name of another
// file: a report leads to the file that failed.
#define SYS_ASSERT(cond) ((cond) ? (void)0 : sysAssertFail(kSourceName, __LINE__, #cond))
