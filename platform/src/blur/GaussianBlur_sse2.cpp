// The blur's kernels for SSE2, which every x86-64 processor has.
#include <cstddef>

#include "platform_internal/BlurKernels.h"

namespace tamsel::blur::sse2 {

constexpr std::size_t kVectorFloats = 8;

#include "blur/GaussianBlurKernels.inc"

}  // namespace tamsel::blur::sse2
