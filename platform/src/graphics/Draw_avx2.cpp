// The shadow's row loops, vectorised for AVX2 (compiled with -mavx2; see
// simd/Dispatch.h).
#include <cstddef>
#include <cstdint>

#include "graphics/DrawKernels.h"

namespace tamsel::graphics::avx2 {

#include "graphics/DrawKernels.inc"

}  // namespace tamsel::graphics::avx2
