// The span kernels' AVX2 forms (SpanKernels_avx2.cpp). Each takes the whole
// blocks of eight pixels at the start of a span and answers how many pixels
// it did; the baseline form in SpanKernels.cpp does the rest, and all of a
// span where simd::instructionSet() is the baseline, with the same results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_internal/SpanKernels.h"

namespace tamsel::image {

struct WideSpanKernels {
  std::size_t (*loadAlphaOfRgba8)(const std::uint8_t* rgba, std::size_t count, float* alpha);
  std::size_t (*loadAlphaAndBytesOfRgba8)(const std::uint8_t* rgba, std::size_t count, float* alpha,
                                          std::uint8_t* alphas);
  std::size_t (*alphaMatrixAlphaAndBytesOfRgba8)(const std::uint8_t* rgba, float weight, float bias, std::size_t count,
                                                 float* alpha, std::uint8_t* alphas);
  std::size_t (*alphaMatrixLuminance)(const float* weight, const float* bias, std::size_t count, float* values);
  std::size_t (*alphaMatrixLuminanceOfRgba8)(const std::uint8_t* rgba, const float* weight, const float* bias,
                                             std::size_t count, float* luma);
  std::size_t (*alphaMatrixLuminanceOfAlpha8)(const std::uint8_t* alphas, const float* weight, const float* bias,
                                              std::size_t count, float* luma);
  std::size_t (*alphaMatrixAlphaOfRgba8)(const std::uint8_t* rgba, float weight, float bias, std::size_t count,
                                         float* alpha);
  std::size_t (*storeMaskedColorRgba8)(const float* color, const float* coverage, const float* weight,
                                       MaskWeight factor, std::size_t count, std::uint8_t* out);
  std::size_t (*storeMaskedColorOfAlphas)(const float* color, const float* coverage, const std::uint8_t* alphas,
                                          const float* factorOf, std::size_t count, std::uint8_t* out);
};

namespace avx2 {
extern const WideSpanKernels kSpanKernels;
}

}  // namespace tamsel::image
