// Shadows: the operation's alpha blurred by a Gaussian of σ = blur / 2,
// tinted, displaced in device pixels whatever the transformation, and cast
// even by shapes that lie wholly outside the bitmap.
#include <cmath>
#include <limits>
#include <numbers>

#include "graphics_test_support.h"

namespace {

using namespace graphics_test;

class ShadowTest : public LeakCheckedTest {};

// Sum of alpha over the bitmap, in pixels.
double alphaMass(CGContextRef context) {
  double mass = 0;
  for (size_t row = 0; row < CGBitmapContextGetHeight(context); ++row) {
    for (size_t x = 0; x < CGBitmapContextGetWidth(context); ++x) mass += pixelAt(context, x, row)[3] / 255.0;
  }
  return mass;
}

// The exact shadow of the unit-alpha pixels [from, to) along one axis at
// pixel `at`: their convolution with the Gaussian of standard deviation
// sigma sampled at whole-pixel distances and normalised. A square's shadow
// is the product of its two axes'.
double exactShadowAlong(int from, int to, int at, double sigma) {
  double inside = 0, all = 0;
  for (int k = at - 100; k <= at + 100; ++k) {
    const double g = std::exp(-double(k - at) * (k - at) / (2 * sigma * sigma));
    all += g;
    if (k >= from && k < to) inside += g;
  }
  return inside / all;
}

// Levels on the 0..255 scale: the rounding of the result to 8 bits (1/2)
// plus the blur's promised distance from the exact convolution (1/2).
constexpr double kShadowTolerance = 1.0;

struct SquareCase {
  double blur;
  int size;  // of the square, in pixels; the bitmap is four times as wide
};

TEST_F(ShadowTest, SquareMatchesAnExactGaussian) {
  // Small blurs, and wide ones whose alpha is averaged before blurring.
  const SquareCase cases[] = {{2, 8}, {6, 8}, {20, 16}, {40, 32}, {64, 32}};
  for (const SquareCase& c : cases) {
    SCOPED_TRACE(c.blur);
    const int size = 4 * c.size, at = (size - c.size) / 2;
    auto context = makeRgba(size_t(size), size_t(size));
    auto color = Ref<CGColor>::adopt(CGColorCreateGenericRGB(0, 0, 0, 1));
    CGContextSetShadowWithColor(context.get(), CGSizeMake(size, 0), c.blur, color.get());
    // The square itself lies a bitmap's width to the left; only its shadow
    // lands, on raster columns and rows [at, at + size).
    CGContextFillRect(context.get(), CGRectMake(at - size, at, c.size, c.size));
    std::vector<double> along;
    for (int i = 0; i < size; ++i) along.push_back(exactShadowAlong(at, at + c.size, i, c.blur / 2));
    double worst = 0;
    for (int row = 0; row < size; ++row) {
      for (int x = 0; x < size; ++x) {
        worst = std::max(worst, std::fabs(pixelAt(context.get(), x, row)[3] - 255 * along[x] * along[row]));
      }
    }
    EXPECT_LE(worst, kShadowTolerance);
  }
}

TEST_F(ShadowTest, ShapeWhollyOutsideStillCastsItsShadow) {
  auto context = makeRgba(20, 20);
  CGContextSetShadow(context.get(), CGSizeMake(0, 30), 4);
  // Below the bitmap; the shadow moves up by 30 into it.
  CGContextFillRect(context.get(), CGRectMake(5, -25, 10, 10));
  // Black at alpha 1/3 (85), colour 0; the square lands at raster rows
  // 5..15, blurred with σ = 2.
  for (const auto& [x, row] : {std::pair{10, 10}, {5, 5}, {0, 0}, {10, 19}}) {
    SCOPED_TRACE(testing::Message() << x << "," << row);
    const Pixel p = pixelAt(context.get(), x, row);
    EXPECT_EQ(p[0] + p[1] + p[2], 0);
    EXPECT_NEAR(p[3], 85 * exactShadowAlong(5, 15, x, 2) * exactShadowAlong(5, 15, row, 2), kShadowTolerance);
  }
}

TEST_F(ShadowTest, OffsetIsInDevicePixelsWhateverTheTransformation) {
  const auto shadowCentre = [](CGContextRef context) {
    double sumX = 0, sumRow = 0, mass = 0;
    for (size_t row = 0; row < 40; ++row) {
      for (size_t x = 0; x < 40; ++x) {
        const Pixel p = pixelAt(context, x, row);
        if (p[0] == 255) continue;  // the red shape itself
        sumX += (x + 0.5) * p[3];
        sumRow += (row + 0.5) * p[3];
        mass += p[3];
      }
    }
    return std::pair{sumX / mass, sumRow / mass};
  };
  for (double scale : {1.0, 3.0, -2.0}) {
    SCOPED_TRACE(scale);
    auto context = makeRgba(40, 40);
    CGContextTranslateCTM(context.get(), 10, 30);
    CGContextScaleCTM(context.get(), scale, scale);
    CGContextSetShadow(context.get(), CGSizeMake(12, -8), 0);
    setFill(context.get(), 1, 0, 0, 1);
    // A square 2 device pixels wide centred on device (10, 30) minus half: at
    // raster (9..11, 9..11).
    CGContextFillRect(context.get(), CGRectMake(-1 / scale, -1 / scale, 2 / scale, 2 / scale));
    const auto [x, row] = shadowCentre(context.get());
    EXPECT_NEAR(x, 10 + 12, 1e-9);
    EXPECT_NEAR(row, 10 + 8, 1e-9);
  }
}

TEST_F(ShadowTest, FractionalOffsetsMoveTheAlphaByInterpolation) {
  // An unsmoothed image one pixel wide, its shadow 1.5 pixels to the right:
  // half on each of the two columns it straddles, whatever the sampling.
  auto context = makeRgba(4, 1);
  CGContextSetInterpolationQuality(context.get(), kCGInterpolationNone);
  auto color = Ref<CGColor>::adopt(CGColorCreateGenericRGB(0, 0, 0, 1));
  CGContextSetShadowWithColor(context.get(), CGSizeMake(1.5, 0), 0, color.get());
  CGContextDrawImage(context.get(), CGRectMake(0, 0, 1, 1),
                     makeImage(1, 1, 4, kCGImageAlphaPremultipliedLast, {255, 0, 0, 255}).get());
  EXPECT_EQ(pixelAt(context.get(), 0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(context.get(), 1, 0), (Pixel{0, 0, 0, 128}));
  EXPECT_EQ(pixelAt(context.get(), 2, 0), (Pixel{0, 0, 0, 128}));
  EXPECT_EQ(pixelAt(context.get(), 3, 0), (Pixel{0, 0, 0, 0}));
}

TEST_F(ShadowTest, VanishingBlursCastSharpShadows) {
  for (double blur : {0.0, 1e-300, 0.1}) {
    SCOPED_TRACE(blur);
    auto context = makeRgba(4, 1);
    CGContextSetShadow(context.get(), CGSizeMake(2, 0), blur);
    CGContextFillRect(context.get(), CGRectMake(0, 0, 2, 1));
    EXPECT_EQ(pixelAt(context.get(), 1, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixelAt(context.get(), 2, 0), (Pixel{0, 0, 0, 85}));
    EXPECT_EQ(pixelAt(context.get(), 3, 0), (Pixel{0, 0, 0, 85}));
  }
}

TEST_F(ShadowTest, ShadowOfTheOperationsAlphaUnderTheClip) {
  auto context = makeRgba(10, 1);
  CGContextClipToRect(context.get(), CGRectMake(0, 0, 6, 1));
  CGContextSetAlpha(context.get(), 0.5);
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateDeviceRGB());
  const CGFloat green[] = {0, 1, 0, 1};
  auto color = Ref<CGColor>::adopt(CGColorCreate(space.get(), green));
  CGContextSetShadowWithColor(context.get(), CGSizeMake(4, 0), 0, color.get());
  // An image that is half transparent: shadow alpha 0.5 · 0.5.
  auto image = makeImage(2, 1, 4, kCGImageAlphaPremultipliedLast, {0, 0, 128, 128, 0, 0, 128, 128});
  CGContextDrawImage(context.get(), CGRectMake(0, 0, 2, 1), image.get());
  EXPECT_EQ(pixelAt(context.get(), 0, 0), (Pixel{0, 0, 64, 64}));
  EXPECT_EQ(pixelAt(context.get(), 4, 0), (Pixel{0, 64, 0, 64}));
  EXPECT_EQ(pixelAt(context.get(), 5, 0), (Pixel{0, 64, 0, 64}));
  EXPECT_EQ(pixelAt(context.get(), 6, 0), (Pixel{0, 0, 0, 0}));  // clipped
}

struct NoShadowCase {
  const char* name;
  CGSize offset;
  double blur;
  bool withColor;
  double colorAlpha;
};

TEST_F(ShadowTest, WhatCastsNoShadow) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const NoShadowCase cases[] = {
      {"no colour", {3, 0}, 0, false, 0},    {"clear colour", {3, 0}, 0, true, 0},
      {"NaN offset", {kNaN, 0}, 0, true, 1}, {"infinite offset", {0, kInf}, 0, true, 1},
      {"NaN blur", {3, 0}, kNaN, true, 1},   {"offset of 1e300", {1e300, 0}, 2, true, 1},
  };
  for (const NoShadowCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = makeRgba(8, 1);
    auto color = Ref<CGColor>::adopt(CGColorCreateGenericRGB(0, 0, 0, c.colorAlpha));
    CGContextSetShadowWithColor(context.get(), c.offset, c.blur, c.withColor ? color.get() : nullptr);
    setFill(context.get(), 1, 0, 0, 1);
    CGContextFillRect(context.get(), CGRectMake(0, 0, 2, 1));
    EXPECT_EQ(pixelAt(context.get(), 1, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_DOUBLE_EQ(alphaMass(context.get()), 2);
  }
}

TEST_F(ShadowTest, EnormousBlursSpreadThinWithinTheBitmapsCost) {
  // A bitmap-sized shape under a blur of 1e9: the shadow's mass is spread so
  // thin that none of it shows; and a 10-million-pixel shape under a blur of
  // 1e4, whose shadow covers the bitmap nearly evenly.
  auto context = makeRgba(64, 64);
  CGContextSetShadow(context.get(), CGSizeMake(0, -100), 1e9);
  CGContextFillRect(context.get(), CGRectMake(0, 100, 64, 64));
  EXPECT_DOUBLE_EQ(alphaMass(context.get()), 0);

  auto wide = makeRgba(64, 64);
  auto color = Ref<CGColor>::adopt(CGColorCreateGenericRGB(0, 0, 0, 1));
  CGContextSetShadowWithColor(wide.get(), CGSizeMake(0, -1e4), 2e4, color.get());
  CGContextFillRect(wide.get(), CGRectMake(-5e6, 1e4, 1e7, 1e7));
  // Half a Gaussian of σ = 1e4 from the shape's edge at the bitmap: 0.5.
  EXPECT_NEAR(pixelAt(wide.get(), 32, 32)[3], 128, 2);
  EXPECT_NEAR(pixelAt(wide.get(), 0, 63)[3], pixelAt(wide.get(), 63, 0)[3], 2);
}

// An offset a rounding error short of whole pixels (an angle's cosine off
// zero by one ulp) casts the shadow of the whole offset, on each axis and on
// both, under a clip that is not a rectangle as well.
TEST_F(ShadowTest, OffsetsARoundingErrorOffWholePixelsCastTheWholePixelShadow) {
  constexpr double kShort = 1e-9;  // below float's resolution of 1
  struct Case {
    const char* name;
    CGSize offset, whole;
  };
  const Case cases[] = {
      {"x", CGSizeMake(3 - kShort, -2), CGSizeMake(3, -2)},
      {"y", CGSizeMake(-2, -(3 - kShort)), CGSizeMake(-2, -3)},
      {"both", CGSizeMake(-(1 + kShort), -(2 - kShort)), CGSizeMake(-1, -2)},
      {"the default angle", CGSizeMake(std::cos(3 * std::numbers::pi / 2) * 3, -3), CGSizeMake(0, -3)},
  };
  const auto draw = [](CGSize offset) {
    auto context = makeRgba(40, 30);
    CGContextAddEllipseInRect(context.get(), CGRectMake(2, 3, 33, 24));
    CGContextClip(context.get());
    auto color = Ref<CGColor>::adopt(CGColorCreateGenericRGB(0.2, 0.1, 0.6, 0.8));
    CGContextSetShadowWithColor(context.get(), offset, 3, color.get());
    CGContextFillEllipseInRect(context.get(), CGRectMake(8.5, 6.25, 21, 15));
    return context;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shifted = draw(c.offset), whole = draw(c.whole);
    for (size_t row = 0; row < 30; ++row) {
      for (size_t x = 0; x < 40; ++x)
        ASSERT_EQ(pixelAt(shifted.get(), x, row), pixelAt(whole.get(), x, row)) << x << "," << row;
    }
  }
}

}  // namespace
