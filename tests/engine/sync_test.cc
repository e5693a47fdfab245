#include "platform/sync.h"

#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillane {
namespace {

// Two threads hand a turn back and forth, each waiting for its own with a
// predicate, as the pipeline's threads hand files over: every hand-over
// arrives, none is taken twice, and nothing hangs.
TEST(SyncTest, TurnsHandedBackAndForthAllArrive) {
  constexpr int kTurns = 5000;
  Mutex mutex;
  ConditionVariable turn_changed;
  int turn = 0;  // 0: the first thread's, 1: the second's
  std::vector<int> taken;
  auto take_turns = [&](int mine) {
    for (int i = 0; i < kTurns; ++i) {
      std::unique_lock lock(mutex);
      turn_changed.wait(lock, [&] { return turn == mine; });
      taken.push_back(mine);
      turn = 1 - mine;
      turn_changed.notify_all();
    }
  };
  std::thread second(take_turns, 1);
  take_turns(0);
  second.join();
  ASSERT_EQ(taken.size(), 2u * kTurns);
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], static_cast<int>(i % 2)) << i;
}

// Each item is told to the consumers with one notify_one, and the next is not
// made until it is taken: a wake-up that reached no waiting consumer would
// leave the producer waiting for ever.
TEST(SyncTest, OneWakeUpPerItemReachesAConsumer) {
  constexpr int kItems = 2000;
  constexpr int kConsumers = 3;
  Mutex mutex;
  ConditionVariable item_ready;
  ConditionVariable item_taken;
  bool item_waiting = false;
  bool no_more = false;
  std::vector<int> taken_by(kConsumers, 0);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      std::unique_lock lock(mutex);
      for (;;) {
        item_ready.wait(lock, [&] { return item_waiting || no_more; });
        if (!item_waiting) return;
        item_waiting = false;
        ++taken_by[c];
        item_taken.notify_one();
      }
    });
  }
  {
    std::unique_lock lock(mutex);
    for (int i = 0; i < kItems; ++i) {
      item_waiting = true;
      item_ready.notify_one();
      item_taken.wait(lock, [&] { return !item_waiting; });
    }
    no_more = true;
    item_ready.notify_all();
  }
  for (std::thread& consumer : consumers) consumer.join();
  int taken = 0;
  for (int count : taken_by) taken += count;
  EXPECT_EQ(taken, kItems);
}

TEST(SyncTest, TryLockFailsWhileAnotherThreadHoldsTheLock) {
  Mutex mutex;
  std::unique_lock held(mutex);
  bool taken = true;
  std::thread([&] { taken = mutex.try_lock(); }).join();
  EXPECT_FALSE(taken);
  held.unlock();
  std::thread([&] {
    taken = mutex.try_lock();
    if (taken) mutex.unlock();
  }).join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace quillane
