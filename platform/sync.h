// The lock and the condition that the run's threads hand work over with,
// each the host's cheapest. On Windows they are the system's own slim lock and
// condition variable: the C++ library of the Windows build takes its
// std::mutex and std::condition_variable from a POSIX layer built on kernel
// semaphores and events, so that every wait and every wake-up there is a
// system call, which under Wine is a round trip through its server (five
// times slower than the slim pair, measured). Elsewhere they are the standard
// ones, which the thread checker knows.
//
// Both meet the standard's requirements for what they stand for: Mutex is
// Lockable (std::lock_guard, std::unique_lock), ConditionVariable waits with a
// std::unique_lock<Mutex>, with or without a predicate, and may wake up
// spuriously as the standard one may.
#pragma once

#include <condition_variable>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillane {

#ifdef _WIN32

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() { AcquireSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  friend class ConditionVariable;
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void wait(std::unique_lock<Mutex>& lock) {
    SleepConditionVariableSRW(&condition_, &lock.mutex()->lock_, INFINITE, 0);
  }
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }
  void notify_one() { WakeConditionVariable(&condition_); }
  void notify_all() { WakeAllConditionVariable(&condition_); }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

#else

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;

#endif

}  // namespace quillane
