// The shell's look-up of a command name along $PATH.
#pragma once

// out (a _MAX_PATH buffer) receives dir/name of the first directory of $PATH
// holding an executable regular file of that name. Result 1 when found, else
// 0; a name holding a '/' is never looked up.
int FindProgramOnPath(const char* name, char* out);

// The running program's own file. `out` (a _MAX_PATH buffer) receives its
// path as the kernel knows it (/proc/self/exe); result 0 when /proc is not
// mounted (an empty chroot) or the file is gone.
int RunningProgramPath(char* out);

// 1 when `path` is the running program's own file (same device and inode as
// /proc/self/exe), 0 when it is another file, -1 when that cannot be told
// (no /proc).
int IsRunningProgram(const char* path);
