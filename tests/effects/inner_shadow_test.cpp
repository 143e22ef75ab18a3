// The inner shadow on real pixels, both result paths, against a slow
// reference: the sheet (1 − content alpha over the shadow rectangle) blurred
// by a Gaussian of σ = blur / 2, displaced by (cos(angle), sin(angle)) ×
// offset, tinted and admitted in proportion to the content's alpha.
#include "effects_shadow_support.h"
#include "tamsel/effects/PCInnerShadowEffectFilter.h"

using namespace shadowtest;

namespace {

// A square [20, 40) × [40, 60) touching the image's top edge: bounds (20, 40, 20, 20).
Picture squareAtTop() { return Picture(60, 60).fill(20, 40, 40, 60, kRed); }

// What the filter must draw. `shadowRect` is where the sheet lies: the bounds
// grown by |⌈dx⌉| + blur and |⌈dy⌉| + blur, rounded outward; it covers 1 −
// the alpha of `masked`, the content as the sheet, a mask of it, lies on the
// bitmap.
Picture expectedMaskedInnerShadow(const Picture& content, const Picture& masked, const Shadow& shadow,
                                  CGRect shadowRect, Path path) {
  Plane sheet(int(shadowRect.origin.x), int(shadowRect.origin.y), int(shadowRect.size.width),
              int(shadowRect.size.height));
  for (int y = sheet.y0; y < sheet.y0 + sheet.height; ++y)
    for (int x = sheet.x0; x < sheet.x0 + sheet.width; ++x) sheet(x, y) = 1 - masked.alpha(x, y);
  const Plane blurred = gaussianBlurred(sheet, shadow.blur / 2);

  Picture expected(content.width(), content.height());
  for (int y = 0; y < content.height(); ++y)
    for (int x = 0; x < content.width(); ++x) {
      const Rgba cast = shadow.cast(blurred.sample(x - shadow.dx(), y - shadow.dy()), content.alpha(x, y));
      expected.set(x, y, path == Path::BitmapHidden ? cast : over(cast, content.at(x, y)));
    }
  return expected;
}

Picture expectedInnerShadow(const Picture& content, const Shadow& shadow, CGRect shadowRect, Path path) {
  return expectedMaskedInnerShadow(content, content, shadow, shadowRect, path);
}

using InnerShadowTest = EffectTest<PCInnerShadowEffectFilter>;

const ShadowCase kInnerShadowCases[] = {
    // Along the top inside edge, 3 px deep and blurred; nothing outside the square.
    {"defaults", square, {}, {{17, 14}, {26, 32}}, Path::Image, kBlurTolerance},
    {"defaults, over the content put back", square, {}, {{17, 14}, {26, 32}}, Path::Bitmap, kBlurTolerance},
    {"defaults, original hidden: the shadow alone",
     square,
     {},
     {{17, 14}, {26, 32}},
     Path::BitmapHidden,
     kBlurTolerance},
    {"offset 0: a soft rim along every edge", square, {.offset = 0}, {{17, 17}, {26, 26}}, Path::Image, kBlurTolerance},
    {"offset 0, blur 0: only translucent pixels darken",
     squareOverBand,
     {.offset = 0, .blur = 0},
     {{20, 10}, {20, 30}},
     Path::Image,
     kRoundingTolerance},
    {"translucent content, defaults", squareOverBand, {}, {{17, 4}, {26, 42}}, Path::Image, kBlurTolerance},
    {"content touching the image's top edge", squareAtTop, {}, {{17, 34}, {26, 32}}, Path::Image, kBlurTolerance},
    {"blur 0: 4 px deep along the left edge",
     square,
     {.angle = 0, .offset = 4, .blur = 0},
     {{16, 20}, {28, 20}},
     Path::Image,
     kRoundingTolerance},
    // cos(π/2) × 3 ceils to 1: mx = 1 + 1, my = 3 + 1.
    {"upward: along the bottom edge",
     square,
     {.angle = kPi / 2, .offset = 3, .blur = 1},
     {{18, 16}, {24, 28}},
     Path::Image,
     kBlurTolerance},
    // dx = −1.5 counts as 1 in the margin: the sheet is a 1-px frame, so its
    // right side lands half on each of columns 38 and 39.
    {"blur 0, displaced by exactly 1.5 px to the left",
     square,
     {.angle = kPi, .offset = 1.5, .blur = 0},
     {{19, 19}, {22, 22}},
     Path::BitmapHidden,
     kResampleTolerance},
    {"coloured, down and to the left",
     square,
     {.angle = 5 * kPi / 4, .offset = 4, .blur = 2, .color = {1, 1, 0, 0.7}},
     {{16, 16}, {28, 28}},
     Path::Image,
     kBlurTolerance},
    // A negative offset moves the shadow up, along the bottom edge.
    {"negative offset", square, {.offset = -3}, {{16, 14}, {28, 32}}, Path::Image, kBlurTolerance},
    {"angle 1e300", square, {.angle = 1e300}, {{16, 15}, {28, 30}}, Path::Image, kBlurTolerance},
};

TEST_F(InnerShadowTest, DrawsTheReferenceShadow) {
  expectReferenceCases(*filter, kInnerShadowCases, configureShadow, expectedInnerShadow);
}

TEST_F(InnerShadowTest, UndisplacedSharpShadowDarkensByAlphaTimesOneMinusAlpha) {
  configureShadow(*filter, {.offset = 0, .blur = 0});
  const Picture result = renderImagePath(*filter, squareOverBand());
  EXPECT_EQ(result.at(30, 30), kRed);                     // opaque: unchanged
  EXPECT_EQ(result.at(30, 15), (Rgba{90, 90, 90, 121}));  // 0.5 × 0.4 × 0.6 of black over white at 0.4
  EXPECT_EQ(result.at(30, 5), Rgba{});                    // outside: nothing
}

TEST_F(InnerShadowTest, AnglesZeroAndTwoPiAreTheSame) {
  configureShadow(*filter, {.angle = 0});
  const Picture atZero = renderImagePath(*filter, square());
  configureShadow(*filter, {.angle = kTwoPi});
  EXPECT_EQ(renderImagePath(*filter, square()), atZero);
}

TEST_F(InnerShadowTest, EveryParameterUnsetDrawsNoShadow) { expectUnsetParametersDrawNoShadow(*filter); }

TEST_F(InnerShadowTest, TransparentInput) {
  const Picture transparent(30, 30);
  // Both margins above 0: the clip to the empty content admits nothing.
  configureShadow(*filter, {});
  EXPECT_EQ(renderImagePath(*filter, transparent), transparent);
  // Blur 0 at the default angle: mx = 0, so the sheet's alpha bitmap is 0 × 6.
  configureShadow(*filter, {.blur = 0});
  expectBitmapException([&] { renderImagePath(*filter, transparent); }, "Unable to create zero size context (0, 6, 0)");
}

TEST_F(InnerShadowTest, HostileParameters) {
  // The sheet's alpha bitmap is always made: a NaN or inverted rectangle has
  // no pixels, a huge one is refused before anything is allocated.
  const std::pair<const char*, double> raising[] = {
      {"inputAngle", kNaN},       {"inputAngle", kInfinity},   {"inputAngle", -kInfinity}, {"inputOffset", kNaN},
      {"inputOffset", kInfinity}, {"inputOffset", -kInfinity}, {"inputOffset", 1e300},     {"inputBlur", kNaN},
      {"inputBlur", kInfinity},   {"inputBlur", -kInfinity},   {"inputBlur", 1e9},         {"inputBlur", 1e300},
      {"inputBlur", -100},
  };
  for (const auto& [key, value] : raising) {
    SCOPED_TRACE(std::string(key) + " = " + std::to_string(value));
    configureShadow(*filter, {});
    filter->setValue(number(value), key);
    expectBitmapException([&] { renderImagePath(*filter, square()); }, "Unable to create ");
  }
  // Blur −5 shrinks the rectangle to (25, 22, 10, 16), all under opaque
  // content: the sheet covers nothing, and the content stays as it is.
  configureShadow(*filter, {.blur = -5});
  EXPECT_EQ(renderImagePath(*filter, square()), square());
}

TEST_F(InnerShadowTest, DescribesItsParameters) { expectParameterTable(*filter, shadowParameters()); }

// ---- Resolutions other than 1 ----

// The content is drawn at 1 / resolution of its size; the shadow is still
// displaced (dx, dy) device pixels and blurred by σ = blur / 2 device pixels,
// and the sheet covers the bounds grown by the margins as they measure in
// user space: at resolution 2 twice the device margins, at 0.5 half of them
// (rounded outward to whole user units, so to even device pixels). A sheet
// grown by too little would cast its far edge into the content.
const ScaledShadowCase kScaledInnerShadowCases[] = {
    // Margins (3, 6) device are (6, 12) user: (6, 0, 28, 40), on the bitmap (3, 0, 14, 20).
    {"defaults", 2, {}, {{3, 0}, {14, 20}}, Path::Bitmap, kBlurTolerance},
    {"defaults, original hidden", 2, {}, {{3, 0}, {14, 20}}, Path::BitmapHidden, kBlurTolerance},
    // Margins (3, 3) device are (6, 6) user: (6, 6, 28, 28), on the bitmap (3, 3, 14, 14).
    {"offset 0: a soft rim along every edge", 2, {.offset = 0}, {{3, 3}, {14, 14}}, Path::BitmapHidden, kBlurTolerance},
    // Margins (4, 0) device are (8, 0) user: (4, 12, 32, 16), on the bitmap (2, 6, 16, 8).
    {"blur 0: 4 device pixels deep along the left edge",
     2,
     {.angle = 0, .offset = 4, .blur = 0},
     {{2, 6}, {16, 8}},
     Path::BitmapHidden,
     kRoundingTolerance},
    // ⌈−2.83⌉ is −2: margins (4, 4) device are (8, 8) user: (4, 4, 32, 32), on the bitmap (2, 2, 16, 16).
    {"coloured, down and to the left",
     2,
     {.angle = 5 * kPi / 4, .offset = 4, .blur = 2, .color = {1, 1, 0, 0.7}},
     {{2, 2}, {16, 16}},
     Path::Bitmap,
     kBlurTolerance},
    // Margins (3, 6) device are (1.5, 3) user: (10.5, 9, 19, 22) rounds
    // outward to (10, 9, 20, 22), on the bitmap (20, 18, 40, 44).
    {"defaults", 0.5, {}, {{20, 18}, {40, 44}}, Path::Bitmap, kBlurTolerance},
    {"defaults, original hidden", 0.5, {}, {{20, 18}, {40, 44}}, Path::BitmapHidden, kBlurTolerance},
    // Margins (1.5, 1.5) user: (10, 10, 20, 20), on the bitmap (20, 20, 40, 40).
    {"offset 0: a soft rim along every edge",
     0.5,
     {.offset = 0},
     {{20, 20}, {40, 40}},
     Path::BitmapHidden,
     kBlurTolerance},
    // Margins (2, 0) user: (10, 12, 20, 16), on the bitmap (20, 24, 40, 32).
    {"blur 0: 4 device pixels deep along the left edge",
     0.5,
     {.angle = 0, .offset = 4, .blur = 0},
     {{20, 24}, {40, 32}},
     Path::BitmapHidden,
     kRoundingTolerance},
    // Margins (2, 2) user: (10, 10, 20, 20), on the bitmap (20, 20, 40, 40).
    {"coloured, down and to the left",
     0.5,
     {.angle = 5 * kPi / 4, .offset = 4, .blur = 2, .color = {1, 1, 0, 0.7}},
     {{20, 20}, {40, 40}},
     Path::Bitmap,
     kBlurTolerance},
};

TEST_F(InnerShadowTest, DrawsTheReferenceShadowAtOtherResolutions) {
  expectScaledReferenceCases(*filter, kScaledInnerShadowCases, configureShadow, expectedMaskedInnerShadow);
}

}  // namespace
