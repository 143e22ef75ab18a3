// The blur's kernels for AVX2 (compiled with -mavx2; see simd/Dispatch.h).
#include <cstddef>

#include "platform_internal/BlurKernels.h"

namespace tamsel::blur::avx2 {

constexpr std::size_t kVectorFloats = 8;

#include "blur/GaussianBlurKernels.inc"

}  // namespace tamsel::blur::avx2
