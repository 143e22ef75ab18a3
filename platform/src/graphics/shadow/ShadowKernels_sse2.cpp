// The shadow's row loops, vectorised for SSE2, which every x86-64 processor
// has.
#include <cstddef>
#include <cstdint>

#include "platform_internal/ShadowKernels.h"

namespace tamsel::graphics::sse2 {

#include "graphics/shadow/ShadowKernels.inc"

}  // namespace tamsel::graphics::sse2
