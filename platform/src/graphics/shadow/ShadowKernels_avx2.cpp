// The shadow's row loops, vectorised for AVX2 (compiled with -mavx2; see
// simd/Dispatch.h).
#include <cstddef>
#include <cstdint>

#include "platform_internal/ShadowKernels.h"

namespace tamsel::graphics::avx2 {

#include "graphics/shadow/ShadowKernels.inc"

}  // namespace tamsel::graphics::avx2
