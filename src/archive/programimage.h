// Where the program in front of a self-extracting archive ends, read from its
// own ELF headers (programimage.cpp says why the offsets cannot tell).
#pragma once
#include <cstdint>

class VuStream;

// The file size of the ELF program the file `stream` (of `size` bytes) begins
// with: its headers, tables and every segment's bytes. 0 when the file does
// not begin with such a program.
uint32_t ProgramImageEnd(VuStream* stream, uint64_t size);
// The same for the file `path`, opened for reading and closed again, and the
// file's size; false when it cannot be opened.
bool ProgramImageOf(const char* path, uint32_t* image, uint64_t* size);
