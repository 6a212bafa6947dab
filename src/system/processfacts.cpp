#include "system/processfacts.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The snapshot alive now, innermost first. Taken and dropped by the thread
// that creates files; nothing else reads it.
const ProcessSnapshot* Current = nullptr;

mode_t ReadMask() {
  // The only way to read the mask is to set it: put the old value back at once.
  mode_t old = umask(0);
  umask(old);
  return old;
}

}  // namespace

ProcessSnapshot::ProcessSnapshot() : outer_(Current), mask_(ReadMask()), user_(geteuid()), group_(getegid()) {
  Current = this;
}

ProcessSnapshot::~ProcessSnapshot() { Current = outer_; }

mode_t sysCreationMask() { return Current != nullptr ? Current->mask_ : ReadMask(); }
uid_t sysEffectiveUser() { return Current != nullptr ? Current->user_ : geteuid(); }
gid_t sysEffectiveGroup() { return Current != nullptr ? Current->group_ : getegid(); }
