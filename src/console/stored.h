// Every fixed message kept scrambled in the binary, with its stored size.
// Printed through EncPrint, EncPrtLine or EncPrtf.
#pragma once
#include <cstdint>

#include "console/scramble.h"

namespace stored {

// Its %s conversions are filled only when it goes through EncPrtf, which unscrambles the format
// before formatting.
inline constexpr auto Banner = Scrambled<48>("VUSFX Self-Extractor %s for %s\n");
inline constexpr auto ArchiveIntro = Scrambled<16>(" files from: ");
inline constexpr auto MethodSeparator = Scrambled<6>(": ");
inline constexpr auto Testing = Scrambled<19>("      Testing: ");
inline constexpr auto SkipExisting = Scrambled<28>("Skipping existing file: ");
inline constexpr auto SkipNewer = Scrambled<40>("Skipping, existing file is newer: ");
// "OK" has 2 characters and a stored size of 6 leaves room for 3, since the passes keep N - 3 text
// bytes; 5 is the smallest size that would still compile for it.
inline constexpr auto TestOk = Scrambled<6>("OK");
inline constexpr auto AVMark = Scrambled<8>(" [AV]");
inline constexpr auto AVHeading = Scrambled<34>("Authentic archive, creator: ");
inline constexpr auto CommentLabel = Scrambled<7>("\n>> ");
inline constexpr auto ConsoleHeader = Scrambled<16>("to console:");
inline constexpr auto NoWildcards = Scrambled<34>("Wildcards not allowed in a name");
// PrtComment prints this at each 0x13 mark in a comment, and only when a person can answer.
inline constexpr auto CommentPause = Scrambled<46>("Press Space or Enter to go on, Esc to abort");
inline constexpr auto PasswordPrompt = Scrambled<14>("Password: ");
inline constexpr auto LastDisk = Scrambled<83>("Insert the LAST disk of the spanned archive, then press a key ");
// The %u is filled by EncPrtf with the disk number.
inline constexpr auto SpecificDisk = Scrambled<62>("Insert disk %u of the spanned archive, then press a key ");

// The name as text, and the stored bytes with their size, in the form STORED hands to the
// printers.
struct Entry {
  const char* role;
  const uint8_t* data;
  int size;
};

// #m turns the constant's name into the role text.
#define STORED_ENTRY(m) \
  Entry { #m, m.data(), static_cast < int>(m.size()) }
// Lists the sixteen messages above; a new message appears here only with its own STORED_ENTRY.
inline constexpr Entry All[] = {
    STORED_ENTRY(Banner),       STORED_ENTRY(ArchiveIntro),   STORED_ENTRY(MethodSeparator), STORED_ENTRY(Testing),
    STORED_ENTRY(SkipExisting), STORED_ENTRY(SkipNewer),      STORED_ENTRY(TestOk),          STORED_ENTRY(AVMark),
    STORED_ENTRY(AVHeading),    STORED_ENTRY(CommentLabel),   STORED_ENTRY(ConsoleHeader),   STORED_ENTRY(NoWildcards),
    STORED_ENTRY(CommentPause), STORED_ENTRY(PasswordPrompt), STORED_ENTRY(LastDisk),        STORED_ENTRY(SpecificDisk),
};
#undef STORED_ENTRY

}  // namespace stored

// Pointer and size of a stored message, as the printers take them.
#define STORED(m) (stored::m).data(), static_cast<int>((stored::m).size())
