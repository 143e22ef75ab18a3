#include "tamsel/sdk/TemporaryFiles.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <type_traits>

namespace tamsel::sdk {

namespace {

enum EntryState : int { kFree, kClaimed, kWatched };

// Shields open, in the low bits, and whether a signal has come.
constexpr unsigned kEnding = 1u << 31;
std::atomic<unsigned> shields{0};
std::atomic<int> endingSignal{0};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

struct TemporaryEntry {
  std::atomic<int> state{kFree};
  char name[TemporaryName::kCapacity];
};
// Nothing destroys the table, so that a signal during exit finds it whole.
static_assert(std::is_trivially_destructible_v<TemporaryEntry>);

namespace {

// Enough for every worker of a batch to hold its output; more wait for one
// to be freed.
std::array<TemporaryEntry, 256> entries;

// Async-signal-safe: atomics, unlink, sigaction and raise only.
void removeWatched() {
  for (auto& entry : entries)
    if (entry.state.load(std::memory_order_acquire) == kWatched) unlink(entry.name);
}

void endBy(int signal) {
  removeWatched();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(signal, &standard, nullptr);
  // In the handler the signal is blocked and comes as the handler returns;
  // elsewhere it comes at once.
  raise(signal);
}

extern "C" void onSignal(int signal) {
  const int savedErrno = errno;
  endingSignal.store(signal);
  const unsigned before = shields.fetch_or(kEnding);
  // Open shields: the last to close ends the process. A second signal finds
  // the end under way.
  if (before == 0) endBy(signal);
  errno = savedErrno;
}

}  // namespace

void removeTemporariesOnSignals() {
  struct sigaction handler {};
  handler.sa_handler = onSignal;
  handler.sa_flags = SA_RESTART;
  sigemptyset(&handler.sa_mask);
  for (const int signal : kSignals) sigaddset(&handler.sa_mask, signal);
  for (const int signal : kSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
      sigaction(signal, &handler, nullptr);
  }
}

SignalShield::SignalShield() {
  unsigned open = shields.load();
  do {
    // The process is ending: whatever this shield would guard must not start.
    if (open & kEnding)
      for (;;) pause();
  } while (!shields.compare_exchange_weak(open, open + 1));
}

SignalShield::~SignalShield() {
  if (shields.fetch_sub(1) == (kEnding | 1)) endBy(endingSignal.load());
}

TemporaryName::TemporaryName(const char* pattern)
    : entry_([]() -> TemporaryEntry& {
        for (;;) {
          for (auto& entry : entries) {
            int expected = kFree;
            if (entry.state.compare_exchange_strong(expected, kClaimed)) return entry;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }()) {
  std::strncpy(entry_.name, pattern, kCapacity - 1);
  entry_.name[kCapacity - 1] = '\0';
}

TemporaryName::~TemporaryName() { entry_.state.store(kFree, std::memory_order_release); }

char* TemporaryName::data() { return entry_.name; }
const char* TemporaryName::c_str() const { return entry_.name; }
void TemporaryName::watch() { entry_.state.store(kWatched, std::memory_order_release); }
void TemporaryName::forget() { entry_.state.store(kClaimed, std::memory_order_release); }

}  // namespace tamsel::sdk
