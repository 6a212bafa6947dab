#include "system/systhread.h"

#include <signal.h>

void* SysThread::Trampoline(void* self) {
  auto* t = static_cast<SysThread*>(self);
  t->body_(t->arg_);
  return nullptr;
}

bool SysThread::Start(void (*body)(void*), void* arg) {
  if (running_) return false;
  body_ = body;
  arg_ = arg;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  running_ = pthread_create(&t_, nullptr, &SysThread::Trampoline, this) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return running_;
}

void SysThread::Join() {
  if (!running_) return;
  pthread_join(t_, nullptr);
  running_ = false;
}
