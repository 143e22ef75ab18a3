// The command's exit statuses and the error that carries one to main.
#pragma once

#include <stdexcept>
#include <string>

namespace tamsel::sdk {

enum class ExitStatus : int {
  Done = 0,
  InputOutput = 1,       // an input missing, unreadable or not an image file; an output not writable
  Usage = 2,             // unknown command, filter, key or option; a bad value; a misplaced option
  LibraryException = 3,  // the library raised its named exception
  Bundle = 4,            // the bundle cannot be found or loaded, or refuses registration
};

// A failure with the one line to print (without the "tamsel: " prefix) and
// the status to exit with.
class Failure : public std::runtime_error {
public:
  Failure(ExitStatus status, const std::string& message) : std::runtime_error(message), status_(status) {}
  ExitStatus status() const noexcept { return status_; }

private:
  ExitStatus status_;
};

inline ExitStatus worse(ExitStatus a, ExitStatus b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

}  // namespace tamsel::sdk
