// The temporary files that outputs are written to and not yet renamed, kept
// where a signal handler can reach them: once a program installs the handlers,
// SIGINT, SIGTERM or SIGHUP removes them, then ends the process by that signal.
//
// The handler allocates nothing and takes no lock: the names sit in a fixed
// table of fixed buffers. Work that a signal must not cut in two (making and
// registering a file, renaming a group of outputs) runs inside a
// SignalShield; a signal that comes meanwhile is acted on when the last open
// shield closes.
#pragma once

#include <climits>
#include <cstddef>

namespace tamsel::sdk {

struct TemporaryEntry;

// Installs the handlers, leaving alone a signal that the process ignores (as
// under nohup). Call once, before any thread starts.
void removeTemporariesOnSignals();

// While one is open anywhere in the process, a signal waits. Do not open
// one inside another on the same thread.
class SignalShield {
public:
  SignalShield();   // when a signal has come already, waits for the end
  ~SignalShield();  // the last to close acts on a signal that waited
  SignalShield(const SignalShield&) = delete;
  SignalShield& operator=(const SignalShield&) = delete;
};

// One entry of the table: a buffer for a temporary file's name that the
// handler removes once it is watched.
class TemporaryName {
public:
  static constexpr std::size_t kCapacity = PATH_MAX;  // bytes with the final NUL

  // Takes a free entry (waiting when every one is in use) and copies
  // `pattern` into it; `pattern` is shorter than kCapacity.
  explicit TemporaryName(const char* pattern);
  ~TemporaryName();  // frees the entry
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  char* data();  // the name, for mkstemp to complete
  const char* c_str() const;
  void watch();   // the file exists: a signal removes it (inside a shield)
  void forget();  // the file is renamed or removed: a signal leaves the name alone

private:
  TemporaryEntry& entry_;
};

}  // namespace tamsel::sdk
