// Which file is the archive when the program runs by its own name.
//
// A self-extracting file is the program with an archive behind it; its first
// word (the invocation path) names the archive, and every plain word after it
// is an output directory or a file specification. The program installed on
// its own ("vusfx") carries no archive, so there the first plain word may name
// one instead: "vusfx archive.zip [options] [files...]".
#pragma once

// The exit status of a run of a copy that carries no archive and was named
// none. It differs from every error number, so scripts can tell "nothing to
// extract from" apart from a damaged or missing archive.
constexpr int NO_ARCHIVE_STATUS = 26;

// Called with the first plain word after the invocation path. When the
// archive name still comes from the invocation path and that file is a
// program with nothing behind it, `word` becomes the archive name, whatever
// it names: a missing file, a folder or a damaged archive then gets the
// archive search's own error for it. The result is then true and the word is
// used up; otherwise nothing changes and the result is false.
bool TakeArchiveFromFirstWord(const char* word);

// Ends the run with NO_ARCHIVE_STATUS and a plain message when the archive
// name still comes from the invocation path and that file carries no archive.
void RefuseBareProgram();

// True when `path` names a program whose ELF image covers the whole file, so
// no archive can follow it.
bool IsBareProgram(const char* path);

// The file the invocation path `name` names: as given when it holds a slash;
// for a bare command name, the running program's own file when the name is
// its name, else the file of that name in the current directory, else along
// PATH. `out` holds _MAX_PATH bytes.
bool FindOwnFile(const char* name, char* out);
