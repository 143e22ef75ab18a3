// The message of the SDK's Failure that an action raises, or "" when it
// raises none: what the readers' tests compare.
#pragma once

#include <functional>
#include <string>

#include "tamsel/sdk/Status.h"

namespace tamsel::host_testing {

inline std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const tamsel::sdk::Failure& failure) {
    return failure.what();
  }
  return "";
}

}  // namespace tamsel::host_testing
