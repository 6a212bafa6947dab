// The shell's look-up of a command name along $PATH.
#pragma once

// out (a _MAX_PATH buffer) receives dir/name of the first directory of $PATH
// holding an executable regular file of that name. Result 1 when found, else
// 0; a name holding a '/' is never looked up.
int FindProgramOnPath(const char* name, char* out);
