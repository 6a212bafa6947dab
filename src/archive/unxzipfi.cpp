// Readers that decode the little-endian on-disk ZIP records field by field
// into the host-order in-memory records.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/zipfile.h"
#include "console/messages.h"
#include "system/records.h"
#include "system/sysfile.h"

constexpr const char* kSourceName = "unxzipfi.cpp";  // the file named in assertion reports

void UxRead_Local(VuZipFile* zip, local_fib* pLocal) {
  SYS_ASSERT(pLocal != nullptr);
  SYS_ASSERT(zip != nullptr);
  uint8_t b[LOCAL_FIXED];
  zip->ReadZipVerify(b, LOCAL_FIXED);  // a short header ends the run (153)
  pLocal->signature = GetLE32(b + 0);
  pLocal->version_needed = GetLE16(b + 4);
  pLocal->flags = GetLE16(b + 6);
  pLocal->method = GetLE16(b + 8);
  pLocal->time_date = GetLE32(b + 10);
  pLocal->crc = GetLE32(b + 14);
  pLocal->compressed_size = GetLE32(b + 18);
  pLocal->uncompressed_size = GetLE32(b + 22);
  pLocal->name_length = GetLE16(b + 26);
  pLocal->extra_length = GetLE16(b + 28);
}

void UxRead_Cend(central_end* pCend, const void* source) {
  SYS_ASSERT(pCend != nullptr);
  SYS_ASSERT(source != nullptr);
  const uint8_t* b = static_cast<const uint8_t*>(source);
  pCend->signature = GetLE32(b + 0);
  pCend->this_disk = GetLE16(b + 4);
  pCend->central_disk = GetLE16(b + 6);
  pCend->entries_this_disk = GetLE16(b + 8);
  pCend->total_entries = GetLE16(b + 10);
  pCend->central_size = GetLE32(b + 12);
  pCend->central_offset = GetLE32(b + 16);
  pCend->comment_length = GetLE16(b + 20);
}

// The caller guarantees that the fixed part and the name, extra field and
// comment the record announces all lie inside the bytes it has loaded.
central_fib* UxRead_Cntrl(const void* pSource) {
  SYS_ASSERT(pSource != nullptr);
  const uint8_t* b = static_cast<const uint8_t*>(pSource);
  size_t variable = size_t{GetLE16(b + 28)} + GetLE16(b + 30) + GetLE16(b + 32);
  central_fib* pNewCentral = static_cast<central_fib*>(std::malloc(sizeof(central_fib) + variable));
  if (pNewCentral == NULL) Error(ERR_NO_MEMORY_DIRECTORY, "");
  pNewCentral->signature = GetLE32(b + 0);
  pNewCentral->version_made_by = GetLE16(b + 4);
  pNewCentral->version_needed = GetLE16(b + 6);
  pNewCentral->flags = GetLE16(b + 8);
  pNewCentral->method = GetLE16(b + 10);
  pNewCentral->time_date = GetLE32(b + 12);
  pNewCentral->crc = GetLE32(b + 16);
  pNewCentral->compressed_size = GetLE32(b + 20);
  pNewCentral->uncompressed_size = GetLE32(b + 24);
  pNewCentral->name_length = GetLE16(b + 28);
  pNewCentral->extra_length = GetLE16(b + 30);
  pNewCentral->comment_length = GetLE16(b + 32);
  pNewCentral->disk_number_start = GetLE16(b + 34);
  pNewCentral->internal_attributes = GetLE16(b + 36);
  pNewCentral->external_attributes = GetLE32(b + 38);
  pNewCentral->local_header_offset = GetLE32(b + 42);
  if (variable != 0) std::memcpy(pNewCentral + 1, b + CENTRAL_FIXED, variable);
  return pNewCentral;
}

void FreeCentral(central_fib* p) { std::free(p); }
