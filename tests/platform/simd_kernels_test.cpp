// Every kernel with a form per instruction set gives the same bytes in each
// set, on inputs that reach its block shortcuts (runs of 0 and 255, opaque
// and transparent runs), its tails and its odd values (NaN, infinities,
// exact halves). The span kernels' AVX2 forms are compared with the public
// functions, which are the baseline where TAMSEL_SIMD=sse2 (as in this
// program's second run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform_internal/BlurKernels.h"
#include "platform_internal/CompositorKernels.h"
#include "platform_internal/ShadowKernels.h"
#include "platform_internal/SpanKernels.h"
#include "platform_internal/SpanKernels_avx2.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Floats = std::vector<float>;

// Whether the first `count` values of two rows hold the same bits (NaN
// included, which == would not equal).
template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b, std::size_t count) {
  // The early return for a count of 0 matters because an empty vector's data() may be null, which
  // memcmp must not be given. Both rows need at least `count` values. Comparing bytes also tells
  // -0 from +0, which == would call equal.
  return count == 0 || std::memcmp(a.data(), b.data(), count * sizeof(T)) == 0;
}

// Each test gets a fresh fixture, so its random_ starts from the same seed whatever ran before it,
// and a failing row comes up again on the next run. The order of draws inside a test decides its
// inputs: adding a draw changes every row after it.
class SimdKernelsTest : public ::testing::Test {
protected:
  // A skip raised in SetUp keeps the test body from running at all. The tests of this fixture
  // therefore call the AVX2 tables without asking again; a set beyond AVX2 still needs its own
  // check.
  void SetUp() override {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the processor has no AVX2";
  }
  std::mt19937 random_{11};
};

// Lengths around every block size (4 and 8 pixels, 8 samples) and a long one.
constexpr std::size_t kLengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 100, 257};

// Runs of 0, of 255 and of anything, eight to thirty-two bytes long.
Bytes runs(std::size_t count, std::mt19937& random) {
  Bytes values(count);
  std::size_t i = 0;
  while (i < count) {
    // The length is 8 plus a remainder of 0 to 24, cut at the row's end: with i at 0 and a
    // remainder of 24 the run ends at 32, or at 17 in a row of 17. Neighbouring runs may draw the
    // same kind and so join into a longer one.
    const std::size_t end = std::min(count, i + 8 + random() % 25);
    const unsigned kind = random() % 3;
    // Only the third kind draws from the generator for each byte, and the cast keeps the low eight
    // bits, so such a run can hold 0 and 255 among its other values.
    for (; i < end; ++i) values[i] = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : random());
  }
  return values;
}

// Premultiplied pixels in runs of opaque, transparent and anything (a
// colour above its alpha included).
Bytes pixelRuns(std::size_t count, std::mt19937& random) {
  // The alphas come first and as runs, so that whole blocks of pixels are opaque or transparent
  // together; the colours are then drawn to suit each alpha.
  const Bytes alphas = runs(count, random);
  Bytes pixels(4 * count);
  for (std::size_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) {
      // The remainder by alpha + 1 puts each colour in 0..alpha: an alpha of 90 gives 0..90, and
      // one of 255 gives any byte. A transparent pixel is zero in all four bytes and draws
      // nothing.
      pixels[4 * i + c] = static_cast<std::uint8_t>(alphas[i] == 0 ? 0 : random() % (alphas[i] + 1u));
    }
    pixels[4 * i + 3] = alphas[i];
  }
  return pixels;
}

TEST_F(SimdKernelsTest, CompositorSetsAgree) {
  using tamsel::graphics::SpanSource;
  for (std::size_t count : kLengths) {
    const Bytes destination = pixelRuns(count, random_), pixels = pixelRuns(count, random_);
    const Bytes factors = runs(count, random_);
    struct Case {
      const char* name;
      bool perPixel, withFactors;
      std::uint8_t uniform, solidAlpha;
    };
    // Each case picks one path through the kernel: one colour or a row of pixels, with or without
    // a factor per pixel, and a uniform strength at or below 255.
    const Case cases[] = {
        {"solid colour", false, false, 200, 180},
        {"opaque colour under a mask", false, true, 255, 255},
        {"translucent colour under a mask", false, true, 255, 90},
        {"image", true, false, 255, 0},
        {"image at a uniform strength", true, false, 77, 0},
        {"image under a mask", true, true, 255, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << count << " pixels");
      SpanSource source;
      // Red is a third of the alpha and blue equals it, so the colour stays premultiplied in the
      // solid cases: an alpha of 180 gives {60, 17, 180, 180}, one of 90 gives {30, 17, 90, 90}.
      source.solid = {static_cast<std::uint8_t>(c.solidAlpha / 3), 17, c.solidAlpha, c.solidAlpha};
      source.pixels = c.perPixel ? pixels.data() : nullptr;
      source.factors = c.withFactors ? factors.data() : nullptr;
      source.uniform = c.uniform;
      // Compositing happens in place, so each set needs its own copy of the same destination;
      // sharing one would feed the second set the first one's result.
      Bytes baseline = destination, wide = destination;
      tamsel::graphics::sse2::kCompositorKernels.compositeRgba(baseline.data(), count, source);
      tamsel::graphics::avx2::kCompositorKernels.compositeRgba(wide.data(), count, source);
      EXPECT_EQ(baseline, wide);
    }
    // Here the mask bytes serve as the destination, one alpha byte per pixel, while the source row
    // keeps four bytes per pixel.
    Bytes baseline = factors, wide = factors;
    tamsel::graphics::sse2::kCompositorKernels.overAlphaRow(baseline.data(), count, pixels.data());
    tamsel::graphics::avx2::kCompositorKernels.overAlphaRow(wide.data(), count, pixels.data());
    EXPECT_EQ(baseline, wide) << "alpha row of " << count;
  }
}

// Values 0..1 with NaN, infinities, values beyond both ends and exact halves
// of a level mixed in.
Floats unitValues(std::size_t count, std::mt19937& random) {
  // The halves sit between two byte levels: 127.5f / 255 is exactly 0.5, which times 255 is 127.5
  // again. Sets that broke such ties differently would give 127 in one and 128 in the other. NaN
  // and the infinities do the same for clamps whose result depends on the order of their operands.
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(),
                       -0.25f,
                       1.5f,
                       0.5f / 255,
                       127.5f / 255,
                       1,
                       0};
  std::uniform_real_distribution<float> unit(0, 1);
  Floats values(count);
  // About one value in four is taken from the odd ones, so they land in different places of a
  // block and in the tail. A very short row may hold none of them.
  for (float& v : values) v = random() % 4 == 0 ? odd[random() % std::size(odd)] : unit(random);
  return values;
}

TEST_F(SimdKernelsTest, ShadowRowSetsAgree) {
  const auto& baseline = tamsel::graphics::sse2::kDrawKernels;
  const auto& wide = tamsel::graphics::avx2::kDrawKernels;
  for (std::size_t count : kLengths) {
    SCOPED_TRACE(::testing::Message() << count << " values");
    const Bytes colors = pixelRuns(count, random_), coverage = runs(count, random_);
    const Floats first = unitValues(count, random_), second = unitValues(count, random_);
    // The first pass has no coverage row, the second has one. The cast is needed because the
    // braced list must have a single element type, and a bare nullptr has a type of its own.
    for (const std::uint8_t* cover : {static_cast<const std::uint8_t*>(nullptr), coverage.data()}) {
      Floats sumsBaseline = first, sumsWide = first;
      baseline.accumulateAlpha(colors.data(), cover, count, 1.0f / 255 / 7, sumsBaseline.data());
      wide.accumulateAlpha(colors.data(), cover, count, 1.0f / 255 / 7, sumsWide.data());
      // The sums begin from a row that can hold NaN, and NaN never equals itself, so comparing the
      // vectors with == would fail even for identical results. The level rows below are bytes and
      // can be compared directly.
      EXPECT_TRUE(sameBits(sumsBaseline, sumsWide, count));
    }
    Bytes levelsBaseline(count), levelsWide(count);
    baseline.toLevels(first.data(), count, levelsBaseline.data());
    wide.toLevels(first.data(), count, levelsWide.data());
    EXPECT_EQ(levelsBaseline, levelsWide);
    baseline.mixToLevels(first.data(), second.data(), 0.3f, count, levelsBaseline.data());
    wide.mixToLevels(first.data(), second.data(), 0.3f, count, levelsWide.data());
    EXPECT_EQ(levelsBaseline, levelsWide);
  }
}

// Both 1D passes over one kind of signals from `offset` on, in each set, on
// copies of one plane: the planes must end bit for bit alike.
template <class Signals>
void expectPassesAgree(const tamsel::blur::Passes<Signals>& baseline, const tamsel::blur::Passes<Signals>& wide,
                       const Floats& plane, std::size_t offset, Signals (*over)(float*), std::size_t groups,
                       std::size_t length) {
  using namespace tamsel::blur;
  // The same coefficients go to both sets, so only the way a set computes can make the results
  // differ. The test says nothing about how the blur looks.
  const RecursiveCoefficients coefficients{{-0.31f, -0.29f}, {0.11f, 0.33f}, {0.8f, -0.27f}, {-1.9f, 0.55f}};
  const float taps[] = {0.4f, 0.2f, 0.08f, 0.02f};
  // The taps are the centre and one side, which makes the radius 3. Counted on both sides they sum
  // to 0.4 + 2 · (0.2 + 0.08 + 0.02) = 1.
  const std::size_t radius = std::size(taps) - 1;
  for (bool recursive : {true, false}) {
    SCOPED_TRACE(recursive ? "recursive" : "sampled");
    Floats results[2] = {plane, plane};
    const Passes<Signals>* sets[2] = {&baseline, &wide};
    for (int s = 0; s < 2; ++s) {
      // `over` lays the signals on this set's own copy. With an offset of two floats they start
      // eight bytes past the beginning of the allocation, so a kernel that assumed vector
      // alignment would not get it.
      const Signals signals = over(results[s].data() + offset);
      if (recursive) {
        // The kernels are handed their scratch memory and allocate none here. Its size follows the
        // signals' shape, and each set gets new buffers, so nothing left by the first set can
        // reach the second.
        Floats causal(length * groups * kLanes * kCausalKept<Signals>);
        std::vector<RecursiveState> states(groups);
        sets[s]->recursive(coefficients, signals, groups, length, causal.data(), states.data());
      } else {
        Floats window(2 * sampledWindowSlots(radius) * groups * kLanes);
        sets[s]->sampled(taps, radius, signals, groups, length, window.data());
      }
    }
    // The whole plane is compared, not just the signals: a set that wrote into the floats before,
    // between or after them would differ from the other there.
    EXPECT_TRUE(sameBits(results[0], results[1], plane.size()));
  }
}

TEST_F(SimdKernelsTest, BlurSetsAgree) {
  using namespace tamsel::blur;
  const BlurKernels& baseline = sse2::kBlurKernels;
  // The fixture vouches for AVX2 only. The AVX-512 table is used when all four of these extensions
  // are present; otherwise the loop passes over it and the AVX2 comparison still counts.
  const bool hasAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  // 21 samples: two blocks of eight and a tail. Rows of 3 · 16 + 5 floats.
  constexpr std::size_t kLength = 21, kStride = 3 * kLanes + 5;
  std::uniform_real_distribution<float> level(0, 255);
  // The plane must hold signals running either way: 21 samples down its rows, or a row for each of
  // the lanes. With 16 lanes that is 37 rows of 53 floats, 1961 in all.
  Floats plane(kStride * (kLanes + kLength));
  for (float& v : plane) v = level(random_);
  // The signals start two floats into the plane.
  constexpr std::size_t first = 2;

  for (const BlurKernels* set : {&avx2::kBlurKernels, &avx512::kBlurKernels}) {
    if (set == &avx512::kBlurKernels && !hasAvx512) continue;
    SCOPED_TRACE(set == &avx2::kBlurKernels ? "AVX2" : "AVX-512");
    const BlurKernels& wide = *set;

    {
      SCOPED_TRACE("column strip");
      // The signal type is spelled out because it cannot be deduced from a lambda passed as a
      // function pointer. The lambda must also stay without captures to convert to one; it can
      // read kStride because that is a constant.
      expectPassesAgree<ColumnStrip>(
          baseline.columnStrip, wide.columnStrip, plane, first,
          [](float* p) {
            return ColumnStrip{p, kStride};
          },
          3, kLength);
    }
    {
      SCOPED_TRACE("four-channel rows");
      // The samples are pixels of four floats: (53 - 2) / 4 = 12 of them take 48 floats after the
      // two skipped, and so stay inside one row.
      expectPassesAgree<FourChannelRows>(
          baseline.fourChannelRows, wide.fourChannelRows, plane, first,
          [](float* p) {
            return FourChannelRows{p, kStride};
          },
          1, (kStride - 2) / 4);
    }
    {
      SCOPED_TRACE("one-channel rows");
      expectPassesAgree<OneChannelRows>(
          baseline.oneChannelRows, wide.oneChannelRows, plane, first,
          [](float* p) {
            return OneChannelRows{p, kStride};
          },
          1, kLength);
    }
    {
      SCOPED_TRACE("scattered lanes");
      expectPassesAgree<ScatteredLanes>(
          baseline.scatteredLanes, wide.scatteredLanes, plane, first,
          [](float* p) {
            // Five lanes leave the group partly filled, at uneven distances. The last, at 53 - 3 =
            // 50, falls on float 52 once the two skipped ones are added, which is the last of its
            // row; a larger offset would run into the next row.
            return ScatteredLanes{p, kStride, 5, {0, 1, 7, 30, kStride - 3}};
          },
          1, kLength);
    }
  }
}

TEST_F(SimdKernelsTest, SpanKernelAvx2FormsAgreeWithTheBaseline) {
  namespace image = tamsel::image;
  const image::WideSpanKernels& wide = image::avx2::kSpanKernels;
  const float weight[] = {0.9f, -0.4f, 1.7f}, bias[] = {0.05f, 0.6f, -0.2f};
  const float color[] = {0.8f, 0.25f, 1.0f, 0.9f};
  for (std::size_t count : kLengths) {
    SCOPED_TRACE(::testing::Message() << count << " pixels");
    const Bytes rgba = pixelRuns(count, random_);
    const Floats values = unitValues(count, random_), coverage = unitValues(count, random_);
    Floats masks = unitValues(count, random_);
    // Every third mask becomes exactly 0 or 1 in turn (index 0 gives 0, 3 gives 1, 6 gives 0), so
    // these end values are certain to occur beside the fractions.
    for (std::size_t i = 0; i < count; i += 3) masks[i] = i % 2 ? 1.0f : 0.0f;
    // The AVX2 form's share, the baseline form of the rest.
    const auto expectSame = [&](const Floats& expected, const Floats& got, std::size_t done) {
      EXPECT_LE(done, count);
      EXPECT_TRUE(sameBits(expected, got, done));
    };
    // The -1 marks places not yet written, so a kernel that counted a pixel as done without
    // storing it would show.
    Floats expected(count), got(count, -1.0f);
    image::loadAlphaOfRgba8(rgba.data(), count, expected.data());
    // `got` is bound by reference and the kernel runs while the arguments are evaluated, so the
    // comparison sees what it has just written.
    expectSame(expected, got, wide.loadAlphaOfRgba8(rgba.data(), count, got.data()));

    // This kernel reads and overwrites the same row, so both sides are first reset to the same
    // input.
    expected = got = values;
    image::alphaMatrixLuminance(weight, bias, count, expected.data());
    expectSame(expected, got, wide.alphaMatrixLuminance(weight, bias, count, got.data()));

    image::alphaMatrixLuminanceOfRgba8(rgba.data(), weight, bias, count, expected.data());
    expectSame(expected, got, wide.alphaMatrixLuminanceOfRgba8(rgba.data(), weight, bias, count, got.data()));

    image::alphaMatrixAlphaOfRgba8(rgba.data(), 1.3f, -0.1f, count, expected.data());
    expectSame(expected, got, wide.alphaMatrixAlphaOfRgba8(rgba.data(), 1.3f, -0.1f, count, got.data()));

    for (image::MaskWeight factor : {image::MaskWeight::Direct, image::MaskWeight::Complement}) {
      Bytes expectedBytes(4 * count), gotBytes(4 * count);
      image::storeMaskedColorRgba8(color, coverage.data(), masks.data(), factor, count, expectedBytes.data());
      const std::size_t done =
          wide.storeMaskedColorRgba8(color, coverage.data(), masks.data(), factor, count, gotBytes.data());
      // The count is in pixels and the rows are in bytes: 8 pixels done means 32 bytes to compare.
      EXPECT_TRUE(sameBits(expectedBytes, gotBytes, 4 * done));
    }
  }
}

// A glow's mask reads alpha bytes taken from the content instead of the
// content: from them, every set gives the floats it gives from the pixels.
TEST(AlphaBytes, GiveTheFloatsOfThePixelsTheyCameFrom) {
  namespace image = tamsel::image;
  std::mt19937 random(5);
  const float weight[] = {1.0f, 1.0f, 1.0f}, bias[] = {0.0f, 0.0f, 0.0f};
  __builtin_cpu_init();
  // This test has no fixture to skip it: the baseline checks run on any processor, and only the
  // wide ones depend on this flag.
  const bool hasAvx2 = __builtin_cpu_supports("avx2");
  for (std::size_t count : kLengths) {
    SCOPED_TRACE(::testing::Message() << count << " pixels");
    const Bytes rgba = pixelRuns(count, random);
    Bytes alphas(count);
    image::alphaBytesOfRgba8(rgba.data(), count, alphas.data());
    // Stops the test at the first wrong byte, since `alphas` is the reference for everything
    // below.
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(alphas[i], rgba[4 * i + 3]) << "pixel " << i;

    Floats expected(count), got(count);
    image::loadAlphaOfRgba8(rgba.data(), count, expected.data());
    image::loadAlpha8(alphas.data(), count, got.data());
    EXPECT_TRUE(sameBits(expected, got, count));

    // Read and taken in one pass.
    Bytes taken(count);
    image::loadAlphaAndBytesOfRgba8(rgba.data(), count, got.data(), taken.data());
    EXPECT_TRUE(sameBits(expected, got, count));
    EXPECT_EQ(alphas, taken);
    image::alphaMatrixAlphaOfRgba8(rgba.data(), -1.0f, 1.0f, count, expected.data());
    // Clears the bytes of the call before; they are the right answer already and would hide a
    // kernel that wrote none.
    std::fill(taken.begin(), taken.end(), 0);
    image::alphaMatrixAlphaAndBytesOfRgba8(rgba.data(), -1.0f, 1.0f, count, got.data(), taken.data());
    EXPECT_TRUE(sameBits(expected, got, count));
    EXPECT_EQ(alphas, taken);
    if (hasAvx2) {
      const auto& wide = image::avx2::kSpanKernels;
      std::fill(taken.begin(), taken.end(), 0);
      std::size_t done =
          wide.alphaMatrixAlphaAndBytesOfRgba8(rgba.data(), -1.0f, 1.0f, count, got.data(), taken.data());
      EXPECT_TRUE(sameBits(expected, got, done));
      EXPECT_TRUE(sameBits(alphas, taken, done));
      // The matrix call above overwrote `expected`, so the plain alphas are loaded again for this
      // comparison.
      image::loadAlphaOfRgba8(rgba.data(), count, expected.data());
      std::fill(taken.begin(), taken.end(), 0);
      done = wide.loadAlphaAndBytesOfRgba8(rgba.data(), count, got.data(), taken.data());
      EXPECT_TRUE(sameBits(expected, got, done));
      EXPECT_TRUE(sameBits(alphas, taken, done));
    }

    image::alphaMatrixLuminanceOfRgba8(rgba.data(), weight, bias, count, expected.data());
    image::alphaMatrixLuminanceOfAlpha8(alphas.data(), weight, bias, count, got.data());
    EXPECT_TRUE(sameBits(expected, got, count));
    if (!hasAvx2) continue;
    const std::size_t done =
        image::avx2::kSpanKernels.alphaMatrixLuminanceOfAlpha8(alphas.data(), weight, bias, count, got.data());
    EXPECT_LE(done, count);
    EXPECT_TRUE(sameBits(expected, got, done));
  }
}

// The masked colour with its factors looked up by alpha byte gives the bytes
// of the factors passed one by one, in every set, over runs of one alpha
// (0, 255 and others) and their changes; a table with a factor of 0 at 255
// and 1 at 0 as an outer glow's, and one of NaN and infinity.
TEST(AlphaBytes, MaskedColourByAlphaGivesTheBytesOfItsFactors) {
  namespace image = tamsel::image;
  std::mt19937 random(9);
  const float color[] = {1.0f, 0.5f, 0.0f, 0.8f};
  __builtin_cpu_init();
  const bool hasAvx2 = __builtin_cpu_supports("avx2");
  float glowFactors[256], oddFactors[256];
  for (int b = 0; b < 256; ++b) {
    glowFactors[b] = 1.0f - static_cast<float>(b) / 255.0f;
    // 29 shares no factor with 256, so the table holds each of 0..255 once, divided by 200: byte 1
    // gives 0.145 and byte 8 gives 1.16. Neighbouring bytes get unlike factors, and some lie above
    // 1.
    oddFactors[b] = static_cast<float>((b * 29) % 256) / 200.0f;
  }
  glowFactors[255] = 0.0f;
  oddFactors[7] = std::numeric_limits<float>::quiet_NaN();
  oddFactors[9] = std::numeric_limits<float>::infinity();
  for (const float* factorOf : {glowFactors, oddFactors}) {
    for (std::size_t count : kLengths) {
      SCOPED_TRACE(::testing::Message() << count << " pixels");
      const Bytes alphas = runs(count, random);
      Floats coverage = unitValues(count, random), factors(count);
      // The glow table's factor at 255 is 0, and infinity times 0 is NaN, not 0. An opaque run at
      // the start of the row brings the two together, where a shortcut for zero factors could part
      // from the pixel by pixel result.
      if (count > 2) coverage[1] = std::numeric_limits<float>::infinity();
      // Looking each factor up here gives the plain kernel the same numbers that the other one has
      // to find through the table.
      for (std::size_t i = 0; i < count; ++i) factors[i] = factorOf[alphas[i]];
      Bytes expected(4 * count), got(4 * count), wide(4 * count);
      image::storeMaskedColorRgba8(color, coverage.data(), factors.data(), image::MaskWeight::Direct, count,
                                   expected.data());
      image::storeMaskedColorOfAlphas(color, coverage.data(), alphas.data(), factorOf, count, got.data());
      EXPECT_EQ(expected, got);
      if (!hasAvx2) continue;
      const std::size_t done = image::avx2::kSpanKernels.storeMaskedColorOfAlphas(color, coverage.data(), alphas.data(),
                                                                                  factorOf, count, wide.data());
      EXPECT_LE(done, count);
      EXPECT_TRUE(sameBits(expected, wide, 4 * done));
    }
  }
}

}  // namespace
