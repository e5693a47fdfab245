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

namespace quillane {

#ifdef _WIN32

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  friend class ConditionVariable;
  // An SRWLOCK, one pointer that starts null, kept opaque so that the
  // system's header stays out of the engine's.
  void* lock_ = nullptr;
};

class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void wait(std::unique_lock<Mutex>& lock);
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }
  void notify_one();
  void notify_all();

 private:
  void* condition_ = nullptr;  // a CONDITION_VARIABLE, as Mutex's lock
};

#else

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;

#endif

}  // namespace quillane
