// The Gaussian blur against a slow, obviously correct convolution in double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "TestSupport.h"
#include "platform_internal/BlurKernels.h"
#include "platform_internal/GaussianBlur.h"

namespace {

using tamsel::blur::blurReach;
using tamsel::blur::gaussianBlur;
using tamsel::blur::PlaneBlur;

// One 8-bit level on the 0..255 scale: the blur's promised distance from the
// exact convolution. Every fixture is scaled so that its exact blur peaks at
// 255, so the bound measures the kernel's shape at full scale for any sigma.
constexpr double kTolerance = 1.0;

// Weights of the four channels of a fixture; the last one checks that
// channels do not leak into each other.
constexpr double kChannelWeights[4] = {1.0, 0.6, 0.25, 0.0};

// The sampled Gaussian exp(-k^2 / 2 sigma^2) normalised over all integers k.
double gaussianSum(double sigma) {
  // Beyond a few sigma the sum is sigma * sqrt(2 pi) to double precision.
  if (sigma > 8) return sigma * std::sqrt(2 * std::numbers::pi);
  double sum = 0;
  for (int k = -200; k <= 200; ++k) sum += std::exp(-k * k / (2 * sigma * sigma));
  return sum;
}

// Convolution of a signal that is 0 outside [0, size) with the sampled,
// normalised Gaussian, evaluated on [0, size).
std::vector<double> convolve(const std::vector<double>& signal, double sigma) {
  const double sum = gaussianSum(sigma);
  const std::size_t size = signal.size();
  std::vector<double> taps(size);
  for (std::size_t d = 0; d < size; ++d) taps[d] = std::exp(-double(d * d) / (2 * sigma * sigma)) / sum;
  std::vector<double> result(size, 0.0);
  for (std::size_t n = 0; n < size; ++n) {
    for (std::size_t m = 0; m < size; ++m) result[n] += signal[m] * taps[n > m ? n - m : m - n];
  }
  return result;
}

// A plane of interleaved channels in double, for the reference.
struct Plane {
  std::size_t width, height, channels;
  std::vector<double> values;

  Plane(std::size_t w, std::size_t h, std::size_t c) : width(w), height(h), channels(c), values(w * h * c, 0.0) {}
  double& at(std::size_t x, std::size_t y, std::size_t c) { return values[(y * width + x) * channels + c]; }
  double at(std::size_t x, std::size_t y, std::size_t c) const { return values[(y * width + x) * channels + c]; }
  std::vector<float> floats() const { return {values.begin(), values.end()}; }
};

// The exact 2D blur, one row and one column at a time.
Plane referenceBlur(Plane plane, double sigma) {
  for (std::size_t c = 0; c < plane.channels; ++c) {
    for (std::size_t y = 0; y < plane.height; ++y) {
      std::vector<double> row(plane.width);
      for (std::size_t x = 0; x < plane.width; ++x) row[x] = plane.at(x, y, c);
      row = convolve(row, sigma);
      for (std::size_t x = 0; x < plane.width; ++x) plane.at(x, y, c) = row[x];
    }
    for (std::size_t x = 0; x < plane.width; ++x) {
      std::vector<double> column(plane.height);
      for (std::size_t y = 0; y < plane.height; ++y) column[y] = plane.at(x, y, c);
      column = convolve(column, sigma);
      for (std::size_t y = 0; y < plane.height; ++y) plane.at(x, y, c) = column[y];
    }
  }
  return plane;
}

// A fixture that is a product of a row profile and a column profile: its
// exact blur is the product of the two blurred profiles, cheap even for
// planes thousands of pixels long.
struct Separable {
  std::vector<double> alongX, alongY;
};

enum class Pattern { kCentrePixel, kCornerPixel, kEdgePixel, kStepEdge };

Separable makePattern(Pattern pattern, std::size_t width, std::size_t height) {
  Separable s{std::vector<double>(width, 0.0), std::vector<double>(height, 0.0)};
  switch (pattern) {
    case Pattern::kCentrePixel:
      s.alongX[width / 2] = s.alongY[height / 2] = 1;
      break;
    case Pattern::kCornerPixel:
      s.alongX[0] = s.alongY[height - 1] = 1;
      break;
    case Pattern::kEdgePixel:
      s.alongX[width - 1] = s.alongY[height / 2] = 1;
      break;
    case Pattern::kStepEdge:
      std::fill(s.alongX.begin() + static_cast<std::ptrdiff_t>(width / 2), s.alongX.end(), 1.0);
      std::fill(s.alongY.begin(), s.alongY.end(), 1.0);
      break;
  }
  return s;
}

const char* patternName(Pattern pattern) {
  switch (pattern) {
    case Pattern::kCentrePixel:
      return "centre pixel";
    case Pattern::kCornerPixel:
      return "corner pixel";
    case Pattern::kEdgePixel:
      return "edge pixel";
    case Pattern::kStepEdge:
      return "step edge";
  }
  return "";
}

double largest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// Largest distance between the blur of `input` and `expected`.
double blurError(const Plane& input, const Plane& expected, double sigma) {
  std::vector<float> pixels = input.floats();
  gaussianBlur(pixels.data(), input.width, input.height, input.channels, input.width * input.channels, sigma);
  double error = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    error = std::max(error, std::abs(pixels[i] - expected.values[i]));
  }
  return error;
}

class GaussianBlurTest : public LeakCheckedTest {};

struct SeparableCase {
  double sigma;
  std::size_t width, height;
};

TEST_F(GaussianBlurTest, MatchesExactConvolutionOfSeparableFixtures) {
  const SeparableCase cases[] = {
      {0.3, 9, 7},   {0.5, 15, 11},  {0.8, 17, 15}, {1.49, 25, 21}, {1.5, 25, 21},  {2.0, 31, 27},  {3.7, 61, 45},
      {8, 129, 101}, {20, 321, 161}, {60, 481, 37}, {200, 1601, 3}, {500, 3, 4001}, {500, 4001, 1}, {45, 20, 400},
  };
  for (const SeparableCase& c : cases) {
    for (Pattern pattern : {Pattern::kCentrePixel, Pattern::kCornerPixel, Pattern::kEdgePixel, Pattern::kStepEdge}) {
      const Separable input = makePattern(pattern, c.width, c.height);
      const Separable blurred{convolve(input.alongX, c.sigma), convolve(input.alongY, c.sigma)};
      const double scale = 255 / (largest(blurred.alongX) * largest(blurred.alongY));
      for (std::size_t channels : {1u, 4u}) {
        Plane plane(c.width, c.height, channels), expected(c.width, c.height, channels);
        for (std::size_t y = 0; y < c.height; ++y) {
          for (std::size_t x = 0; x < c.width; ++x) {
            for (std::size_t ch = 0; ch < channels; ++ch) {
              plane.at(x, y, ch) = scale * kChannelWeights[ch] * input.alongX[x] * input.alongY[y];
              expected.at(x, y, ch) = scale * kChannelWeights[ch] * blurred.alongX[x] * blurred.alongY[y];
            }
          }
        }
        EXPECT_LE(blurError(plane, expected, c.sigma), kTolerance)
            << patternName(pattern) << ", sigma " << c.sigma << ", " << c.width << " x " << c.height << ", " << channels
            << " channels";
      }
    }
  }
}

TEST_F(GaussianBlurTest, MatchesExactConvolutionOfRandomImages) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> level(0, 255);
  for (double sigma : {0.2, 0.6, 1.3, 1.49, 1.5, 3.1, 6.5, 30.0}) {
    // Three channels take the general path, with lane groups across rows.
    for (std::size_t channels : {1u, 3u, 4u}) {
      Plane plane(29, 23, channels);
      for (double& value : plane.values) value = level(random);
      const Plane expected = referenceBlur(plane, sigma);
      // Random content peaks below 255 once blurred; the bound stays absolute.
      EXPECT_LE(blurError(plane, expected, sigma), kTolerance) << "sigma " << sigma << ", " << channels << " channels";
    }
  }
}

TEST_F(GaussianBlurTest, CornerPixelKeepsExactlyTheInnerQuarterOfTheKernel) {
  // Nothing is reflected back at the plane's edges and nothing is lost inside:
  // the blurred mass of a corner pixel is the kernel's inner half along x
  // times its inner half along y.
  for (double sigma : {0.7, 1.5, 2.5, 10.0, 40.0}) {
    const std::size_t size = 8 * static_cast<std::size_t>(sigma) + 8;
    std::vector<float> pixels(size * size, 0.0f);
    pixels[0] = 255;
    gaussianBlur(pixels.data(), size, size, 1, size, sigma);
    double innerHalf = 0;
    for (std::size_t k = 0; k < size; ++k) innerHalf += std::exp(-double(k * k) / (2 * sigma * sigma));
    innerHalf /= gaussianSum(sigma);
    double mass = 0;
    for (float value : pixels) mass += value;
    EXPECT_NEAR(mass, 255 * innerHalf * innerHalf, kTolerance) << "sigma " << sigma;
  }
}

TEST_F(GaussianBlurTest, RowPaddingIsLeftAloneAndChangesNothing) {
  constexpr std::size_t kWidth = 13, kHeight = 9, kChannels = 4, kStride = kWidth * kChannels + 5;
  constexpr float kSentinel = -12345.0f;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> level(0, 1);
  for (double sigma : {1.2, 4.0}) {
    std::vector<float> packed(kWidth * kHeight * kChannels), strided(kStride * kHeight, kSentinel);
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t i = 0; i < kWidth * kChannels; ++i) {
        packed[y * kWidth * kChannels + i] = strided[y * kStride + i] = level(random);
      }
    }
    gaussianBlur(packed.data(), kWidth, kHeight, kChannels, kWidth * kChannels, sigma);
    gaussianBlur(strided.data(), kWidth, kHeight, kChannels, kStride, sigma);
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t i = 0; i < kStride; ++i) {
        const float expected = i < kWidth * kChannels ? packed[y * kWidth * kChannels + i] : kSentinel;
        ASSERT_EQ(strided[y * kStride + i], expected) << "sigma " << sigma << ", row " << y << ", float " << i;
      }
    }
  }
}

struct BandCase {
  std::size_t width, height, channels;
  double sigma;
  std::size_t bandRows;  // 0: the blur's own band height
};

TEST_F(GaussianBlurTest, BandByBandBlurGivesTheWholePlaneBlurBitForBit) {
  // Sizes off every multiple of 8 and 16, both filters, strips wider than
  // one pass takes at once, and bands that split the row groups.
  const BandCase cases[] = {
      {37, 29, 1, 1.2, 0}, {37, 29, 1, 4.5, 0}, {45, 21, 4, 1.2, 0}, {45, 21, 4, 4.5, 0},   {300, 35, 1, 2.5, 0},
      {71, 19, 3, 3.0, 0}, {37, 29, 1, 4.5, 5}, {45, 21, 4, 1.2, 3}, {300, 35, 1, 1.4, 13},
  };
  std::mt19937 random(5);
  std::uniform_real_distribution<float> level(0, 1);
  for (const BandCase& c : cases) {
    const std::size_t stride = c.width * c.channels + 3;
    std::vector<float> whole(stride * c.height);
    for (float& value : whole) value = level(random);
    std::vector<float> banded = whole;

    gaussianBlur(whole.data(), c.width, c.height, c.channels, stride, c.sigma);
    PlaneBlur blur(c.sigma, c.width, c.channels, stride);
    const std::size_t band = c.bandRows != 0 ? c.bandRows : blur.bandRows();
    for (std::size_t top = 0; top < c.height; top += band) {
      blur.blurRows(banded.data() + top * stride, std::min(band, c.height - top));
    }
    blur.blurColumns(banded.data(), c.height);

    EXPECT_EQ(std::memcmp(whole.data(), banded.data(), whole.size() * sizeof(float)), 0)
        << c.width << " x " << c.height << " x " << c.channels << ", sigma " << c.sigma << ", bands of " << band;
  }
}

TEST_F(GaussianBlurTest, SigmaThatBlursNothingLeavesThePlaneUnchanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), infinity = std::numeric_limits<double>::infinity();
  std::vector<float> original(7 * 5 * 4);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<float>(i % 11) * 23;
  for (double sigma : {0.0, -0.0, -1.0, -infinity, nan, -nan, infinity, 0.01, 1e-154, 5e-301,
                       std::numeric_limits<double>::denorm_min()}) {
    std::vector<float> pixels = original;
    gaussianBlur(pixels.data(), 7, 5, 4, 7 * 4, sigma);
    EXPECT_EQ(pixels, original) << "sigma " << sigma;
  }
}

TEST_F(GaussianBlurTest, HugeSigmaSpreadsTheMassThin) {
  // Far beyond the plane, every result is the plane's mass times the
  // kernel's centre squared, 1 / (2 pi sigma^2), which tends to 0.
  constexpr std::size_t kWidth = 40, kHeight = 30;
  // 1%: the recursive kernel's centre tap is within 5e-4 of the Gaussian's.
  constexpr double kCentreTapSlack = 1.01;
  std::vector<float> original(kWidth * kHeight);
  double mass = 0;
  for (std::size_t i = 0; i < original.size(); ++i) mass += original[i] = static_cast<float>(i % 256);
  for (double sigma : {1e4, 1e6, 1e9, 1e15, 1e30, 1e200, std::numeric_limits<double>::max()}) {
    std::vector<float> pixels = original;
    gaussianBlur(pixels.data(), kWidth, kHeight, 1, kWidth, sigma);
    const double bound = kCentreTapSlack * mass / (2 * std::numbers::pi * sigma * sigma);
    for (float value : pixels) {
      ASSERT_TRUE(std::isfinite(value)) << "sigma " << sigma;
      ASSERT_LE(std::abs(value), bound) << "sigma " << sigma;
    }
  }
}

TEST_F(GaussianBlurTest, ReachIsThreeSigmaRoundedUpAndSaturated) {
  const double infinity = std::numeric_limits<double>::infinity();
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const struct {
    double sigma;
    std::size_t reach;
  } cases[] = {
      {0, 0},         {-2, 0},        {std::numeric_limits<double>::quiet_NaN(), 0},
      {0.1, 1},       {1, 3},         {1.0000001, 4},
      {2.5, 8},       {1e6, 3000000}, {6e18, 18000000000000000000u},
      {6.2e18, kMax}, {1e300, kMax},  {infinity, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(blurReach(c.sigma), c.reach) << "sigma " << c.sigma;
}

// Every instruction set's kernels blur whole planes to the same bits: odd
// sizes (single pixels, lines shorter than a block, a width one past a
// power of two), one and four channels, both filters.
TEST_F(GaussianBlurTest, EveryInstructionSetGivesTheSameBytes) {
  namespace blur = tamsel::blur;
  __builtin_cpu_init();
  std::vector<const blur::BlurKernels*> sets = {&blur::sse2::kBlurKernels};
  if (__builtin_cpu_supports("avx2")) sets.push_back(&blur::avx2::kBlurKernels);
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq")) {
    sets.push_back(&blur::avx512::kBlurKernels);
  }
  if (sets.size() < 2) GTEST_SKIP() << "the processor has only the baseline";
  const struct { std::size_t width, height; } sizes[] = {{1, 1}, {3, 5000}, {4097, 3}, {37, 29}};
  std::mt19937 random(5);
  std::uniform_real_distribution<float> level(0, 255);
  for (const auto size : sizes) {
    for (std::size_t channels : {1u, 4u}) {
      // Rows padded by three floats, which the blur must leave alone.
      const std::size_t stride = size.width * channels + 3;
      std::vector<float> original(stride * size.height);
      for (float& value : original) value = level(random);
      for (double sigma : {0.7, 1.2, 2.5, 10.0, 40.0}) {
        std::vector<float> results[3];
        for (std::size_t s = 0; s < sets.size(); ++s) {
          results[s] = original;
          PlaneBlur blur(sigma, size.width, channels, stride, sets[s]);
          blur.blurRows(results[s].data(), size.height);
          blur.blurColumns(results[s].data(), size.height);
        }
        for (std::size_t s = 1; s < sets.size(); ++s) {
          EXPECT_EQ(std::memcmp(results[0].data(), results[s].data(), original.size() * sizeof(float)), 0)
              << size.width << " x " << size.height << ", " << channels << " channels, sigma " << sigma << ", set "
              << s;
        }
      }
    }
  }
}

}  // namespace
