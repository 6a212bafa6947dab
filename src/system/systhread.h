// Threads, locks and wake-ups straight from POSIX. The C++ library's own
// bring in its error-reporting machinery, close to a tenth of the static
// stub; these fail the way the rest of the program does, by telling the
// caller.
#pragma once
#include <pthread.h>

class SysMutex {
 public:
  SysMutex() { pthread_mutex_init(&m_, nullptr); }
  ~SysMutex() { pthread_mutex_destroy(&m_); }
  SysMutex(const SysMutex&) = delete;
  SysMutex& operator=(const SysMutex&) = delete;
  void Lock() { pthread_mutex_lock(&m_); }
  void Unlock() { pthread_mutex_unlock(&m_); }
  pthread_mutex_t* Native() { return &m_; }

 private:
  pthread_mutex_t m_;
};

// Holds a SysMutex for a scope; may let go and take it again inside it.
class SysLock {
 public:
  explicit SysLock(SysMutex& m) : m_(m) { m_.Lock(); }
  ~SysLock() {
    if (held_) m_.Unlock();
  }
  SysLock(const SysLock&) = delete;
  SysLock& operator=(const SysLock&) = delete;
  void Unlock() {
    m_.Unlock();
    held_ = false;
  }
  void Relock() {
    m_.Lock();
    held_ = true;
  }
  SysMutex& Mutex() { return m_; }

 private:
  SysMutex& m_;
  bool held_ = true;
};

class SysCond {
 public:
  SysCond() { pthread_cond_init(&c_, nullptr); }
  ~SysCond() { pthread_cond_destroy(&c_); }
  SysCond(const SysCond&) = delete;
  SysCond& operator=(const SysCond&) = delete;
  // The lock is held around the call; the caller checks its condition again.
  void Wait(SysLock& lock) { pthread_cond_wait(&c_, lock.Mutex().Native()); }
  void WakeOne() { pthread_cond_signal(&c_); }
  void WakeAll() { pthread_cond_broadcast(&c_); }

 private:
  pthread_cond_t c_;
};

// A thread running `body(arg)`, started with every signal blocked: signals
// belong to the thread that owns the terminal.
class SysThread {
 public:
  SysThread() = default;
  ~SysThread() { Join(); }
  SysThread(const SysThread&) = delete;
  SysThread& operator=(const SysThread&) = delete;
  bool Start(void (*body)(void*), void* arg);
  void Join();
  bool Running() const { return running_; }

 private:
  pthread_t t_{};
  bool running_ = false;
  void (*body_)(void*) = nullptr;
  void* arg_ = nullptr;
  static void* Trampoline(void* self);
};
