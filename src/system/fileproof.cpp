#include "system/fileproof.h"

#include <fcntl.h>

namespace {

// Handles of local file systems are 8 to 40 bytes; the largest the kernel
// gives (MAX_HANDLE_SZ) is 128.
constexpr unsigned kHandleRoom = 128;

}  // namespace

uint64_t sysFileProof(int fd) {
  alignas(file_handle) unsigned char buf[sizeof(file_handle) + kHandleRoom];
  file_handle* handle = reinterpret_cast<file_handle*>(buf);
  handle->handle_bytes = kHandleRoom;
  int mountId = 0;
  if (name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH) != 0) return 0;
  const unsigned char* bytes = buf + sizeof(file_handle);
  // FNV-1a over the handle's type and bytes: the generation in them is what
  // a reused inode number cannot repeat.
  uint64_t digest = 0xCBF29CE484222325ull;
  auto mix = [&digest](unsigned char b) { digest = (digest ^ b) * 0x100000001B3ull; };
  for (unsigned i = 0; i < sizeof handle->handle_type; ++i)
    mix(static_cast<unsigned char>(static_cast<unsigned>(handle->handle_type) >> (8 * i)));
  for (unsigned i = 0; i < handle->handle_bytes && i < kHandleRoom; ++i) mix(bytes[i]);
  return digest == 0 ? 1 : digest;
}
