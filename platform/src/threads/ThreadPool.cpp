// The pool behind parallelFor.
//
// A call publishes a job (its task, a counter of claimed indices and how many
// workers may join) in the pool's list and runs tasks itself; idle workers
// take the oldest job that still wants helpers. When the caller runs out of
// indices it withdraws the job from the list, so that no worker joins late,
// and waits until the workers that joined have left it. The job lives on the
// caller's stack for that whole time.
//
// Workers are started when a call first wants them, up to the largest count
// asked for, and live as long as the process; the pool itself is never
// destroyed, so that no worker outlives what it uses during exit.
#include "platform_internal/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "platform_internal/PixelMemory.h"
#include "tamsel/CoreGraphics.h"

namespace tamsel::threads {
namespace {

// Whether the calling thread is running a task (nested calls run inline).
constinit thread_local bool insideTask = false;
// The threads that have an allowance of their own.
constinit std::atomic<std::size_t> threadsWithAllowance{0};

// The calling thread's own allowance; 0 follows the global count. A thread
// that ends with one is no longer counted.
struct Allowance {
  std::size_t threads = 0;

  std::size_t exchange(std::size_t given) noexcept {
    if (threads == 0 && given != 0) threadsWithAllowance.fetch_add(1, std::memory_order_relaxed);
    if (threads != 0 && given == 0) threadsWithAllowance.fetch_sub(1, std::memory_order_relaxed);
    return std::exchange(threads, given);
  }
  ~Allowance() { exchange(0); }
};
constinit thread_local Allowance threadAllowance;

std::size_t defaultThreadCount() noexcept {
  const char* text = std::getenv("TAMSEL_THREADS");
  if (text && *text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end == '\0' && value > 0) return std::min<std::size_t>(value, kTamselMaxThreadCount);
  }
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kTamselMaxThreadCount);
}

std::atomic<std::size_t>& threadCountCell() noexcept {
  static std::atomic<std::size_t> count{defaultThreadCount()};
  return count;
}

struct Job {
  Job(const std::function<void(std::size_t)>& task, std::size_t count, std::size_t helpersWanted,
      const graphics::ChargesToCaller& account) noexcept
      : task(task), count(count), helpersWanted(helpersWanted), account(account) {}

  const std::function<void(std::size_t)>& task;
  const std::size_t count;
  const std::size_t helpersWanted;
  const graphics::ChargesToCaller& account;

  std::atomic<std::size_t> next{0};
  // Guarded by the pool's mutex.
  std::size_t helpersJoined = 0;
  std::size_t helpersRunning = 0;
  std::exception_ptr error;

  // Claims and runs tasks until none are left.
  void work() noexcept {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        task(i);
      } catch (...) {
        next.store(count, std::memory_order_relaxed);
        recordError(std::current_exception());
      }
    }
  }

  void recordError(std::exception_ptr thrown) noexcept;
};

class Pool {
public:
  // Runs `job` on the calling thread and on the workers that join it.
  void run(Job& job) {
    std::list<Job*>::iterator entry;
    {
      std::lock_guard lock(mutex_);
      startWorkers(job.helpersWanted);
      entry = jobs_.insert(jobs_.end(), &job);
    }
    // The workers that join wake more, so that the caller starts on its
    // share after two wake-ups rather than one per worker.
    wakeHelpers(job.helpersWanted);
    job.work();
    std::unique_lock lock(mutex_);
    if (job.helpersJoined < job.helpersWanted) jobs_.erase(entry);
    jobLeft_.wait(lock, [&] { return job.helpersRunning == 0; });
  }

  std::mutex& mutex() noexcept { return mutex_; }

private:
  void startWorkers(std::size_t wanted) {
    for (; workers_ < wanted; ++workers_) std::thread([this] { serve(); }).detach();
  }

  void wakeHelpers(std::size_t wanted) {
    for (std::size_t i = 0; i < std::min<std::size_t>(wanted, kWakesPerJoin); ++i) workAvailable_.notify_one();
  }

  [[noreturn]] void serve() noexcept {
    insideTask = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      workAvailable_.wait(lock, [&] { return !jobs_.empty(); });
      Job& job = *jobs_.front();
      if (++job.helpersJoined == job.helpersWanted) jobs_.pop_front();
      ++job.helpersRunning;
      const std::size_t stillWanted = job.helpersWanted - job.helpersJoined;
      lock.unlock();
      wakeHelpers(stillWanted);
      {
        const graphics::ChargesToCaller::Scope charges(job.account);
        job.work();
      }
      lock.lock();
      if (--job.helpersRunning == 0) jobLeft_.notify_all();
    }
  }

  // Workers that each joiner wakes, so that wake-ups spread as a tree.
  static constexpr std::size_t kWakesPerJoin = 2;

  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable jobLeft_;
  std::list<Job*> jobs_;
  std::size_t workers_ = 0;
};

Pool& pool() {
  static Pool& instance = *new Pool;
  return instance;
}

void Job::recordError(std::exception_ptr thrown) noexcept {
  std::lock_guard lock(pool().mutex());
  if (!error) error = std::move(thrown);
}

}  // namespace

std::size_t threadsForCall() noexcept {
  if (insideTask) return 1;
  return threadAllowance.threads != 0 ? threadAllowance.threads : threadCountCell().load(std::memory_order_relaxed);
}

std::size_t callersWithOwnAllowance() noexcept { return threadsWithAllowance.load(std::memory_order_relaxed); }

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& task) {
  const std::size_t threads = std::min(threadsForCall(), count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  const graphics::ChargesToCaller account;
  Job job(task, count, threads - 1, account);
  insideTask = true;
  pool().run(job);
  insideTask = false;
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace tamsel::threads

size_t TamselGetThreadCount(void) { return tamsel::threads::threadCountCell().load(std::memory_order_relaxed); }

void TamselSetThreadCount(size_t threads) {
  tamsel::threads::threadCountCell().store(
      threads == 0 ? tamsel::threads::defaultThreadCount() : std::min<size_t>(threads, kTamselMaxThreadCount),
      std::memory_order_relaxed);
}

size_t TamselSetCallingThreadThreadCount(size_t threads) {
  return tamsel::threads::threadAllowance.exchange(std::min<size_t>(threads, kTamselMaxThreadCount));
}

void TamselParallelFor(size_t count, void (*task)(void* context, size_t index), void* context) {
  tamsel::threads::parallelFor(count, [task, context](std::size_t index) { task(context, index); });
}
