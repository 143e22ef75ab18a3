// The blur's kernels, which have a form per instruction set: one text for
// all in GaussianBlurKernels.inc, compiled by GaussianBlur_sse2.cpp and
// GaussianBlur_avx2.cpp. What both sides of the table share: the signals a
// pass works on, the recursion's coefficients and state, and how much it
// keeps per sample. GaussianBlur.cpp takes the table that simd::choose picks.
#pragma once

#include <cstddef>
#include <type_traits>

namespace tamsel::blur {

// Signals filtered side by side: two vectors of eight floats.
inline constexpr std::size_t kLanes = 16;

// kLanes floats held as vectors. Aligned to the vector size whatever the
// instruction set of the code that declares one (without AVX, compilers align
// 32-byte vectors to 16 bytes only).
struct alignas(32) FloatLanes {
  typedef float Vector __attribute__((vector_size(32)));
  static constexpr std::size_t kCount = kLanes * sizeof(float) / sizeof(Vector);
  Vector v[kCount];
};

// Deriche's filter coefficients: lambda_k - 1 for the poles, and the weights.
struct RecursiveCoefficients {
  float stepRe[2], stepIm[2], alphaRe[2], alphaIm[2];
};

// The recursion state of one group: the two complex poles' states.
struct RecursiveState {
  FloatLanes re0, im0, re1, im1;
};

// ---------------------------------------------------------------------------
// Where a pass finds its signals. A kind of signals covers one or more groups
// of kLanes signals; a pass loads or stores sample n of group g as one
// FloatLanes.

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

// Pixel n (one channel) of the kLanes rows of group g. Whole blocks of kBlock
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

// The two 1D passes over one kind of signals. `causal` holds length * groups
// * kLanes * kCausalKept<Signals> floats and `states` one entry per group;
// `padded` holds (length + 2 * radius) * groups * kLanes floats, the first
// and last radius * groups * kLanes of them zero.
template <class Signals>
struct Passes {
  void (*recursive)(const RecursiveCoefficients& coefficients, const Signals& signals, std::size_t groups,
                    std::size_t length, float* causal, RecursiveState* states);
  void (*sampled)(const float* taps, std::size_t radius, const Signals& signals, std::size_t groups, std::size_t length,
                  float* padded);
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

}  // namespace tamsel::blur
