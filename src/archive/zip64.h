// The ZIP64 records: where an archive keeps what does not fit the classic
// 32-bit fields (sizes and offsets from 4 GiB, more than 65,535 entries).
#pragma once
#include <cstdint>

#include "system/records.h"
#include "system/zipformat.h"

class VuStream;

// What the ZIP64 end record says, and where it lies in the file.
using Zip64End = zipformat::Zip64End;

enum class Zip64Found { None, Found, Damaged };

// Looks for the locator right before the classic end record at `endPos` and
// for the ZIP64 end record it points at. An archive with bytes in front that
// its offsets do not count has its record right before the locator instead
// of where the locator says; both places are tried. None: no locator (a
// classic archive). Damaged: a locator whose record is nowhere, a record that
// names other disks or holds a different count for this disk.
Zip64Found FindZip64End(VuStream* stream, uint64_t fileSize, uint64_t endPos, Zip64End& out);

// The central record's sizes, offset and disk number that are all ones in
// their 32-bit fields, replaced by the values of its ZIP64 field. Which of the
// four 8-, 8-, 8- and 4-byte values the field holds follows from which
// 32-bit fields are all ones, in that order. False when a value is called for
// and the field is missing or too short for it.
bool ApplyZip64Field(central_fib* rec);
