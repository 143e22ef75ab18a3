// The shadow's row loops, which the compiler vectorises for each instruction
// set: graphics/shadow/ShadowKernels_sse2.cpp and ShadowKernels_avx2.cpp, one
// text for both in ShadowKernels.inc. shadow/CastShadow.cpp takes the table
// that simd::choose picks. The table keeps the name it is exported under,
// kDrawKernels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel::graphics {

struct DrawKernels {
  // out[i] += coverage[i] · alpha of colors[i] · scale (coverage null: 255).
  void (*accumulateAlpha)(const std::uint8_t* colors, const std::uint8_t* coverage, std::size_t count, float scale,
                          float* out);
  // The same from one alpha byte per pixel, `alphas`, in place of the colours.
  void (*accumulateAlphas)(const std::uint8_t* alphas, const std::uint8_t* coverage, std::size_t count, float scale,
                           float* out);
  // round(v · 255) of each value 0..1, held to 0..255 (NaN as 0).
  void (*toLevels)(const float* values, std::size_t count, std::uint8_t* out);
  // Levels of the mix of two rows, the second weighted `weight`.
  void (*mixToLevels)(const float* first, const float* second, float weight, std::size_t count, std::uint8_t* out);
};

namespace sse2 {
extern const DrawKernels kDrawKernels;
}
namespace avx2 {
extern const DrawKernels kDrawKernels;
}

}  // namespace tamsel::graphics
