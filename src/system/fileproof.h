// Proof that a file is the very one seen before, not a later file that took
// its inode number. Device and inode alone cannot tell: a freed inode number
// is handed out again at once (ext4 does so), so a file removed and written
// anew by someone else can carry the old number. The file system's handle
// for an inode (name_to_handle_at) also holds its generation, which changes
// whenever the number is used again, so no user can make it come out equal.
#pragma once
#include <cstdint>

// A digest of the file handle of the open file `fd` (an O_PATH descriptor
// will do); 0 when the file system gives no handles, and the caller then has
// device and inode alone.
uint64_t sysFileProof(int fd);
