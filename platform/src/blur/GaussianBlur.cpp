// Gaussian blur of float planes whose outside counts as 0.
//
// The Gaussian is separable: a 1D pass along every row, then one along every
// column. A pass sees the plane as a family of independent 1D signals (one
// channel of one row, or one float column) and filters kLanes of them side by
// side, sample n of all lanes at once, so that every step is a few vector
// operations on two vectors of eight floats. The columns go in strips a
// kilobyte wide, read and written in place a row segment at a time; the rows
// go kLanes / channels rows at a time, a pixel of each per step (one-channel
// rows as transposed blocks of 8 x 8 floats). Each pass walks its samples in
// blocks of kBlock, group after group within a block, so that memory is read
// in whole cache lines from few pages while every group's state stays in
// registers for a block.
//
// The 1D filter depends on sigma (standard deviation in pixels):
//
// - sigma < kRecursiveFromSigma: direct convolution with the sampled Gaussian
//   g[k] = exp(-k^2 / (2 sigma^2)), |k| <= ceil(kSampledReachInSigmas * sigma),
//   normalised to sum 1. The taps left out weigh below 1e-6 of the whole.
//   The input is first copied aside with zero samples on both sides.
//
// - otherwise Deriche's fourth-order recursive approximation of the Gaussian,
//   two complex-conjugate pole pairs:
//     h[n] = Re sum_k alpha_k lambda_k^|n|,   lambda_k = exp(z_k / sigma),  k = 0, 1,
//   written as a causal part (taps n >= 0) plus an anticausal part (n > 0):
//     s_k[n] = lambda_k s_k[n-1] + x[n]             y+[n] = Re sum_k alpha_k s_k[n]
//     u_k[n] = lambda_k (u_k[n+1] + x[n+1])         y-[n] = Re sum_k alpha_k u_k[n]
//     y[n]   = y+[n] + y-[n].
//   Both parts read the input itself (they run side by side, not one after the
//   other), so a signal that is 0 outside the plane needs exactly zero start
//   states at both ends: every result inside the plane is the true convolution,
//   with no padding and no boundary correction. The forward sweep keeps y+ in a
//   buffer; the backward sweep reads x[n] before it writes y[n] in its place.
//   The alpha are scaled so that sum_n h[n] = 1: flat areas stay flat. Against
//   the sampled, normalised Gaussian, h is within 5e-4 of the kernel's peak
//   and its step response within 1e-4 of the step for every sigma >= 0.5.
//
//   Each pole runs as a first-order complex recursion in float, in the form
//     s <- s + ((lambda - 1) s + x),
//   which keeps lambda - 1 (about -1.8 / sigma) to float precision, where
//   lambda itself would round to a visibly misplaced pole once sigma is in the
//   thousands, and which stays well conditioned where the expanded
//   fourth-order polynomial cancels catastrophically as the poles approach 1.
//   Approximation and rounding together stay within 0.35 of an 8-bit level of
//   the exact convolution at full scale, for every sigma, on lines of up to
//   2^18 samples; within 0.25 below sigma 1e5.
//
// Sigma beyond kLargestSigma is treated as kLargestSigma: the plane's mass is
// spread so thin that every result is below 1e-20 of the input either way.
//
// The kernels are written once over GCC/Clang vector types and compiled twice,
// for AVX2 and for the baseline instruction set, chosen once at run time. The
// arithmetic per lane is the same in both (no fused multiply-add), so every
// machine computes the same bytes.
#include "blur/GaussianBlur.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "graphics/PixelMemory.h"

namespace tamsel::blur {
namespace {

// Signals filtered side by side: two vectors of eight floats.
constexpr std::size_t kLanes = 16;
// Below this sigma the direct convolution (at most 13 taps) is exact and no
// slower than the recursion; above it, slower.
constexpr double kRecursiveFromSigma = 1.5;
// Radius of the direct convolution, in sigmas.
constexpr double kSampledReachInSigmas = 4.0;
// Where the result no longer depends on sigma in any representable way.
constexpr double kLargestSigma = 1e30;
// A kernel whose first off-centre tap is below this relative to the centre
// moves no value by more than 1e-10 of its neighbours: not worth a pass.
constexpr double kNegligibleTap = 1e-10;

// Deriche's coefficients for the Gaussian, in units of 1 / sigma.
const std::complex<double> kDericheAlpha[2] = {{1.680, -3.735}, {-0.6803, 0.2598}};
const std::complex<double> kDericheExponent[2] = {{-1.783, 0.6318}, {-1.723, 1.997}};

// exp(w) - 1 without the cancellation of computing exp(w) first.
std::complex<double> expm1(std::complex<double> w) {
  const double halfSine = std::sin(w.imag() / 2);
  return {std::expm1(w.real()) * std::cos(w.imag()) - 2 * halfSine * halfSine, std::exp(w.real()) * std::sin(w.imag())};
}

// ---------------------------------------------------------------------------
// kLanes lanes held as vectors. Vectors pass between functions only by
// reference, and every function that touches them is inlined into one of the
// two instruction sets' wrappers below, so no calling convention depends on
// the instruction set.

// Aligned to the vector size whatever the instruction set of the code that
// declares one (without AVX, compilers align 32-byte vectors to 16 bytes only).
struct alignas(32) FloatLanes {
  typedef float Vector __attribute__((vector_size(32)));
  static constexpr std::size_t kCount = kLanes * sizeof(float) / sizeof(Vector);
  Vector v[kCount];
};
using FloatVector = FloatLanes::Vector;
typedef float FloatQuad __attribute__((vector_size(16)));
// Vectors read from and written to floats of any alignment.
typedef float UnalignedFloats __attribute__((vector_size(32), aligned(4), may_alias));
typedef float UnalignedFloatQuad __attribute__((vector_size(16), aligned(4), may_alias));

[[gnu::always_inline]] inline void loadLanes(const float* source, FloatLanes& lanes) {
  for (std::size_t i = 0; i < FloatLanes::kCount; ++i) {
    lanes.v[i] = *reinterpret_cast<const UnalignedFloats*>(source + 8 * i);
  }
}

[[gnu::always_inline]] inline void storeLanes(const FloatLanes& lanes, float* target) {
  for (std::size_t i = 0; i < FloatLanes::kCount; ++i) *reinterpret_cast<UnalignedFloats*>(target + 8 * i) = lanes.v[i];
}

[[gnu::always_inline]] inline FloatQuad loadQuad(const float* source) {
  return *reinterpret_cast<const UnalignedFloatQuad*>(source);
}

[[gnu::always_inline]] inline void storeQuad(FloatQuad quad, float* target) {
  *reinterpret_cast<UnalignedFloatQuad*>(target) = quad;
}

// Samples that the kernels take at once: one vector's worth, so that
// one-channel rows can be read and written as transposed 8 x 8 blocks.
constexpr std::size_t kBlock = 8;

// Transposes the 8 x 8 floats of `m` in place: m[r][c] becomes m[c][r].
[[gnu::always_inline]] inline void transpose(FloatVector (&m)[8]) {
  FloatVector pairs[8], quads[8];
  for (std::size_t r = 0; r < 8; r += 2) {
    pairs[r] = __builtin_shufflevector(m[r], m[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    pairs[r + 1] = __builtin_shufflevector(m[r], m[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (std::size_t r = 0; r < 8; r += 4) {
    quads[r] = __builtin_shufflevector(pairs[r], pairs[r + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    quads[r + 1] = __builtin_shufflevector(pairs[r], pairs[r + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    quads[r + 2] = __builtin_shufflevector(pairs[r + 1], pairs[r + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    quads[r + 3] = __builtin_shufflevector(pairs[r + 1], pairs[r + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (std::size_t c = 0; c < 4; ++c) {
    m[c] = __builtin_shufflevector(quads[c], quads[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    m[c + 4] = __builtin_shufflevector(quads[c], quads[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// ---------------------------------------------------------------------------
// Where a pass finds its signals. An access type covers one or more groups of
// kLanes signals and loads or stores sample n of group g as one FloatLanes.

// A strip of whole groups of neighbouring floats of a row; sample n is n rows
// down. Group g is floats [g * kLanes, (g + 1) * kLanes) of the strip.
struct ColumnStrip {
  float* first;
  std::size_t rowStride;

  [[gnu::always_inline]] void load(std::size_t n, std::size_t g, FloatLanes& lanes) const {
    loadLanes(first + n * rowStride + g * kLanes, lanes);
  }
  [[gnu::always_inline]] void store(std::size_t n, std::size_t g, const FloatLanes& lanes) const {
    storeLanes(lanes, first + n * rowStride + g * kLanes);
  }
};

// Pixel n (four channels) of the four rows of group g.
struct FourChannelRows {
  float* first;
  std::size_t rowStride;

  [[gnu::always_inline]] void load(std::size_t n, std::size_t g, FloatLanes& lanes) const {
    const float* pixel = first + 4 * g * rowStride + 4 * n;
    for (std::size_t i = 0; i < FloatLanes::kCount; ++i) {
      const FloatQuad upper = loadQuad(pixel + 2 * i * rowStride), lower = loadQuad(pixel + (2 * i + 1) * rowStride);
      lanes.v[i] = __builtin_shufflevector(upper, lower, 0, 1, 2, 3, 4, 5, 6, 7);
    }
  }
  [[gnu::always_inline]] void store(std::size_t n, std::size_t g, const FloatLanes& lanes) const {
    float* pixel = first + 4 * g * rowStride + 4 * n;
    for (std::size_t i = 0; i < FloatLanes::kCount; ++i) {
      storeQuad(__builtin_shufflevector(lanes.v[i], lanes.v[i], 0, 1, 2, 3), pixel + 2 * i * rowStride);
      storeQuad(__builtin_shufflevector(lanes.v[i], lanes.v[i], 4, 5, 6, 7), pixel + (2 * i + 1) * rowStride);
    }
  }
};

// Pixel n (one channel) of the kLanes rows of group g. Whole blocks of kBlock
// samples go as eight rows of eight floats through a transpose; a scalar
// gather per sample costs as much as the filter itself.
struct OneChannelRows {
  float* first;
  std::size_t rowStride;

  [[gnu::always_inline]] void load(std::size_t n, std::size_t g, FloatLanes& lanes) const {
    const std::size_t s = rowStride;
    const float* p = first + g * kLanes * s + n;
    for (std::size_t i = 0; i < FloatLanes::kCount; ++i, p += 8 * s) {
      lanes.v[i] = FloatVector{p[0], p[s], p[2 * s], p[3 * s], p[4 * s], p[5 * s], p[6 * s], p[7 * s]};
    }
  }
  [[gnu::always_inline]] void store(std::size_t n, std::size_t g, const FloatLanes& lanes) const {
    float* p = first + g * kLanes * rowStride + n;
    for (std::size_t i = 0; i < FloatLanes::kCount; ++i) {
      for (std::size_t j = 0; j < 8; ++j) p[(8 * i + j) * rowStride] = lanes.v[i][j];
    }
  }
  // Samples [start, start + kBlock).
  [[gnu::always_inline]] void loadBlock(std::size_t start, std::size_t g, FloatLanes (&block)[kBlock]) const {
    for (std::size_t i = 0; i < FloatLanes::kCount; ++i) {
      const float* row = first + (g * kLanes + 8 * i) * rowStride + start;
      FloatVector m[8];
      for (std::size_t r = 0; r < 8; ++r) m[r] = *reinterpret_cast<const UnalignedFloats*>(row + r * rowStride);
      transpose(m);
      for (std::size_t k = 0; k < kBlock; ++k) block[k].v[i] = m[k];
    }
  }
  [[gnu::always_inline]] void storeBlock(std::size_t start, std::size_t g, const FloatLanes (&block)[kBlock]) const {
    for (std::size_t i = 0; i < FloatLanes::kCount; ++i) {
      float* row = first + (g * kLanes + 8 * i) * rowStride + start;
      FloatVector m[8];
      for (std::size_t k = 0; k < kBlock; ++k) m[k] = block[k].v[i];
      transpose(m);
      for (std::size_t r = 0; r < 8; ++r) *reinterpret_cast<UnalignedFloats*>(row + r * rowStride) = m[r];
    }
  }
};

// One group of up to kLanes signals anywhere, `step` floats between samples;
// unused lanes read as 0 and are never written.
struct ScatteredLanes {
  float* pixels;
  std::size_t step;
  std::size_t count;
  std::size_t offsets[kLanes];

  [[gnu::always_inline]] void load(std::size_t n, std::size_t /* always group 0 */, FloatLanes& lanes) const {
    alignas(32) float samples[kLanes] = {};
    for (std::size_t j = 0; j < count; ++j) samples[j] = pixels[offsets[j] + n * step];
    loadLanes(samples, lanes);
  }
  [[gnu::always_inline]] void store(std::size_t n, std::size_t /* always group 0 */, const FloatLanes& lanes) const {
    alignas(32) float samples[kLanes];
    storeLanes(lanes, samples);
    for (std::size_t j = 0; j < count; ++j) pixels[offsets[j] + n * step] = samples[j];
  }
};

// Whether an access type reads and writes whole blocks of kBlock samples.
template <class Access>
concept ReadsBlocks = requires(const Access access, FloatLanes (&block)[kBlock]) {
  access.loadBlock(std::size_t{}, std::size_t{}, block);
  access.storeBlock(std::size_t{}, std::size_t{}, block);
};

// ---------------------------------------------------------------------------
// The kernels. Both walk the samples in blocks of kBlock and, within a block,
// group after group, so that a strip of many groups is read a row segment at
// a time (few pages, whole cache lines) while each group's recursion state
// stays in registers for a whole block.

// Deriche's filter coefficients: lambda_k - 1 for the poles, and the weights.
struct RecursiveCoefficients {
  float stepRe[2], stepIm[2], alphaRe[2], alphaIm[2];
};

// The same, one value in every lane.
struct RecursiveVectors {
  FloatVector mr0, mi0, mr1, mi1, ar0, ai0, ar1, ai1;

  explicit RecursiveVectors(const RecursiveCoefficients& c)
      : mr0(FloatVector{} + c.stepRe[0]),
        mi0(FloatVector{} + c.stepIm[0]),
        mr1(FloatVector{} + c.stepRe[1]),
        mi1(FloatVector{} + c.stepIm[1]),
        ar0(FloatVector{} + c.alphaRe[0]),
        ai0(FloatVector{} + c.alphaIm[0]),
        ar1(FloatVector{} + c.alphaRe[1]),
        ai1(FloatVector{} + c.alphaIm[1]) {}
};

// The recursion state of one group: the two complex poles' states.
struct RecursiveState {
  FloatLanes re0, im0, re1, im1;
};

// One causal step, s_k <- lambda_k s_k + x, and its output y+ = Re sum alpha_k s_k.
[[gnu::always_inline]] inline void causalStep(const RecursiveVectors& c, RecursiveState& s, const FloatLanes& x,
                                              FloatLanes& y) {
#pragma GCC unroll 4
  for (std::size_t i = 0; i < FloatLanes::kCount; ++i) {
    FloatVector &re0 = s.re0.v[i], &im0 = s.im0.v[i], &re1 = s.re1.v[i], &im1 = s.im1.v[i];
    const FloatVector d0 = c.mr0 * re0 - c.mi0 * im0 + x.v[i], e0 = c.mr0 * im0 + c.mi0 * re0;
    const FloatVector d1 = c.mr1 * re1 - c.mi1 * im1 + x.v[i], e1 = c.mr1 * im1 + c.mi1 * re1;
    re0 += d0, im0 += e0, re1 += d1, im1 += e1;
    y.v[i] = (c.ar0 * re0 - c.ai0 * im0) + (c.ar1 * re1 - c.ai1 * im1);
  }
}

// One anticausal step: `xy` holds x[n] and receives y+[n] + y-[n] (y+ from
// `causal`); then u_k <- lambda_k (u_k + x[n]) for sample n - 1.
[[gnu::always_inline]] inline void anticausalStep(const RecursiveVectors& c, RecursiveState& s,
                                                  const FloatLanes& causal, FloatLanes& xy) {
#pragma GCC unroll 4
  for (std::size_t i = 0; i < FloatLanes::kCount; ++i) {
    FloatVector &re0 = s.re0.v[i], &im0 = s.im0.v[i], &re1 = s.re1.v[i], &im1 = s.im1.v[i];
    const FloatVector x = xy.v[i];
    xy.v[i] = causal.v[i] + ((c.ar0 * re0 - c.ai0 * im0) + (c.ar1 * re1 - c.ai1 * im1));
    re0 += x, re1 += x;
    const FloatVector d0 = c.mr0 * re0 - c.mi0 * im0, e0 = c.mr0 * im0 + c.mi0 * re0;
    const FloatVector d1 = c.mr1 * re1 - c.mi1 * im1, e1 = c.mr1 * im1 + c.mi1 * re1;
    re0 += d0, im0 += e0, re1 += d1, im1 += e1;
  }
}

// Floats that the causal sweep keeps per sample and lane: its output and, for
// an access type that reads blocks, the input as read, so that the backward
// sweep need not read (and transpose) it again.
template <class Access>
constexpr std::size_t kCausalKept = ReadsBlocks<Access> ? 2 : 1;

// Both sweeps of the recursion. `causal` holds length * groups * kLanes *
// kCausalKept<Access> floats, `states` one entry per group.
template <class Access>
[[gnu::always_inline]] inline void recursivePass(const RecursiveCoefficients& coefficients, const Access access,
                                                 std::size_t groups, std::size_t length, float* causal,
                                                 RecursiveState* states) {
  const RecursiveVectors c(coefficients);
  const auto causalAt = [&](std::size_t n, std::size_t g) {
    return causal + (n * groups + g) * kLanes * kCausalKept<Access>;
  };
  FloatLanes block[kBlock] = {}, x{}, y{};

  std::fill(states, states + groups, RecursiveState{});
  for (std::size_t start = 0; start < length; start += kBlock) {
    const std::size_t count = std::min(kBlock, length - start);
    for (std::size_t g = 0; g < groups; ++g) {
      RecursiveState s = states[g];
      if constexpr (ReadsBlocks<Access>) {
        if (count == kBlock) {
          access.loadBlock(start, g, block);
          for (std::size_t k = 0; k < kBlock; ++k) {
            causalStep(c, s, block[k], y);
            storeLanes(y, causalAt(start + k, g));
            storeLanes(block[k], causalAt(start + k, g) + kLanes);
          }
          states[g] = s;
          continue;
        }
      }
      for (std::size_t n = start; n < start + count; ++n) {
        access.load(n, g, x);
        causalStep(c, s, x, y);
        storeLanes(y, causalAt(n, g));
      }
      states[g] = s;
    }
  }

  std::fill(states, states + groups, RecursiveState{});
  // The same blocks as the causal sweep, last to first.
  for (std::size_t blocks = (length + kBlock - 1) / kBlock; blocks-- > 0;) {
    const std::size_t start = blocks * kBlock, end = std::min(start + kBlock, length);
    for (std::size_t g = 0; g < groups; ++g) {
      RecursiveState s = states[g];
      if constexpr (ReadsBlocks<Access>) {
        if (end - start == kBlock) {
          for (std::size_t k = kBlock; k-- > 0;) {
            loadLanes(causalAt(start + k, g), y);
            loadLanes(causalAt(start + k, g) + kLanes, block[k]);
            anticausalStep(c, s, y, block[k]);
          }
          access.storeBlock(start, g, block);
          states[g] = s;
          continue;
        }
      }
      // The sample's input is read before its result takes its place.
      for (std::size_t n = end; n-- > start;) {
        access.load(n, g, x);
        loadLanes(causalAt(n, g), y);
        anticausalStep(c, s, y, x);
        access.store(n, g, x);
      }
      states[g] = s;
    }
  }
}

// The direct convolution. `padded` holds (length + 2 * radius) * groups *
// kLanes floats, the first and last radius * groups * kLanes of them zero:
// the input is copied there first, since the output overwrites it.
template <class Access>
[[gnu::always_inline]] inline void sampledPass(const float* taps, std::size_t radius, const Access access,
                                               std::size_t groups, std::size_t length, float* padded) {
  const std::size_t sampleFloats = groups * kLanes;
  const auto paddedAt = [&](std::size_t n, std::size_t g) { return padded + (n + radius) * sampleFloats + g * kLanes; };
  FloatLanes block[kBlock] = {}, before{}, after{};
  // Output sample n from its padded neighbourhood.
  const auto convolve = [&](std::size_t n, std::size_t g, FloatLanes& sum) {
    const float* centre = paddedAt(n, g);
    loadLanes(centre, sum);
#pragma GCC unroll 4
    for (std::size_t i = 0; i < FloatLanes::kCount; ++i) sum.v[i] *= taps[0];
    for (std::size_t t = 1; t <= radius; ++t) {
      loadLanes(centre - t * sampleFloats, before);
      loadLanes(centre + t * sampleFloats, after);
      const FloatVector tap = FloatVector{} + taps[t];
#pragma GCC unroll 4
      for (std::size_t i = 0; i < FloatLanes::kCount; ++i) sum.v[i] += tap * (before.v[i] + after.v[i]);
    }
  };

  for (std::size_t start = 0; start < length; start += kBlock) {
    const std::size_t count = std::min(kBlock, length - start);
    for (std::size_t g = 0; g < groups; ++g) {
      if constexpr (ReadsBlocks<Access>) {
        if (count == kBlock) {
          access.loadBlock(start, g, block);
          for (std::size_t k = 0; k < kBlock; ++k) storeLanes(block[k], paddedAt(start + k, g));
          continue;
        }
      }
      for (std::size_t n = start; n < start + count; ++n) {
        access.load(n, g, block[0]);
        storeLanes(block[0], paddedAt(n, g));
      }
    }
  }
  for (std::size_t start = 0; start < length; start += kBlock) {
    const std::size_t count = std::min(kBlock, length - start);
    for (std::size_t g = 0; g < groups; ++g) {
      if constexpr (ReadsBlocks<Access>) {
        if (count == kBlock) {
          for (std::size_t k = 0; k < kBlock; ++k) convolve(start + k, g, block[k]);
          access.storeBlock(start, g, block);
          continue;
        }
      }
      for (std::size_t n = start; n < start + count; ++n) {
        convolve(n, g, block[0]);
        access.store(n, g, block[0]);
      }
    }
  }
}

// Each kernel compiled for AVX2 and for the baseline, chosen per call.
#if defined(__x86_64__) || defined(__i386__)
template <class Access>
[[gnu::target("avx2")]] void recursivePassAvx2(const RecursiveCoefficients& c, const Access& access, std::size_t groups,
                                               std::size_t length, float* causal, RecursiveState* states) {
  recursivePass(c, access, groups, length, causal, states);
}
template <class Access>
[[gnu::target("avx2")]] void sampledPassAvx2(const float* taps, std::size_t radius, const Access& access,
                                             std::size_t groups, std::size_t length, float* padded) {
  sampledPass(taps, radius, access, groups, length, padded);
}
bool hasAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

template <class Access>
void runRecursivePass(const RecursiveCoefficients& c, const Access& access, std::size_t groups, std::size_t length,
                      float* causal, RecursiveState* states) {
#if defined(__x86_64__) || defined(__i386__)
  if (hasAvx2()) return recursivePassAvx2(c, access, groups, length, causal, states);
#endif
  recursivePass(c, access, groups, length, causal, states);
}

template <class Access>
void runSampledPass(const float* taps, std::size_t radius, const Access& access, std::size_t groups, std::size_t length,
                    float* padded) {
#if defined(__x86_64__) || defined(__i386__)
  if (hasAvx2()) return sampledPassAvx2(taps, radius, access, groups, length, padded);
#endif
  sampledPass(taps, radius, access, groups, length, padded);
}

// ---------------------------------------------------------------------------
// The two 1D filters, each applied to the groups of an access type.

// Direct convolution with the sampled Gaussian, taps[0..radius] (symmetric).
class SampledGaussian {
public:
  explicit SampledGaussian(double sigma) {
    const auto radius = static_cast<std::size_t>(std::ceil(kSampledReachInSigmas * sigma));
    std::vector<double> taps(radius + 1);
    double sum = 0;
    for (std::size_t k = 0; k <= radius; ++k) {
      // The centre tap is 1 outright: 2 sigma^2 underflows to 0 for tiny sigma, and 0 / 0 is NaN.
      taps[k] = k == 0 ? 1.0 : std::exp(-static_cast<double>(k * k) / (2 * sigma * sigma));
      sum += k == 0 ? taps[k] : 2 * taps[k];
    }
    for (double tap : taps) taps_.push_back(static_cast<float>(tap / sum));
  }

  bool isIdentity() const { return taps_.size() < 2 || taps_[1] < kNegligibleTap * taps_[0]; }

  template <class Access>
  void apply(const Access& access, std::size_t groups, std::size_t length) {
    const std::size_t radius = taps_.size() - 1;
    const std::size_t padding = radius * groups * kLanes;
    const std::size_t floats = (length + 2 * radius) * groups * kLanes;
    tamsel::graphics::coverScratch(charge_, floats * sizeof(float), length + 2 * radius);
    padded_.resize(floats);
    std::fill(padded_.begin(), padded_.begin() + static_cast<std::ptrdiff_t>(padding), 0.0f);
    std::fill(padded_.end() - static_cast<std::ptrdiff_t>(padding), padded_.end(), 0.0f);
    runSampledPass(taps_.data(), radius, access, groups, length, padded_.data());
  }

private:
  std::vector<float> taps_;
  std::vector<float> padded_;
  tamsel::graphics::PixelCharge charge_;  // padded_'s largest size
};

// Deriche's recursive filter, causal and anticausal parts side by side.
class RecursiveGaussian {
public:
  explicit RecursiveGaussian(double sigma) {
    std::complex<double> sum = 0;
    for (int k = 0; k < 2; ++k) {
      const std::complex<double> exact = expm1(kDericheExponent[k] / sigma);
      c_.stepRe[k] = static_cast<float>(exact.real());
      c_.stepIm[k] = static_cast<float>(exact.imag());
      // Normalised for the poles as the recursion holds them: the sum over n
      // of alpha lambda^|n| is alpha (1 + lambda) / (1 - lambda).
      const std::complex<double> lambdaMinusOne(c_.stepRe[k], c_.stepIm[k]);
      sum += kDericheAlpha[k] * (2.0 + lambdaMinusOne) / -lambdaMinusOne;
    }
    for (int k = 0; k < 2; ++k) {
      const std::complex<double> alpha = kDericheAlpha[k] / sum.real();
      c_.alphaRe[k] = static_cast<float>(alpha.real());
      c_.alphaIm[k] = static_cast<float>(alpha.imag());
    }
  }

  template <class Access>
  void apply(const Access& access, std::size_t groups, std::size_t length) {
    const std::size_t floats = length * groups * kLanes * kCausalKept<Access>;
    tamsel::graphics::coverScratch(charge_, floats * sizeof(float), length);
    causal_.resize(floats);
    states_.resize(groups);
    runRecursivePass(c_, access, groups, length, causal_.data(), states_.data());
  }

private:
  RecursiveCoefficients c_{};
  std::vector<float> causal_;
  std::vector<RecursiveState> states_;
  tamsel::graphics::PixelCharge charge_;  // causal_'s largest size
};

// ---------------------------------------------------------------------------
// The two passes.

// Groups of neighbouring floats that the vertical pass takes at once: a row
// segment of kStripGroups * kLanes floats (a kilobyte).
constexpr std::size_t kStripGroups = 16;

template <class Filter>
void filterRows(float* pixels, std::size_t width, std::size_t rows, std::size_t channels, std::size_t rowStride,
                Filter& filter) {
  // Signal q is channel q % channels of row q / channels.
  const std::size_t signals = rows * channels;
  std::size_t first = 0;
  // The common layouts a group of whole rows at a time; whatever remains lane by lane.
  if (channels == 1) {
    for (; first + kLanes <= signals; first += kLanes) {
      filter.apply(OneChannelRows{pixels + first * rowStride, rowStride}, 1, width);
    }
  } else if (channels == 4) {
    for (; first + kLanes <= signals; first += kLanes) {
      filter.apply(FourChannelRows{pixels + first / 4 * rowStride, rowStride}, 1, width);
    }
  }
  for (; first < signals; first += kLanes) {
    ScatteredLanes lanes{pixels, channels, std::min(kLanes, signals - first), {}};
    for (std::size_t j = 0; j < lanes.count; ++j) {
      lanes.offsets[j] = (first + j) / channels * rowStride + (first + j) % channels;
    }
    filter.apply(lanes, 1, width);
  }
}

template <class Filter>
void filterColumns(float* pixels, std::size_t width, std::size_t height, std::size_t channels, std::size_t rowStride,
                   Filter& filter) {
  const std::size_t rowFloats = width * channels;
  const std::size_t groups = rowFloats / kLanes;
  for (std::size_t g = 0; g < groups; g += kStripGroups) {
    filter.apply(ColumnStrip{pixels + g * kLanes, rowStride}, std::min(kStripGroups, groups - g), height);
  }
  if (groups * kLanes < rowFloats) {
    ScatteredLanes lanes{pixels, rowStride, rowFloats - groups * kLanes, {}};
    for (std::size_t j = 0; j < lanes.count; ++j) lanes.offsets[j] = groups * kLanes + j;
    filter.apply(lanes, 1, height);
  }
}

std::size_t greatestCommonDivisor(std::size_t a, std::size_t b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

}  // namespace

// The 1D filter for the blur's sigma, with its working buffers, which every
// band reuses.
struct PlaneBlur::Filter {
  std::variant<SampledGaussian, RecursiveGaussian> kind;
};

PlaneBlur::PlaneBlur(double sigma, std::size_t width, std::size_t channels, std::size_t rowStride)
    : width_(width),
      channels_(channels),
      rowStride_(rowStride),
      // The fewest whole rows that make whole groups of kLanes signals.
      bandRows_(channels == 0 ? kLanes : kLanes / greatestCommonDivisor(kLanes, channels)) {
  if (!(sigma > 0) || !std::isfinite(sigma) || width == 0 || channels == 0) return;
  assert(rowStride >= width * channels);
  sigma = std::min(sigma, kLargestSigma);
  if (sigma < kRecursiveFromSigma) {
    SampledGaussian sampled(sigma);
    // Too narrow to move any value: leave the plane as it is.
    if (!sampled.isIdentity()) filter_ = std::make_unique<Filter>(Filter{std::move(sampled)});
  } else {
    filter_ = std::make_unique<Filter>(Filter{RecursiveGaussian(sigma)});
  }
}

PlaneBlur::~PlaneBlur() = default;

void PlaneBlur::blurRows(float* firstRow, std::size_t rows) {
  if (!filter_ || rows == 0) return;
  assert(firstRow != nullptr);
  std::visit([&](auto& filter) { filterRows(firstRow, width_, rows, channels_, rowStride_, filter); }, filter_->kind);
}

void PlaneBlur::blurColumns(float* pixels, std::size_t height) {
  if (!filter_ || height == 0) return;
  assert(pixels != nullptr);
  std::visit([&](auto& filter) { filterColumns(pixels, width_, height, channels_, rowStride_, filter); },
             filter_->kind);
}

void gaussianBlur(float* pixels, std::size_t width, std::size_t height, std::size_t channels, std::size_t rowStride,
                  double sigma) {
  PlaneBlur blur(sigma, width, channels, rowStride);
  blur.blurRows(pixels, height);
  blur.blurColumns(pixels, height);
}

std::size_t blurReach(double sigma) {
  if (!(sigma > 0)) return 0;
  const double reach = std::ceil(3 * sigma);
  // 2^digits is exactly representable; anything from there on saturates.
  constexpr double kBeyondSizeT =
      2.0 * static_cast<double>(std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1));
  if (reach >= kBeyondSizeT) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(reach);
}

}  // namespace tamsel::blur
