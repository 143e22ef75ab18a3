// The blur's kernels, which have a form per instruction set: one text for
// all in GaussianBlurKernels.inc, compiled by GaussianBlur_sse2.cpp,
// GaussianBlur_avx2.cpp and GaussianBlur_avx512.cpp. What both sides of the table share: the signals a
// pass works on, the recursion's coefficients and state, and how much it
// keeps per sample. GaussianBlur.cpp takes the table that simd::choose picks.
#pragma once

#include <cstddef>
#include <type_traits>

namespace tamsel::blur {

// Signals filtered side by side: one vector of sixteen floats with AVX-512,
// two of eight with AVX2 and SSE2 (each kernel file says its vector width).
inline constexpr std::size_t kLanes = 16;

// Deriche's filter coefficients: lambda_k - 1 for the poles, and the weights.
struct RecursiveCoefficients {
  float stepRe[2], stepIm[2], alphaRe[2], alphaIm[2];
};

// The recursion state of one group: the two complex poles' states.
struct alignas(64) RecursiveState {
  float re0[kLanes], im0[kLanes], re1[kLanes], im1[kLanes];
};

// ---------------------------------------------------------------------------
// Where a pass finds its signals. A kind of signals covers one or more groups
// of kLanes signals; a pass loads or stores sample n of group g, kLanes floats.

// A strip of whole groups of neighbouring floats of a row; sample n is n rows
// down. Group g is floats [g * kLanes, (g + 1) * kLanes) of the strip.
struct ColumnStrip {
  float* first;
  std::size_t rowStride;
};

// Pixel n (four channels) of the four rows of group g.
struct FourChannelRows {
  float* first;
  std::size_t rowStride;
};

// Pixel n (one channel) of the kLanes rows of group g. Whole blocks of eight
// samples go as eight rows of eight floats through a transpose; a scalar
// gather per sample costs as much as the filter itself.
struct OneChannelRows {
  float* first;
  std::size_t rowStride;
};

// One group of up to kLanes signals anywhere, `step` floats between samples;
// unused lanes read as 0 and are never written.
struct ScatteredLanes {
  float* pixels;
  std::size_t step;
  std::size_t count;
  std::size_t offsets[kLanes];
};

// Floats that the recursion's causal sweep keeps per sample and lane: its
// output and, for one-channel rows (read in transposed blocks), the input as
// read, so that the backward sweep need not read (and transpose) it again.
template <class Signals>
inline constexpr std::size_t kCausalKept = std::is_same_v<Signals, OneChannelRows> ? 2 : 1;

// Samples that the kernels take at once.
inline constexpr std::size_t kSampleBlock = 8;

// Samples of each group that the direct convolution's window keeps: the
// neighbourhood of a block. Always inlined: the wide kernels' objects call it,
// and an out-of-line copy there (as an unoptimised build would emit) is one
// that baseline callers could bind to.
[[gnu::always_inline]] constexpr std::size_t sampledWindowSlots(std::size_t radius) {
  return 2 * radius + kSampleBlock;
}

// The two 1D passes over one kind of signals. `causal` holds length * groups
// * kLanes * kCausalKept<Signals> floats and `states` one entry per group;
// `window` holds 2 * sampledWindowSlots(radius) * groups * kLanes floats.
template <class Signals>
struct Passes {
  void (*recursive)(const RecursiveCoefficients& coefficients, const Signals& signals, std::size_t groups,
                    std::size_t length, float* causal, RecursiveState* states);
  void (*sampled)(const float* taps, std::size_t radius, const Signals& signals, std::size_t groups, std::size_t length,
                  float* window);
};

struct BlurKernels {
  Passes<ColumnStrip> columnStrip;
  Passes<FourChannelRows> fourChannelRows;
  Passes<OneChannelRows> oneChannelRows;
  Passes<ScatteredLanes> scatteredLanes;
};

namespace sse2 {
extern const BlurKernels kBlurKernels;
}
namespace avx2 {
extern const BlurKernels kBlurKernels;
}
namespace avx512 {
extern const BlurKernels kBlurKernels;
}

}  // namespace tamsel::blur
