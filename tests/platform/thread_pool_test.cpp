// The pool that spreads one call's work over threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform_internal/PixelMemory.h"
#include "platform_internal/ThreadPool.h"
#include "tamsel/CoreGraphics.h"

namespace {

using tamsel::threads::parallelFor;

class ThreadPool : public ::testing::Test {
protected:
  // The thread counts and the memory limit outlive a test, so they are put back even after a
  // failed assertion; otherwise the next test would start with this one's settings.
  void TearDown() override {
    TamselSetThreadCount(0);
    TamselSetCallingThreadThreadCount(0);
    TamselSetPixelMemoryLimit(0);
  }
};

TEST_F(ThreadPool, RunsEveryTaskOnceOnAtMostTheAllowedThreads) {
  for (const std::size_t threads : {1, 2, 7}) {
    TamselSetThreadCount(threads);
    std::vector<std::atomic<int>> runs(1000);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    // Tasks may run at the same time: each counter is atomic, but the set is not made for
    // concurrent inserts and needs the lock.
    parallelFor(runs.size(), [&](std::size_t i) {
      runs[i].fetch_add(1);
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
    });
    for (const auto& count : runs) ASSERT_EQ(count.load(), 1);
    // An upper bound only, since a few quick threads may finish all the tasks before another takes
    // one.
    EXPECT_LE(seen.size(), threads);
  }
}

TEST_F(ThreadPool, TheCallingThreadsAllowanceWinsOverTheGlobalCount) {
  TamselSetThreadCount(8);
  EXPECT_EQ(tamsel::threads::threadsForCall(), 8u);
  // The setter returns the allowance it replaces: 0 while none is set, then 3 at the later call.
  // The new thread below has none of its own and gets the global 8.
  EXPECT_EQ(TamselSetCallingThreadThreadCount(3), 0u);
  EXPECT_EQ(tamsel::threads::threadsForCall(), 3u);
  std::thread other([] { EXPECT_EQ(tamsel::threads::threadsForCall(), 8u); });
  other.join();
  EXPECT_EQ(TamselSetCallingThreadThreadCount(0), 3u);
  TamselSetThreadCount(100000);
  EXPECT_EQ(TamselGetThreadCount(), kTamselMaxThreadCount);
}

TEST_F(ThreadPool, NestedCallsRunInlineAndFinish) {
  TamselSetThreadCount(4);
  std::atomic<int> inner{0};
  parallelFor(16, [&](std::size_t) {
    // Inside a task the allowance is 1, so the inner loop stays on the thread that runs the task;
    // 16 · 16 tasks make 256.
    EXPECT_EQ(tamsel::threads::threadsForCall(), 1u);
    parallelFor(16, [&](std::size_t) { inner.fetch_add(1); });
  });
  EXPECT_EQ(inner.load(), 256);
}

TEST_F(ThreadPool, AThrowingTaskReachesTheCaller) {
  TamselSetThreadCount(4);
  EXPECT_THROW(parallelFor(1000,
                           [&](std::size_t i) {
                             // Ten tasks throw (10, 110, up to 910), perhaps several at once, yet
                             // the caller receives a single exception.
                             if (i % 100 == 10) throw std::runtime_error("task");
                           }),
               std::runtime_error);
  // The pool still works after a failed call.
  std::atomic<int> after{0};
  parallelFor(64, [&](std::size_t) { after.fetch_add(1); });
  EXPECT_EQ(after.load(), 64);
}

TEST_F(ThreadPool, WorkersChargeTheCallersAccount) {
  TamselSetThreadCount(4);
  TamselSetPixelMemoryLimit(1 << 20);
  std::vector<tamsel::graphics::PixelCharge> charges(8);
  std::atomic<int> taken{0};
  // Each take asks for 204800 bytes of 1048576. Five make 1024000, a sixth would need 1228800, so
  // three of the eight are refused and add nothing to the live count.
  parallelFor(charges.size(), [&](std::size_t i) { taken += charges[i].take(200 << 10) ? 1 : 0; });
  // Five fit in the caller's 1 MiB, wherever they were taken.
  EXPECT_EQ(taken.load(), 5);
  EXPECT_EQ(tamsel::graphics::livePixelBytes(), std::size_t{5} * (200 << 10));
  // Destroying the charges gives their bytes back, on the caller's thread even where a worker took
  // them.
  charges.clear();
  EXPECT_EQ(tamsel::graphics::livePixelBytes(), 0u);
}

TEST_F(ThreadPool, CallsFromManyThreadsShareTheWorkers) {
  TamselSetThreadCount(4);
  std::vector<std::thread> callers;
  std::atomic<long> sum{0};
  for (int c = 0; c < 8; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) parallelFor(33, [&](std::size_t i) { sum += static_cast<long>(i); });
    });
  }
  for (auto& caller : callers) caller.join();
  // One call adds 0 + 1 + … + 32 = 528, and 8 callers with 50 rounds each make 211200; a lost or
  // repeated task would change the sum.
  EXPECT_EQ(sum.load(), 8L * 50 * (32 * 33 / 2));
}

}  // namespace
