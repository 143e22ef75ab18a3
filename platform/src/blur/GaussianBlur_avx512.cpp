// The blur's kernels for AVX-512 (compiled with -mavx512f -mavx512vl
// -mavx512bw -mavx512dq -mno-fma; see simd/Dispatch.h): one vector of
// sixteen floats per sample of a group.
#include <cstddef>

#include "platform_internal/BlurKernels.h"

namespace tamsel::blur::avx512 {

constexpr std::size_t kVectorFloats = 16;

#include "blur/GaussianBlurKernels.inc"

}  // namespace tamsel::blur::avx512
