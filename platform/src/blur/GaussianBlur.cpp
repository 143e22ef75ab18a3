// Gaussian blur of float planes whose outside counts as 0.
//
// The Gaussian is separable: a 1D pass along every row, then one along every
// column. A pass sees the plane as a family of independent 1D signals (one
// channel of one row, or one float column) and filters kLanes of them side by
// side, sample n of all lanes at once, so that every step is a few vector
// operations on one vector of sixteen floats (AVX-512) or two of eight. The
// columns go in strips a kilobyte wide, read and written in place a row
// segment at a time, the rows ahead prefetched; the rows go kLanes / channels
// rows at a time, a pixel of each per step (one-channel rows as transposed
// blocks of 8 x 8 floats). Each pass walks its samples in blocks of kBlock,
// group after group within a block (with AVX-512, two groups of a strip
// stepped side by side), so that memory is read in whole cache lines from few
// pages while every group's state stays in registers for a block.
//
// The 1D filter depends on sigma (standard deviation in pixels):
//
// - sigma < kRecursiveFromSigma: direct convolution with the sampled Gaussian
//   g[k] = exp(-k^2 / (2 sigma^2)), |k| <= ceil(kSampledReachInSigmas * sigma),
//   normalised to sum 1. The taps left out weigh below 1e-6 of the whole.
//   A window of the input around the current block is kept aside, since the
//   output takes the input's place.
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
// The passes themselves are vector code with a form per instruction set
// (BlurKernels.h), which every set computes to the same bytes.
#include "platform_internal/GaussianBlur.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform_internal/BlurKernels.h"
#include "platform_internal/PixelMemory.h"
#include "platform_internal/ThreadPool.h"
#include "simd/Dispatch.h"

namespace tamsel::blur {
namespace {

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
// The passes of the chosen instruction set.

const BlurKernels& chosenKernels() {
  static const BlurKernels& kernels = simd::choose(sse2::kBlurKernels, avx2::kBlurKernels, avx512::kBlurKernels);
  return kernels;
}

template <class Signals>
const Passes<Signals>& passes(const BlurKernels& kernels) {
  if constexpr (std::is_same_v<Signals, ColumnStrip>) {
    return kernels.columnStrip;
  } else if constexpr (std::is_same_v<Signals, FourChannelRows>) {
    return kernels.fourChannelRows;
  } else if constexpr (std::is_same_v<Signals, OneChannelRows>) {
    return kernels.oneChannelRows;
  } else {
    static_assert(std::is_same_v<Signals, ScatteredLanes>);
    return kernels.scatteredLanes;
  }
}

// ---------------------------------------------------------------------------
// The two 1D filters, each applied to the groups of an access type.

// Direct convolution with the sampled Gaussian, taps[0..radius] (symmetric).
class SampledGaussian {
public:
  SampledGaussian(double sigma, const BlurKernels& kernels) : kernels_(&kernels) {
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
    const std::size_t floats = 2 * sampledWindowSlots(radius) * groups * kLanes;
    tamsel::graphics::coverScratch(charge_, floats * sizeof(float), 2 * sampledWindowSlots(radius));
    window_.resize(floats);
    passes<Access>(*kernels_).sampled(taps_.data(), radius, access, groups, length, window_.data());
  }

private:
  const BlurKernels* kernels_;
  std::vector<float> taps_;
  std::vector<float> window_;
  tamsel::graphics::PixelCharge charge_;  // window_'s largest size
};

// Deriche's recursive filter, causal and anticausal parts side by side.
class RecursiveGaussian {
public:
  RecursiveGaussian(double sigma, const BlurKernels& kernels) : kernels_(&kernels) {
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
    passes<Access>(*kernels_).recursive(c_, access, groups, length, causal_.data(), states_.data());
  }

private:
  const BlurKernels* kernels_;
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

// The least a piece of a pass spread on the pool's threads covers: smaller
// planes stay on the calling thread. The pieces' bounds follow from the
// plane alone, never from the number of threads, so every count gives the
// same bytes. A piece of the row pass makes its own filter and buffers, so
// it takes more rows than the least.
constexpr std::size_t kPieceBytes = threads::kLeastPieceBytes;
constexpr std::size_t kRowPieceBytes = std::size_t{1} << 20;
// The column pass's pieces on several threads are narrower than its strips
// (256 bytes of floats): a 4K one-channel plane's columns in kilobyte strips
// would be 15 pieces, one round for 15 threads, as slow as its slowest one.
constexpr std::size_t kColumnPieceGroups = 4;

std::size_t piecesOf(std::size_t units, std::size_t unitsPerPiece) {
  return (units + unitsPerPiece - 1) / unitsPerPiece;
}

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

// Columns [firstGroup * kLanes, lastGroup * kLanes) of the row floats, in
// strips of kStripGroups groups from firstGroup on.
template <class Filter>
void filterColumnStrips(float* pixels, std::size_t firstGroup, std::size_t lastGroup, std::size_t height,
                        std::size_t rowStride, Filter& filter) {
  for (std::size_t g = firstGroup; g < lastGroup; g += kStripGroups) {
    filter.apply(ColumnStrip{pixels + g * kLanes, rowStride}, std::min(kStripGroups, lastGroup - g), height);
  }
}

// The floats of the row that do not fill a group, lane by lane.
template <class Filter>
void filterLastColumns(float* pixels, std::size_t firstFloat, std::size_t rowFloats, std::size_t height,
                       std::size_t rowStride, Filter& filter) {
  ScatteredLanes lanes{pixels, rowStride, rowFloats - firstFloat, {}};
  for (std::size_t j = 0; j < lanes.count; ++j) lanes.offsets[j] = firstFloat + j;
  filter.apply(lanes, 1, height);
}

std::size_t greatestCommonDivisor(std::size_t a, std::size_t b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

}  // namespace

// The 1D filter for the blur's sigma, with its working buffers: one per
// thread at a time.
struct PlaneBlur::Filter {
  std::variant<SampledGaussian, RecursiveGaussian> kind;
};

PlaneBlur::PlaneBlur(double sigma, std::size_t width, std::size_t channels, std::size_t rowStride,
                     const BlurKernels* kernels)
    : width_(width),
      channels_(channels),
      rowStride_(rowStride),
      // The fewest whole rows that make whole groups of kLanes signals.
      bandRows_(channels == 0 ? kLanes : kLanes / greatestCommonDivisor(kLanes, channels)) {
  // Whole bands of at least kRowPieceBytes of floats.
  const std::size_t rowBytes = std::max<std::size_t>(1, width * channels * sizeof(float));
  const std::size_t bands = piecesOf(piecesOf(kRowPieceBytes, rowBytes), bandRows_);
  pieceRows_ = bands * bandRows_;
  if (!(sigma > 0) || !std::isfinite(sigma) || width == 0 || channels == 0) return;
  assert(rowStride >= width * channels);
  sigma_ = std::min(sigma, kLargestSigma);
  kernels_ = kernels ? kernels : &chosenKernels();
  // Too narrow to move any value: leave the plane as it is.
  moves_ = sigma_ >= kRecursiveFromSigma || !SampledGaussian(sigma_, *kernels_).isIdentity();
}

PlaneBlur::~PlaneBlur() = default;

std::unique_ptr<PlaneBlur::Filter> PlaneBlur::makeFilter() const {
  if (sigma_ < kRecursiveFromSigma) return std::make_unique<Filter>(Filter{SampledGaussian(sigma_, *kernels_)});
  return std::make_unique<Filter>(Filter{RecursiveGaussian(sigma_, *kernels_)});
}

PlaneBlur::Rows::Rows(const PlaneBlur& blur) : blur_(blur), filter_(blur.moves_ ? blur.makeFilter() : nullptr) {}

PlaneBlur::Rows::~Rows() = default;

void PlaneBlur::Rows::blur(float* firstRow, std::size_t rows) {
  if (!filter_ || rows == 0) return;
  assert(firstRow != nullptr);
  std::visit([&](auto& filter) { filterRows(firstRow, blur_.width_, rows, blur_.channels_, blur_.rowStride_, filter); },
             filter_->kind);
}

void PlaneBlur::blurRows(float* firstRow, std::size_t rows) {
  if (!moves_ || rows == 0) return;
  // One thread keeps one filter and its buffers for the whole plane.
  if (threads::threadsForCall() == 1) {
    Rows(*this).blur(firstRow, rows);
    return;
  }
  threads::parallelFor(piecesOf(rows, pieceRows_), [&](std::size_t piece) {
    const std::size_t top = piece * pieceRows_;
    Rows(*this).blur(firstRow + top * rowStride_, std::min(pieceRows_, rows - top));
  });
}

void PlaneBlur::blurColumns(float* pixels, std::size_t height) {
  if (!moves_ || height == 0) return;
  assert(pixels != nullptr);
  const std::size_t rowFloats = width_ * channels_;
  const std::size_t groups = rowFloats / kLanes;
  const bool lastColumns = groups * kLanes < rowFloats;
  // One thread takes every column in whole strips with one filter: a column's
  // bytes do not depend on the strip or the piece it is filtered in.
  if (threads::threadsForCall() == 1) {
    std::visit(
        [&](auto& kind) {
          filterColumnStrips(pixels, 0, groups, height, rowStride_, kind);
          if (lastColumns) filterLastColumns(pixels, groups * kLanes, rowFloats, height, rowStride_, kind);
        },
        makeFilter()->kind);
    return;
  }
  // Whole columns of kColumnPieceGroups groups, at least kPieceBytes, and the
  // floats beyond the last group as a piece of their own.
  const std::size_t pieceColumnBytes = kColumnPieceGroups * kLanes * sizeof(float) * height;
  const std::size_t groupsPerPiece = kColumnPieceGroups * piecesOf(kPieceBytes, pieceColumnBytes);
  const std::size_t stripPieces = piecesOf(groups, groupsPerPiece);
  threads::parallelFor(stripPieces + (lastColumns ? 1 : 0), [&](std::size_t piece) {
    std::visit(
        [&](auto& kind) {
          if (piece == stripPieces) {
            filterLastColumns(pixels, groups * kLanes, rowFloats, height, rowStride_, kind);
          } else {
            const std::size_t first = piece * groupsPerPiece;
            filterColumnStrips(pixels, first, std::min(groups, first + groupsPerPiece), height, rowStride_, kind);
          }
        },
        makeFilter()->kind);
  });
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
