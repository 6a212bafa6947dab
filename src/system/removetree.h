// Removing a directory tree the program made itself (an installer's temporary
// directory), addressed only through directory descriptors: every component
// is opened from its parent with O_NOFOLLOW, and a symbolic link met inside
// is removed as a link, never followed. Somebody who swaps a directory for a
// link during the removal can at most make the removal stop short. A
// directory whose owner took away their own rights (mode 000) gets them back
// before it goes; a tree of any depth goes, its directories moved up as the
// walk meets them, so neither the stack nor a fixed depth limits it.
//
// Only system calls are used (no allocation, no stdio, no DIR streams), so
// the interrupt handler may call it before the process ends.
#pragma once

// Removes `name` in the directory `parentFd` (AT_FDCWD for the current one)
// and everything below it. Returns 0 when it is gone, -1 when something was
// left behind.
int RemoveTreeAt(int parentFd, const char* name);
