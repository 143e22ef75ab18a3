// The command is built on the SDK and uses its names as its own.
#pragma once

namespace tamsel::sdk {}

namespace tamsel::host {
using namespace tamsel::sdk;
}  // namespace tamsel::host
