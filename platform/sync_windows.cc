/*
 * Runs each operation by passing the address of the object's own pointer to the system's slim lock
 * and condition variable functions. Nothing is set up or torn down, as null is the initial state
 * of both.
 */
#include "platform/sync.h"

#include <windows.h>

namespace quillane {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && alignof(SRWLOCK) == alignof(void*));
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*) &&
              alignof(CONDITION_VARIABLE) == alignof(void*));

PSRWLOCK AsLock(void*& lock) { return reinterpret_cast<PSRWLOCK>(&lock); }
PCONDITION_VARIABLE AsCondition(void*& condition) {
  return reinterpret_cast<PCONDITION_VARIABLE>(&condition);
}

}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(AsLock(lock_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(AsLock(lock_)) != 0; }
void Mutex::unlock() { ReleaseSRWLockExclusive(AsLock(lock_)); }

void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
  // The sleep releases the lock and takes it again before returning, so the caller must hold it.
  SleepConditionVariableSRW(AsCondition(condition_), AsLock(lock.mutex()->lock_), INFINITE, 0);
}
void ConditionVariable::notify_one() { WakeConditionVariable(AsCondition(condition_)); }
void ConditionVariable::notify_all() { WakeAllConditionVariable(AsCondition(condition_)); }

}  // namespace quillane
