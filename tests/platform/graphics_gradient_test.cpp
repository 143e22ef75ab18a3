// Linear gradients: colours interpolated straight then premultiplied, any
// number of stops in any order, and what the options paint beyond the ends.
#include <cmath>

#include "graphics_test_support.h"

namespace {

using namespace graphics_test;

class GradientTest : public LeakCheckedTest {};

// 1/255: the colour table's step (1/1024 of the axis) moves no component by
// more than a quarter level, which can tip one rounding.
constexpr int kTableLevels = 1;

Ref<CGGradient> makeGradient(const std::vector<std::array<double, 4>>& colors, const CGFloat* locations) {
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateDeviceRGB());
  std::vector<CGFloat> components;
  for (const auto& c : colors) components.insert(components.end(), c.begin(), c.end());
  return Ref<CGGradient>::adopt(
      CGGradientCreateWithColorComponents(space.get(), components.data(), locations, colors.size()));
}

// Draws `gradient` along the middle row of a 10 × 1 bitmap from x = start to
// x = end and returns the pixels.
std::vector<Pixel> drawRow(CGGradientRef gradient, double start, double end, CGGradientDrawingOptions options) {
  auto context = makeRgba(10, 1);
  CGContextDrawLinearGradient(context.get(), gradient, CGPointMake(start, 0.5), CGPointMake(end, 0.5), options);
  std::vector<Pixel> row;
  for (size_t x = 0; x < 10; ++x) row.push_back(pixelAt(context.get(), x, 0));
  return row;
}

void expectNear(const Pixel& actual, const Pixel& expected, int tolerance) {
  for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << "component " << c;
}

// Straight interpolation, rounded to 8 bits, then premultiplied.
Pixel expectedAt(const std::array<double, 4>& a, const std::array<double, 4>& b, double f) {
  std::array<int, 4> straight;
  for (size_t c = 0; c < 4; ++c) straight[c] = int(std::lround((a[c] + (b[c] - a[c]) * f) * 255));
  const auto premultiply = [&](int v) { return int(std::lround(v * straight[3] / 255.0)); };
  return {premultiply(straight[0]), premultiply(straight[1]), premultiply(straight[2]), straight[3]};
}

TEST_F(GradientTest, ValuesAlongTheAxis) {
  const std::array<double, 4> red{1, 0, 0, 1}, clearBlue{0, 0, 1, 0};
  auto gradient = makeGradient({red, clearBlue}, nullptr);
  const auto row = drawRow(gradient.get(), 0, 10, 0);
  for (size_t x = 0; x < 10; ++x) {
    SCOPED_TRACE(x);
    expectNear(row[x], expectedAt(red, clearBlue, (x + 0.5) / 10), kTableLevels);
  }
  // Half way: straight (0.5, 0, 0.5) at alpha 0.5, not a premultiplied mix.
  expectNear(expectedAt(red, clearBlue, 0.5), {64, 0, 64, 128}, 0);
}

TEST_F(GradientTest, StopsInAnyOrderAndBeyondTheRange) {
  const std::array<double, 4> red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
  // Given unsorted and partly out of range: sorted and clamped to
  // red at 0, green at 0.5, blue at 1.
  const CGFloat locations[] = {1.5, 0.5, -2};
  auto gradient = makeGradient({blue, green, red}, locations);
  const auto row = drawRow(gradient.get(), 0, 10, 0);
  expectNear(row[0], expectedAt(red, green, 0.1), kTableLevels);
  expectNear(row[4], expectedAt(red, green, 0.9), kTableLevels);
  expectNear(row[7], expectedAt(green, blue, 0.5), kTableLevels);
  // Locations inside the range: the first and last colours fill up to them.
  const CGFloat inner[] = {0.3, 0.7};
  auto narrow = makeGradient({red, blue}, inner);
  const auto narrowRow = drawRow(narrow.get(), 0, 10, 0);
  EXPECT_EQ(narrowRow[1], (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(narrowRow[8], (Pixel{0, 0, 255, 255}));
  expectNear(narrowRow[4], expectedAt(red, blue, 0.375), kTableLevels);
}

struct ExtendCase {
  const char* name;
  CGGradientDrawingOptions options;
  Pixel before, after;
};

TEST_F(GradientTest, OptionsDecideWhatLiesBeyondTheEnds) {
  const Pixel none{0, 0, 0, 0}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  const ExtendCase cases[] = {
      {"nothing beyond either end", 0, none, none},
      {"end colour continued", kCGGradientDrawsAfterEndLocation, none, blue},
      {"start colour before", kCGGradientDrawsBeforeStartLocation, red, none},
      {"both", kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation, red, blue},
  };
  auto gradient = makeGradient({{1, 0, 0, 1}, {0, 0, 1, 1}}, nullptr);
  for (const ExtendCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = drawRow(gradient.get(), 3, 7, c.options);
    for (size_t x : {0, 1, 2}) EXPECT_EQ(row[x], c.before) << x;
    for (size_t x : {7, 8, 9}) EXPECT_EQ(row[x], c.after) << x;
    expectNear(row[5], expectedAt({1, 0, 0, 1}, {0, 0, 1, 1}, 0.625), kTableLevels);
  }
}

TEST_F(GradientTest, ZeroLengthAxisPaintsOnlyAnExtendedColour) {
  auto gradient = makeGradient({{1, 0, 0, 1}, {0, 0, 1, 1}}, nullptr);
  EXPECT_EQ(drawRow(gradient.get(), 4, 4, 0), std::vector<Pixel>(10, Pixel{0, 0, 0, 0}));
  EXPECT_EQ(drawRow(gradient.get(), 4, 4, kCGGradientDrawsAfterEndLocation | kCGGradientDrawsBeforeStartLocation),
            std::vector<Pixel>(10, Pixel{0, 0, 255, 255}));
  EXPECT_EQ(drawRow(gradient.get(), 4, 4, kCGGradientDrawsBeforeStartLocation),
            std::vector<Pixel>(10, Pixel{255, 0, 0, 255}));
}

TEST_F(GradientTest, FollowsTheTransformationAndTheClip) {
  // Vertical axis in user space, flipped by the transformation: the start
  // colour at the top of the bitmap.
  auto gradient = makeGradient({{1, 0, 0, 1}, {0, 0, 1, 1}}, nullptr);
  auto context = makeRgba(2, 10);
  CGContextTranslateCTM(context.get(), 0, 10);
  CGContextScaleCTM(context.get(), 1, -1);
  CGContextClipToRect(context.get(), CGRectMake(0, 0, 1, 10));
  CGContextDrawLinearGradient(context.get(), gradient.get(), CGPointMake(0, 0), CGPointMake(0, 10), 0);
  expectNear(pixelAt(context.get(), 0, 0), expectedAt({1, 0, 0, 1}, {0, 0, 1, 1}, 0.05), kTableLevels);
  expectNear(pixelAt(context.get(), 0, 9), expectedAt({1, 0, 0, 1}, {0, 0, 1, 1}, 0.95), kTableLevels);
  EXPECT_EQ(pixelAt(context.get(), 1, 5), (Pixel{0, 0, 0, 0}));
}

TEST_F(GradientTest, AxisAlmostAcrossTheRows) {
  // t changes by about 1e-11 per pixel along a row: below the row stepping's
  // resolution, so each row is one colour.
  auto gradient = makeGradient({{1, 0, 0, 1}, {0, 0, 1, 1}}, nullptr);
  auto context = makeRgba(10, 10);
  CGContextDrawLinearGradient(context.get(), gradient.get(), CGPointMake(0, 0), CGPointMake(1e-10, 10), 0);
  for (size_t row = 0; row < 10; ++row) {
    const Pixel left = pixelAt(context.get(), 0, row);
    expectNear(left, expectedAt({1, 0, 0, 1}, {0, 0, 1, 1}, (9.5 - row) / 10), kTableLevels);
    EXPECT_EQ(pixelAt(context.get(), 9, row), left);
  }
}

TEST_F(GradientTest, MadeFromColourObjects) {
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateDeviceRGB());
  auto white = Ref<CGColor>::adopt(CGColorCreateGenericGray(1, 1));
  CGColorRef colors[] = {white.get(), CGColorGetConstantColor(kCGColorBlack)};
  auto gradient = Ref<CGGradient>::adopt(CGGradientCreateWithColors(space.get(), colors, 2, nullptr));
  ASSERT_TRUE(gradient);
  const auto row = drawRow(gradient.get(), 0, 10, 0);
  EXPECT_EQ(row[0], (Pixel{242, 242, 242, 255}));
  EXPECT_EQ(row[9], (Pixel{13, 13, 13, 255}));
  EXPECT_EQ(CGGradientCreateWithColors(space.get(), colors, 0, nullptr), nullptr);
}

TEST_F(GradientTest, AxisFarShorterThanAPixelOnAOnePixelRow) {
  // t steps by 10^10 per pixel: beyond the row stepping's fixed point, yet a
  // row of one pixel never takes the step.
  auto gradient = makeGradient({{1, 0, 0, 1}, {0, 0, 1, 1}}, nullptr);
  auto context = makeRgba(1, 1);
  CGContextDrawLinearGradient(context.get(), gradient.get(), CGPointMake(0.5, 0.5), CGPointMake(0.5 + 1e-10, 0.5), 0);
  EXPECT_EQ(pixelAt(context.get(), 0, 0), (Pixel{255, 0, 0, 255}));
}

}  // namespace
