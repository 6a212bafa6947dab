// The process's file-creation mask and its effective user and group, read
// once for a stretch of work that changes none of them.
//
// Extraction asks for them per entry: the mask for every file it creates,
// the ids for every owner and mode it restores. The program itself never
// changes them, so an extractor holds a snapshot while it runs and these
// questions are answered from it, instead of two umask calls per file and a
// geteuid and a getegid per restored entry. Without a snapshot alive each
// question goes to the system, as code that changes them between calls (a
// test, a child that gives up root) needs.
#pragma once
#include <sys/types.h>

class ProcessSnapshot {
 public:
  ProcessSnapshot();
  ~ProcessSnapshot();
  ProcessSnapshot(const ProcessSnapshot&) = delete;
  ProcessSnapshot& operator=(const ProcessSnapshot&) = delete;

 private:
  friend mode_t sysCreationMask();
  friend uid_t sysEffectiveUser();
  friend gid_t sysEffectiveGroup();
  const ProcessSnapshot* outer_;  // the snapshot this one hides, if any
  mode_t mask_;
  uid_t user_;
  gid_t group_;
};

// The file-creation mask (umask), the effective user and the effective group.
mode_t sysCreationMask();
uid_t sysEffectiveUser();
gid_t sysEffectiveGroup();
