// The drop shadow on real pixels, both result paths, against a slow reference:
// the content's alpha blurred by a Gaussian of σ = blur / 2, displaced by
// (cos(angle), sin(angle)) × offset, tinted, knocked out under the content and
// confined to the shadow rectangle when the clip is on.
#include "effects_shadow_support.h"
#include "tamsel/effects/PCShadowEffectFilter.h"

using namespace shadowtest;

namespace {

// The square in the bottom-left corner, [0, 20) × [0, 20): bounds (0, 0, 20, 20).
Picture cornerSquare() { return Picture(60, 60).fill(0, 0, 20, 20, kRed); }

void configure(PCShadowEffectFilter& filter, const Shadow& shadow) {
  configureShadow(filter, shadow);
  filter.setValue(Value::boolean(shadow.clip), "inputClipShadow");
}

// What the filter must draw. `shadowRect` is where the clip confines the
// shadow: the bounds grown by |⌈dx⌉| + blur and |⌈dy⌉| + blur, rounded
// outward; within it the clip admits 1 − the alpha of `masked`, the content
// as its mask lies on the bitmap.
Picture expectedMaskedShadow(const Picture& content, const Picture& masked, const Shadow& shadow, CGRect shadowRect,
                             Path path) {
  Plane shape(0, 0, content.width(), content.height());
  for (int y = 0; y < content.height(); ++y)
    for (int x = 0; x < content.width(); ++x) shape(x, y) = content.alpha(x, y);
  const Plane blurred = gaussianBlurred(shape, shadow.blur / 2);

  Picture expected(content.width(), content.height());
  for (int y = 0; y < content.height(); ++y)
    for (int x = 0; x < content.width(); ++x) {
      double share = 1;
      if (shadow.clip)
        share = CGRectContainsPoint(shadowRect, CGPointMake(x + 0.5, y + 0.5)) ? 1 - masked.alpha(x, y) : 0;
      const Rgba cast = shadow.cast(blurred.sample(x - shadow.dx(), y - shadow.dy()), share);
      const Rgba original = content.at(x, y);
      expected.set(x, y,
                   path == Path::Image    ? over(cast, original)
                   : path == Path::Bitmap ? over(original, cast)
                                          : cast);
    }
  return expected;
}

Picture expectedShadow(const Picture& content, const Shadow& shadow, CGRect shadowRect, Path path) {
  return expectedMaskedShadow(content, content, shadow, shadowRect, path);
}

using DropShadowTest = EffectTest<PCShadowEffectFilter>;

const ShadowCase kShadowCases[] = {
    // 3 px straight down, blurred; nothing under the opaque square; cut 6 px below it (my = 3 + 3).
    {"defaults", square, {}, {{17, 14}, {26, 32}}, Path::Image, kBlurTolerance},
    {"defaults, content put back over the shadow", square, {}, {{17, 14}, {26, 32}}, Path::Bitmap, kBlurTolerance},
    {"defaults, original hidden: a hole in the shadow",
     square,
     {},
     {{17, 14}, {26, 32}},
     Path::BitmapHidden,
     kBlurTolerance},
    {"offset 0: only the blurred fringe, alike on every side",
     square,
     {.offset = 0},
     {{17, 17}, {26, 26}},
     Path::Image,
     kBlurTolerance},
    {"clip off: the shadow darkens the content itself", square, {.clip = false}, {}, Path::Image, kBlurTolerance},
    {"clip off, content put back over the shadow", square, {.clip = false}, {}, Path::Bitmap, kBlurTolerance},
    {"clip on: a partial share under translucent content",
     squareOverBand,
     {},
     {{17, 4}, {26, 42}},
     Path::Image,
     kBlurTolerance},
    {"clip on, translucent content put back", squareOverBand, {}, {{17, 4}, {26, 42}}, Path::Bitmap, kBlurTolerance},
    // dy = −2.5 counts as 2 in the margin: my = 7.5, mx = 5.5, so the rectangle
    // (14.5, 12.5, 31, 35) rounds outward to (14, 12, 32, 36) and cuts the tail.
    {"margins ceiled before the absolute value, rectangle rounded outward",
     square,
     {.offset = 2.5, .blur = 5.5},
     {{14, 12}, {32, 36}},
     Path::BitmapHidden,
     kBlurTolerance},
    {"blur 0: a hard copy 4 px to the right",
     square,
     {.angle = 0, .offset = 4, .blur = 0, .clip = false},
     {},
     Path::BitmapHidden,
     kRoundingTolerance},
    {"blur 0: a hard copy 4 px up",
     square,
     {.angle = kPi / 2, .offset = 4, .blur = 0, .clip = false},
     {},
     Path::BitmapHidden,
     kRoundingTolerance},
    {"blur 0: a hard copy 4 px to the left",
     square,
     {.angle = kPi, .offset = 4, .blur = 0, .clip = false},
     {},
     Path::BitmapHidden,
     kRoundingTolerance},
    {"blur 0: displaced by exactly 2.5 px",
     square,
     {.angle = 0, .offset = 2.5, .blur = 0, .clip = false},
     {},
     Path::BitmapHidden,
     kResampleTolerance},
    {"blur 0: displaced by exactly 1.25 px down",
     square,
     {.offset = 1.25, .blur = 0, .clip = false},
     {},
     Path::BitmapHidden,
     kResampleTolerance},
    {"blur 0: displaced diagonally by (0.75, 1.5)",
     square,
     {.angle = std::atan2(1.5, 0.75), .offset = std::hypot(0.75, 1.5), .blur = 0, .clip = false},
     {},
     Path::BitmapHidden,
     kResampleTolerance},
    // cos(π/2) × 5 is 3.1e−16, which ceils to 1: mx = 1 + 2, my = 5 + 2.
    {"coloured, upward",
     square,
     {.angle = kPi / 2, .offset = 5, .blur = 2, .color = {0, 0, 1, 0.8}},
     {{17, 13}, {26, 34}},
     Path::Image,
     kBlurTolerance},
    {"cut off at the image's edges", cornerSquare, {}, {{-3, -6}, {26, 32}}, Path::Image, kBlurTolerance},
    // A negative offset casts the other way: up; cos(3π/2) × −3 ceils to 1.
    {"negative offset", square, {.offset = -3}, {{16, 14}, {28, 32}}, Path::Image, kBlurTolerance},
    // cos and sin of 1e300 unreduced: (−0.5754, −0.8179) × 3, so mx = 1 + 3, my = 2 + 3.
    {"angle 1e300", square, {.angle = 1e300}, {{16, 15}, {28, 30}}, Path::Image, kBlurTolerance},
    {"negative blur, clip off: a hard shadow",
     square,
     {.blur = -5, .clip = false},
     {},
     Path::Image,
     kRoundingTolerance},
};

TEST_F(DropShadowTest, DrawsTheReferenceShadow) {
  expectReferenceCases(*filter, kShadowCases, configure, expectedShadow);
}

TEST_F(DropShadowTest, AnglesZeroAndTwoPiAreTheSame) {
  for (Path path : {Path::Image, Path::BitmapHidden}) {
    SCOPED_TRACE(pathName(path));
    configure(*filter, {.angle = 0});
    const Picture atZero = render(*filter, square(), path);
    configure(*filter, {.angle = kTwoPi});
    EXPECT_EQ(render(*filter, square(), path), atZero);
  }
}

TEST_F(DropShadowTest, EveryParameterUnsetDrawsNoShadow) {
  // Unset, the clip reads off too.
  expectUnsetParametersDrawNoShadow(*filter);
}

TEST_F(DropShadowTest, TransparentInput) {
  const Picture transparent(30, 30);
  // Both margins above 0: the empty content casts nothing.
  configure(*filter, {});
  EXPECT_EQ(renderImagePath(*filter, transparent), transparent);
  configure(*filter, {.blur = 0, .clip = false});
  EXPECT_EQ(renderImagePath(*filter, transparent), transparent);
  // Blur 0 at the default angle: mx = 0, so the clip's alpha bitmap is 0 × 6.
  configure(*filter, {.blur = 0});
  expectBitmapException([&] { renderImagePath(*filter, transparent); }, "Unable to create zero size context (0, 6, 0)");
}

// Each hostile value, on the opaque square, with the other parameters at their
// defaults: either the named exception from the clip's alpha bitmap (a NaN or
// inverted rectangle has no pixels; a huge one is refused before anything is
// allocated), or the content alone because no shadow can land.
struct HostileCase {
  const char* key;
  double value;
  bool clip;
  bool raises;
};

const HostileCase kHostileCases[] = {
    {"inputAngle", kNaN, true, true},
    {"inputAngle", kInfinity, true, true},
    {"inputAngle", -kInfinity, true, true},
    {"inputOffset", kNaN, true, true},
    {"inputOffset", kInfinity, true, true},
    {"inputOffset", -kInfinity, true, true},
    {"inputOffset", 1e300, true, true},
    {"inputBlur", kNaN, true, true},
    {"inputBlur", kInfinity, true, true},
    {"inputBlur", -kInfinity, true, true},
    {"inputBlur", 1e9, true, true},
    {"inputBlur", 1e300, true, true},
    {"inputBlur", -100, true, true},
    // The rectangle shrinks to (25, 22, 10, 16), all under opaque content.
    {"inputBlur", -5, true, false},
    // Without the clip: a non-finite shadow casts nothing, a far one lands
    // outside, and a blur of 1e9 spreads the shadow to nothing.
    {"inputAngle", kNaN, false, false},
    {"inputAngle", kInfinity, false, false},
    {"inputOffset", kNaN, false, false},
    {"inputOffset", kInfinity, false, false},
    {"inputOffset", -1e300, false, false},
    {"inputBlur", kNaN, false, false},
    {"inputBlur", kInfinity, false, false},
    {"inputBlur", 1e9, false, false},
    {"inputBlur", 1e300, false, false},
};

TEST_F(DropShadowTest, HostileParameters) {
  for (const auto& c : kHostileCases) {
    SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.value) + (c.clip ? ", clip on" : ", clip off"));
    configure(*filter, {.clip = c.clip});
    filter->setValue(number(c.value), c.key);
    if (c.raises)
      expectBitmapException([&] { renderImagePath(*filter, square()); }, "Unable to create ");
    else
      EXPECT_EQ(renderImagePath(*filter, square()), square());
  }
}

TEST_F(DropShadowTest, RaisingOnTheHostBitmapLeavesItsStateAsItWas) {
  // At resolution 2 the effect draws at half scale; when the clip's bitmap is
  // refused, the host's content comes back and its transformation is its own.
  configure(*filter, {.blur = 1e9});
  const auto bitmap = makeBitmap(square());
  expectBitmapException([&] { CGImageRelease(filter->newDrawnBackdoorInContext(bitmap.get(), 2.0)); },
                        "Unable to create bitmap context");
  EXPECT_EQ(readBitmap(bitmap.get()), square());
  CGContextSetRGBFillColor(bitmap.get(), 0, 0, 1, 1);
  CGContextFillRect(bitmap.get(), CGRectMake(0, 0, 4, 4));
  EXPECT_EQ(readBitmap(bitmap.get()).at(3, 3), (Rgba{0, 0, 255, 255}));
}

TEST_F(DropShadowTest, DescribesItsParameters) {
  std::vector<ExpectedParameter> expected = shadowParameters();
  expected.push_back({.key = "inputClipShadow",
                      .displayName = "Clip Shadow with Content",
                      .type = kCIAttributeTypeBoolean,
                      .defaultValue = Value::boolean(true)});
  expectParameterTable(*filter, expected);
}

// ---- Resolutions other than 1 ----

// The content is drawn at 1 / resolution of its size; the shadow still lands
// (dx, dy) device pixels from it, blurred by σ = blur / 2 device pixels, and
// the clip's rectangle is the bounds grown by the margins as they measure in
// user space: at resolution 2 twice the device margins, at 0.5 half of them
// (rounded outward to whole user units, so to even device pixels).
const ScaledShadowCase kScaledShadowCases[] = {
    // Margins (3, 6) device are (6, 12) user: (6, 0, 28, 40), on the bitmap (3, 0, 14, 20).
    {"defaults", 2, {}, {{3, 0}, {14, 20}}, Path::Bitmap, kBlurTolerance},
    {"defaults, original hidden", 2, {}, {{3, 0}, {14, 20}}, Path::BitmapHidden, kBlurTolerance},
    {"clip off: the content comes back once", 2, {.clip = false}, {}, Path::Bitmap, kBlurTolerance},
    {"clip off, original hidden: the shadow alone", 2, {.clip = false}, {}, Path::BitmapHidden, kBlurTolerance},
    {"blur 0: a hard copy 4 device pixels to the right",
     2,
     {.angle = 0, .offset = 4, .blur = 0, .clip = false},
     {},
     Path::BitmapHidden,
     kRoundingTolerance},
    {"blur 0: displaced by exactly 2.5 device pixels",
     2,
     {.angle = 0, .offset = 2.5, .blur = 0, .clip = false},
     {},
     Path::BitmapHidden,
     kResampleTolerance},
    // Margins (1 + 2, 5 + 2) device are (6, 14) user: (6, −2, 28, 44), on the bitmap (3, −1, 14, 22).
    {"coloured, upward",
     2,
     {.angle = kPi / 2, .offset = 5, .blur = 2, .color = {0, 0, 1, 0.8}},
     {{3, -1}, {14, 22}},
     Path::Bitmap,
     kBlurTolerance},
    // Margins (3, 6) device are (1.5, 3) user: (10.5, 9, 19, 22) rounds
    // outward to (10, 9, 20, 22), on the bitmap (20, 18, 40, 44).
    {"defaults", 0.5, {}, {{20, 18}, {40, 44}}, Path::Bitmap, kBlurTolerance},
    {"defaults, original hidden", 0.5, {}, {{20, 18}, {40, 44}}, Path::BitmapHidden, kBlurTolerance},
    {"clip off: the content comes back once", 0.5, {.clip = false}, {}, Path::Bitmap, kBlurTolerance},
    {"clip off, original hidden: the shadow alone", 0.5, {.clip = false}, {}, Path::BitmapHidden, kBlurTolerance},
    {"blur 0: a hard copy 4 device pixels to the right",
     0.5,
     {.angle = 0, .offset = 4, .blur = 0, .clip = false},
     {},
     Path::BitmapHidden,
     kRoundingTolerance},
    {"blur 0: displaced by exactly 2.5 device pixels",
     0.5,
     {.angle = 0, .offset = 2.5, .blur = 0, .clip = false},
     {},
     Path::BitmapHidden,
     kResampleTolerance},
    // Margins (3, 7) device are (1.5, 3.5) user: (10, 8, 20, 24), on the bitmap (20, 16, 40, 48).
    {"coloured, upward",
     0.5,
     {.angle = kPi / 2, .offset = 5, .blur = 2, .color = {0, 0, 1, 0.8}},
     {{20, 16}, {40, 48}},
     Path::Bitmap,
     kBlurTolerance},
};

TEST_F(DropShadowTest, DrawsTheReferenceShadowAtOtherResolutions) {
  expectScaledReferenceCases(*filter, kScaledShadowCases, configure, expectedMaskedShadow);
}

}  // namespace
