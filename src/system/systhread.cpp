#include "system/systhread.h"

#include <signal.h>

void* SysThread::Trampoline(void* self) {
  // Again from inside: a runtime that starts threads through wrappers of its
  // own (the sanitizers do) may not pass the attributes' mask on.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, nullptr);
  auto* t = static_cast<SysThread*>(self);
  t->body_(t->arg_);
  return nullptr;
}

bool SysThread::Start(void (*body)(void*), void* arg) {
  if (running_) return false;
  body_ = body;
  arg_ = arg;
  // The new thread starts with every signal blocked, set in its attributes:
  // the calling thread's own mask never changes, so a signal meant for it
  // is never held up while a thread is being made.
  sigset_t all;
  sigfillset(&all);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  running_ =
      pthread_attr_setsigmask_np(&attr, &all) == 0 && pthread_create(&t_, &attr, &SysThread::Trampoline, this) == 0;
  pthread_attr_destroy(&attr);
  return running_;
}

void SysThread::Join() {
  if (!running_) return;
  pthread_join(t_, nullptr);
  running_ = false;
}
