// The four built-in filters on pixels against values worked out by hand, their
// extents and region of interest, their inputs set and read by key, and what
// they make of missing inputs.
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "image_test_support.h"

namespace {

using imagetest::apply;
using imagetest::color;
using imagetest::Layout;
using imagetest::makeImage;
using imagetest::render;
using imagetest::Rgba8;
using imagetest::solidImage;
using imagetest::vector;
using tamsel::Ref;
using tamsel::Value;

class ImageFilterTest : public LeakCheckedTest {};

Value imageValue(const Ref<CIImage>& image) { return Value(image); }

// ---- Colour matrix ----

TEST_F(ImageFilterTest, ColorMatrixWorksOnStraightColourWithBiasAndClamps) {
  struct Case {
    const char* name;
    Rgba8 in;  // premultiplied
    CGFloat r[4], g[4], b[4], a[4], bias[4];
    Rgba8 expected;
  };
  // (100, 50, 0, 200) un-premultiplies to (0.5, 0.25, 0, 200/255).
  const Case cases[] = {
      {"weights and bias",
       {100, 50, 0, 200},
       {0.5, 0, 0, 0},
       {0, 1, 0, 0},
       {0, 0, 0, 0},
       {0, 0, 0, 1},
       {0.1, 0, 0.2, 0},
       {70, 50, 40, 200}},  // straight (0.35, 0.25, 0.2): ×200
      {"clamped above 1",
       {100, 50, 0, 200},
       {4, 0, 0, 0},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {0, 0, 0, 1},
       {0, 0, 0, 0},
       {200, 0, 0, 200}},
      {"clamped below 0",
       {100, 50, 0, 200},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {0, 0, 0, 1},
       {-0.5, 0, 0, 0},
       {0, 0, 0, 200}},
      {"alpha from colour",
       {100, 50, 0, 200},
       {1, 0, 0, 0},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {0.8, 0, 0, 0},
       {0, 0, 0, 0},
       {51, 0, 0, 102}},  // alpha 0.8·0.5, red 0.5: (0.2, 0, 0, 0.4)
      {"transparent stays transparent",
       {0, 0, 0, 0},
       {1, 0, 0, 0},
       {0, 1, 0, 0},
       {0, 0, 1, 0},
       {0, 0, 0, 1},
       {0.5, 0.5, 0.5, 0},
       {0, 0, 0, 0}},
      {"coverage mask: grey of alpha, opaque",
       {100, 50, 0, 200},
       {0, 0, 0, 1},
       {0, 0, 0, 1},
       {0, 0, 0, 1},
       {0, 0, 0, 0},
       {0, 0, 0, 1},
       {200, 200, 200, 255}},
      {"inverted alpha",
       {150, 50, 0, 200},
       {1, 0, 0, 0},
       {0, 1, 0, 0},
       {0, 0, 1, 0},
       {0, 0, 0, -1},
       {0, 0, 0, 1},
       {41, 14, 0, 55}},  // (0.75, 0.25, 0)·55/255
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = apply("CIColorMatrix", {{kCIInputImageKey, imageValue(solidImage(1, 1, c.in))},
                                          {"inputRVector", vector(c.r[0], c.r[1], c.r[2], c.r[3])},
                                          {"inputGVector", vector(c.g[0], c.g[1], c.g[2], c.g[3])},
                                          {"inputBVector", vector(c.b[0], c.b[1], c.b[2], c.b[3])},
                                          {"inputAVector", vector(c.a[0], c.a[1], c.a[2], c.a[3])},
                                          {"inputBiasVector", vector(c.bias[0], c.bias[1], c.bias[2], c.bias[3])}});
    auto rendering = render(output.get(), CGRectMake(0, 0, 1, 1));
    ASSERT_TRUE(rendering.ok());
    EXPECT_EQ(rendering.at(0, 0), c.expected);
  }
}

TEST_F(ImageFilterTest, ColorMatrixWithAlphaBiasShowsTransparentPixelsEverywhere) {
  auto output = apply("CIColorMatrix", {{kCIInputImageKey, imageValue(solidImage(2, 2, {0, 0, 0, 0}))},
                                        {"inputBiasVector", vector(1, 0, 0, 0.6)}});
  EXPECT_TRUE(CGRectIsInfinite(output->extent()));
  // Far outside the input as inside it: red at alpha 0.6.
  for (CGPoint origin : {CGPointMake(0, 0), CGPointMake(-5000, 12000)}) {
    auto rendering = render(output.get(), CGRectMake(origin.x, origin.y, 1, 1));
    ASSERT_TRUE(rendering.ok());
    EXPECT_EQ(rendering.at(static_cast<long>(origin.x), static_cast<long>(origin.y)), (Rgba8{153, 0, 0, 153}));
  }
}

// ---- False colour ----

TEST_F(ImageFilterTest, FalseColorRampMixesColoursAndAlphaByLuminance) {
  // Opaque greys 0, 51, 102 and 255 (luminance 0, 0.2, 0.4, 1), then a straight
  // grey of 102 at alpha 128: the same luminance 0.4, scaled by its coverage.
  auto ramp = makeImage(5, 1, Layout::Straight,
                        {0, 0, 0, 255, 51, 51, 51, 255, 102, 102, 102, 255, 255, 255, 255, 255, 102, 102, 102, 128});
  // Red to blue at alpha 0.6: mix (1 − L, 0, L, 1 − 0.4·L), premultiplied.
  auto output = apply(
      "CIFalseColor",
      {{kCIInputImageKey, imageValue(ramp)}, {"inputColor0", color(1, 0, 0, 1)}, {"inputColor1", color(0, 0, 1, 0.6)}});
  auto rendering = render(output.get(), CGRectMake(0, 0, 5, 1));
  ASSERT_TRUE(rendering.ok());
  EXPECT_EQ(rendering.at(0, 0), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(rendering.at(1, 0), (Rgba8{188, 0, 47, 235}));  // (0.8, 0, 0.2)·0.92
  EXPECT_EQ(rendering.at(2, 0), (Rgba8{129, 0, 86, 214}));  // (0.6, 0, 0.4)·0.84
  EXPECT_EQ(rendering.at(3, 0), (Rgba8{0, 0, 153, 153}));   // (0, 0, 1)·0.6
  EXPECT_EQ(rendering.at(4, 0), (Rgba8{65, 0, 43, 108}));   // pixel 2 × 128/255
}

TEST_F(ImageFilterTest, FalseColorUsesLuminanceWeightsOnStraightColour) {
  // Pure red, green and blue at alpha 0.5 (premultiplied 128): luminance is
  // the Rec. 709 weight of each, whatever the alpha. Black to white ramp.
  auto input = makeImage(3, 1, Layout::Premultiplied, {128, 0, 0, 128, 0, 128, 0, 128, 0, 0, 128, 128});
  auto output = apply(
      "CIFalseColor",
      {{kCIInputImageKey, imageValue(input)}, {"inputColor0", color(0, 0, 0, 1)}, {"inputColor1", color(1, 1, 1, 1)}});
  auto rendering = render(output.get(), CGRectMake(0, 0, 3, 1));
  ASSERT_TRUE(rendering.ok());
  EXPECT_EQ(rendering.at(0, 0), (Rgba8{27, 27, 27, 128}));  // 0.2126·128
  EXPECT_EQ(rendering.at(1, 0), (Rgba8{92, 92, 92, 128}));  // 0.7152·128
  EXPECT_EQ(rendering.at(2, 0), (Rgba8{9, 9, 9, 128}));     // 0.0722·128
}

// ---- Blend with mask ----

TEST_F(ImageFilterTest, BlendWithMaskMixesByTheMasksGrey) {
  // Two pixels: red over blue and red over half-transparent green; a mask of
  // grey 102 (0.4) over the first only, so the second has m = 0.
  auto image = solidImage(2, 1, {255, 0, 0, 255});
  auto background = makeImage(2, 1, Layout::Premultiplied, {0, 0, 255, 255, 0, 128, 0, 128});
  auto mask = makeImage(1, 1, Layout::Gray, {102});
  struct Case {
    const char* name;
    Ref<CIImage> background, mask;
    Rgba8 first, second;
  };
  const Case cases[] = {
      {"mask and background", background, mask, {102, 0, 153, 255}, {0, 128, 0, 128}},
      {"no mask: the background", background, nullptr, {0, 0, 255, 255}, {0, 128, 0, 128}},
      {"no background: transparent", nullptr, mask, {102, 0, 0, 102}, {0, 0, 0, 0}},
      {"grey mask over half-transparent green",
       makeImage(1, 1, Layout::Premultiplied, {0, 128, 0, 128}),
       makeImage(1, 1, Layout::Gray, {102}),
       {102, 77, 0, 179},
       {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = apply("CIBlendWithMask", {{kCIInputImageKey, imageValue(image)},
                                            {kCIInputBackgroundImageKey, imageValue(c.background)},
                                            {kCIInputMaskImageKey, imageValue(c.mask)}});
    auto rendering = render(output.get(), CGRectMake(0, 0, 2, 1));
    ASSERT_TRUE(rendering.ok());
    EXPECT_EQ(rendering.at(0, 0), c.first);
    EXPECT_EQ(rendering.at(1, 0), c.second);
  }
}

TEST_F(ImageFilterTest, BlendWithMaskReadsTheMasksStraightColour) {
  // A white mask at alpha 0.5 un-premultiplies to white: the image alone.
  auto output = apply("CIBlendWithMask", {{kCIInputImageKey, imageValue(solidImage(1, 1, {255, 0, 0, 255}))},
                                          {kCIInputBackgroundImageKey, imageValue(solidImage(1, 1, {0, 0, 255, 255}))},
                                          {kCIInputMaskImageKey, imageValue(solidImage(1, 1, {128, 128, 128, 128}))}});
  EXPECT_EQ(render(output.get(), CGRectMake(0, 0, 1, 1)).at(0, 0), (Rgba8{255, 0, 0, 255}));
}

TEST_F(ImageFilterTest, BlendWithMaskByAColourMatrixOfCoverage) {
  // Masks made from the alphas 0, 102 and 255 (0, 0.4, 1) of a black image,
  // mixing red over blue.
  auto coverage = makeImage(3, 1, Layout::Alpha, {0, 102, 255});
  struct Case {
    const char* name;
    CGFloat weight, grey, alphaWeight, alphaBias;
    Rgba8 expected[3];
  };
  const Case cases[] = {
      {"grey of alpha, opaque", 1, 0, 0, 1, {{0, 0, 255, 255}, {102, 0, 153, 255}, {255, 0, 0, 255}}},
      {"0.6·alpha + 0.2, opaque", 0.6, 0.2, 0, 1, {{51, 0, 204, 255}, {112, 0, 143, 255}, {204, 0, 51, 255}}},
      {"grey and alpha of alpha", 1, 0, 1, 0, {{0, 0, 255, 255}, {102, 0, 153, 255}, {255, 0, 0, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value greyRow = vector(0, 0, 0, c.weight);
    auto mask = apply("CIColorMatrix", {{kCIInputImageKey, imageValue(coverage)},
                                        {"inputRVector", greyRow},
                                        {"inputGVector", greyRow},
                                        {"inputBVector", greyRow},
                                        {"inputAVector", vector(0, 0, 0, c.alphaWeight)},
                                        {"inputBiasVector", vector(c.grey, c.grey, c.grey, c.alphaBias)}});
    auto output =
        apply("CIBlendWithMask", {{kCIInputImageKey, imageValue(solidImage(3, 1, {255, 0, 0, 255}))},
                                  {kCIInputBackgroundImageKey, imageValue(solidImage(3, 1, {0, 0, 255, 255}))},
                                  {kCIInputMaskImageKey, imageValue(mask)}});
    auto rendering = render(output.get(), CGRectMake(0, 0, 3, 1));
    ASSERT_TRUE(rendering.ok());
    for (long x = 0; x < 3; ++x) EXPECT_EQ(rendering.at(x, 0), c.expected[x]) << x;
  }
}

TEST_F(ImageFilterTest, GlowGraphWritesTheSameBytesAsTheGeneralPaths) {
  // The glows' graph: the blur of one colour times a shape's coverage as the
  // background of a blend over a transparent image (outer glow) or as its
  // image over a transparent background (inner glow). Against the empty
  // image it is written straight from the blurred coverage, and a mask made
  // of the shape's alpha alone takes its luminance straight from that alpha.
  // The reference takes the general paths: a transparent image as large as
  // the shape in place of the empty one (adding 0·m or 0·(1 − m)), a crop of
  // the mask to the rendering for the luminance (of its planes), and the
  // same alphas from an alpha-only image.
  // Both must give the same bytes. The shape is wider than a span.
  constexpr std::size_t kWidth = 301, kHeight = 7;
  std::vector<uint8_t> alphas(kWidth * kHeight), pixels(4 * kWidth * kHeight, 0);
  for (std::size_t i = 0; i < alphas.size(); ++i) {
    alphas[i] = pixels[4 * i + 3] = static_cast<uint8_t>((i * 37 + i / kWidth * 91) % 256);
  }
  auto shape = makeImage(kWidth, kHeight, Layout::Premultiplied, pixels);
  auto alphaShape = makeImage(kWidth, kHeight, Layout::Alpha, alphas);
  std::vector<uint8_t> greys(kWidth * kHeight);
  for (std::size_t i = 0; i < greys.size(); ++i) greys[i] = static_cast<uint8_t>((i * 53) % 256);
  auto greyMask = makeImage(kWidth, kHeight, Layout::Gray, greys);
  // An opaque colour made from the alpha alone; null weights: the grey mask.
  struct Weights {
    CGFloat red, green, blue, redBias, greenBias, blueBias;
  };
  auto maskOf = [&](const Ref<CIImage>& from, const std::optional<Weights>& w) {
    if (!w) return greyMask;
    return apply("CIColorMatrix", {{kCIInputImageKey, imageValue(from)},
                                   {"inputRVector", vector(0, 0, 0, w->red)},
                                   {"inputGVector", vector(0, 0, 0, w->green)},
                                   {"inputBVector", vector(0, 0, 0, w->blue)},
                                   {"inputAVector", vector(0, 0, 0, 0)},
                                   {"inputBiasVector", vector(w->redBias, w->greenBias, w->blueBias, 1)}});
  };
  struct Case {
    const char* name;
    Value glowColor;
    double radius;
    std::optional<Weights> mask;
    bool glowIsTheImage;
  };
  const Case cases[] = {
      {"opaque yellow, coverage mask", color(1, 1, 0, 1), 5, Weights{1, 1, 1, 0, 0, 0}, false},
      {"translucent colour, coverage mask", color(0.3, 0.9, 0.6, 0.7), 1.5, Weights{1, 1, 1, 0, 0, 0}, false},
      {"translucent colour, grey mask", color(1, 0.25, 0.5, 0.45), 3, std::nullopt, false},
      {"opaque colour, tinted mask", color(0.2, 0.4, 1, 1), 2, Weights{0.6, 1.4, -0.5, 0.1, -0.2, 0.9}, false},
      {"inside: opaque yellow, coverage mask", color(1, 1, 0, 1), 5, Weights{1, 1, 1, 0, 0, 0}, true},
      {"inside: translucent colour, tinted mask", color(0.3, 0.9, 0.6, 0.7), 1.5,
       Weights{0.6, 1.4, -0.5, 0.1, -0.2, 0.9}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto glow = [&](const Ref<CIImage>& from, const Ref<CIImage>& transparent, std::optional<CGRect> maskCrop) {
      auto colored =
          apply("CIFalseColor",
                {{kCIInputImageKey, imageValue(from)}, {"inputColor0", c.glowColor}, {"inputColor1", c.glowColor}});
      auto blurred = apply("CIGaussianBlur",
                           {{kCIInputImageKey, imageValue(colored)}, {kCIInputRadiusKey, Value::number(c.radius)}});
      auto mask = maskOf(from, c.mask);
      if (maskCrop) mask = mask->imageByCroppingToRect(*maskCrop);
      return apply("CIBlendWithMask",
                   {{kCIInputImageKey, imageValue(c.glowIsTheImage ? blurred : transparent)},
                    {kCIInputBackgroundImageKey, imageValue(c.glowIsTheImage ? transparent : blurred)},
                    {kCIInputMaskImageKey, imageValue(mask)}});
    };
    auto fastGraph = glow(shape, CIImage::emptyImage(), std::nullopt);
    // Beyond the blur's reach (at most 15), and within the shape so that a span's last few
    // pixels (263 = 256 + 7) fall on covered ones.
    for (const CGRect rect : {CGRectInset(shape->extent(), -19, -17), CGRectMake(1, 1, 263, 5)}) {
      auto fast = render(fastGraph.get(), rect);
      auto general = render(glow(alphaShape, solidImage(kWidth, kHeight, {0, 0, 0, 0}), rect).get(), rect);
      ASSERT_TRUE(fast.ok() && general.ok());
      EXPECT_TRUE(fast.pixels.bytes == general.pixels.bytes);
      EXPECT_GT(fast.at(kWidth / 2 - 20, kHeight / 2)[3], 0);
      EXPECT_GT(fast.at(262, 3)[3], 0);
    }
  }
}

TEST_F(ImageFilterTest, InvertedCoverageReadsTheSameFromColourBytesAsFromAlphaBytes) {
  // The inner glow's coverage: one colour times 1 − alpha (a colour matrix
  // whose alpha row weighs alpha alone), blurred. A colour image and an
  // alpha-only image of the same alphas must give the same bytes, beside the
  // image too, where the inverted coverage is whole. The image is wider than
  // a span and opaque over columns 100 .. 199.
  constexpr std::size_t kWidth = 301, kHeight = 41;
  std::vector<uint8_t> alphas(kWidth * kHeight), pixels(4 * kWidth * kHeight, 0);
  for (std::size_t i = 0; i < alphas.size(); ++i) {
    const std::size_t column = i % kWidth;
    alphas[i] = pixels[4 * i + 3] =
        column >= 100 && column < 200 ? 255 : static_cast<uint8_t>((i * 37 + i / kWidth * 91) % 256);
  }
  auto innerGlow = [](const Ref<CIImage>& from) {
    auto inverted = apply("CIColorMatrix", {{kCIInputImageKey, imageValue(from)},
                                            {"inputRVector", vector(0, 0, 0, 0)},
                                            {"inputGVector", vector(0, 0, 0, 0)},
                                            {"inputBVector", vector(0, 0, 0, 0)},
                                            {"inputAVector", vector(0, 0, 0, -1)},
                                            {"inputBiasVector", vector(0, 0, 0, 1)}});
    auto colored = apply("CIFalseColor", {{kCIInputImageKey, imageValue(inverted)},
                                          {"inputColor0", color(1, 0, 0, 1)},
                                          {"inputColor1", color(1, 0, 0, 1)}});
    return apply("CIGaussianBlur", {{kCIInputImageKey, imageValue(colored)}, {kCIInputRadiusKey, Value::number(1.5)}});
  };
  auto fromColour = innerGlow(makeImage(kWidth, kHeight, Layout::Premultiplied, pixels));
  auto fromAlpha = innerGlow(makeImage(kWidth, kHeight, Layout::Alpha, alphas));
  // 30 pixels beyond the image, far more than the blur's reach (5).
  const CGRect rect = CGRectMake(-30, -30, kWidth + 60, kHeight + 60);
  auto colourRendering = render(fromColour.get(), rect);
  auto alphaRendering = render(fromAlpha.get(), rect);
  ASSERT_TRUE(colourRendering.ok() && alphaRendering.ok());
  EXPECT_TRUE(colourRendering.pixels.bytes == alphaRendering.pixels.bytes);
  EXPECT_EQ(colourRendering.at(-15, kHeight / 2), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(colourRendering.at(150, kHeight / 2), (Rgba8{0, 0, 0, 0}));
}

// ---- Gaussian blur ----

// 3/255: the fast blur's distance from an exact Gaussian, plus the rounding
// of the 8-bit result.
constexpr int kBlurTolerance = 3;

TEST_F(ImageFilterTest, BlurOfOneBrightPixelIsAGaussianOfSigmaRadius) {
  for (double sigma : {1.0, 1.6, 3.0}) {
    SCOPED_TRACE(sigma);
    auto output = apply("CIGaussianBlur", {{kCIInputImageKey, imageValue(solidImage(1, 1, {255, 255, 255, 255}))},
                                           {kCIInputRadiusKey, Value::number(sigma)}});
    const long reach = static_cast<long>(std::ceil(3 * sigma));
    ASSERT_TRUE(CGRectEqualToRect(output->extent(), CGRectMake(-reach, -reach, 2 * reach + 1, 2 * reach + 1)));
    auto rendering = render(output.get(), output->extent());
    ASSERT_TRUE(rendering.ok());
    // The sampled Gaussian, normalised over the integers.
    double sum = 0;
    for (int k = -100; k <= 100; ++k) sum += std::exp(-k * k / (2 * sigma * sigma));
    auto weight = [&](long d) { return std::exp(-double(d * d) / (2 * sigma * sigma)) / sum; };
    int worst = 0;
    for (long y = -reach; y <= reach; ++y) {
      for (long x = -reach; x <= reach; ++x) {
        const int expected = static_cast<int>(std::lround(255 * weight(x) * weight(y)));
        const Rgba8 pixel = rendering.at(x, y);
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(pixel[c] - expected));
      }
    }
    EXPECT_LE(worst, kBlurTolerance);
    EXPECT_GT(rendering.at(0, 0)[3], rendering.at(1, 0)[3]);
  }
}

TEST_F(ImageFilterTest, BlurOfAFalseColourOfOneColourMatchesTheGeneralPath) {
  // Equal colours let the blur work on the coverage alone; a ramp whose input
  // is white everywhere it covers gives the same colour the general way.
  auto shape = makeImage(6, 4, Layout::Premultiplied, [] {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 24; ++i) {
      const uint8_t alpha = static_cast<uint8_t>((i * 47) % 256);
      bytes.insert(bytes.end(), {alpha, alpha, alpha, alpha});
    }
    return bytes;
  }());
  auto blurOf = [&](Value color0) {
    auto colored = apply(
        "CIFalseColor",
        {{kCIInputImageKey, imageValue(shape)}, {"inputColor0", color0}, {"inputColor1", color(1, 0.5, 0.25, 0.8)}});
    return apply("CIGaussianBlur", {{kCIInputImageKey, imageValue(colored)}, {kCIInputRadiusKey, Value::number(2.5)}});
  };
  auto solid = render(blurOf(color(1, 0.5, 0.25, 0.8)).get(), CGRectMake(-9, -9, 24, 22));
  auto general = render(blurOf(color(0, 1, 0, 1)).get(), CGRectMake(-9, -9, 24, 22));
  ASSERT_TRUE(solid.ok() && general.ok());
  // 1/255: the two paths round their float sums differently.
  constexpr int kPathTolerance = 1;
  for (long y = -9; y < 13; ++y) {
    for (long x = -9; x < 15; ++x) {
      EXPECT_TRUE(imagetest::nearlyEqual(solid.at(x, y), general.at(x, y), kPathTolerance)) << x << ", " << y;
    }
  }
  EXPECT_GT(solid.at(2, 2)[3], 0);
}

TEST_F(ImageFilterTest, BlurWithoutAUsableRadiusPassesItsInputThrough) {
  auto input = makeImage(3, 2, Layout::Premultiplied, {10, 20, 30, 40, 0,   0, 0, 0,   50, 50, 50, 255,  //
                                                       1,  2,  3,  4,  255, 0, 0, 255, 0,  0,  9,  9});
  const auto unblurred = render(input.get(), CGRectMake(-1, -1, 5, 4)).pixels.bytes;
  const Value radii[] = {Value(),
                         Value::number(0),
                         Value::number(-2),
                         Value::number(std::numeric_limits<double>::quiet_NaN()),
                         Value::number(std::numeric_limits<double>::infinity()),
                         Value::string("7")};
  for (const auto& radius : radii) {
    auto output = apply("CIGaussianBlur", {{kCIInputImageKey, imageValue(input)}, {kCIInputRadiusKey, radius}});
    ASSERT_TRUE(output);
    EXPECT_TRUE(CGRectEqualToRect(output->extent(), input->extent()));
    EXPECT_EQ(render(output.get(), CGRectMake(-1, -1, 5, 4)).pixels.bytes, unblurred);
  }
}

// ---- Extents and region of interest ----

TEST_F(ImageFilterTest, ExtentsOfEveryBuiltIn) {
  auto input = solidImage(30, 20, {255, 255, 255, 255});
  auto empty = CIImage::emptyImage();
  struct Case {
    const char* name;
    Ref<CIImage> image;
    CGRect expected;
  };
  const Case cases[] = {
      {"wrapped image", input, CGRectMake(0, 0, 30, 20)},
      {"empty image", empty, CGRectInfinite},
      {"false colour keeps its input's", apply("CIFalseColor", {{kCIInputImageKey, imageValue(input)}}),
       CGRectMake(0, 0, 30, 20)},
      {"colour matrix keeps its input's",
       apply("CIColorMatrix", {{kCIInputImageKey, imageValue(input)}, {"inputBiasVector", vector(1, 1, 1, 0)}}),
       CGRectMake(0, 0, 30, 20)},
      {"colour matrix, negative alpha bias",
       apply("CIColorMatrix", {{kCIInputImageKey, imageValue(input)}, {"inputBiasVector", vector(0, 0, 0, -1)}}),
       CGRectMake(0, 0, 30, 20)},
      {"colour matrix, alpha bias above 0",
       apply("CIColorMatrix", {{kCIInputImageKey, imageValue(input)}, {"inputBiasVector", vector(0, 0, 0, 0.01)}}),
       CGRectInfinite},
      {"blur grows by ceil(3 sigma)",
       apply("CIGaussianBlur", {{kCIInputImageKey, imageValue(input)}, {kCIInputRadiusKey, Value::number(2.5)}}),
       CGRectMake(-8, -8, 46, 36)},
      {"blur of the empty image",
       apply("CIGaussianBlur", {{kCIInputImageKey, imageValue(empty)}, {kCIInputRadiusKey, Value::number(4)}}),
       CGRectInfinite},
      {"blend: union of image and background",
       apply("CIBlendWithMask", {{kCIInputImageKey, imageValue(input)},
                                 {kCIInputBackgroundImageKey,
                                  imageValue(apply("CIGaussianBlur", {{kCIInputImageKey, imageValue(input)},
                                                                      {kCIInputRadiusKey, Value::number(1)}}))},
                                 {kCIInputMaskImageKey, imageValue(solidImage(100, 100, {0, 0, 0, 255}))}}),
       CGRectMake(-3, -3, 36, 26)},
      {"blend with the empty image",
       apply("CIBlendWithMask",
             {{kCIInputImageKey, imageValue(empty)}, {kCIInputBackgroundImageKey, imageValue(input)}}),
       CGRectInfinite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.image);
    const CGRect extent = c.image->extent();
    EXPECT_TRUE(CGRectEqualToRect(extent, c.expected))
        << extent.origin.x << ", " << extent.origin.y << ", " << extent.size.width << ", " << extent.size.height;
    EXPECT_EQ(CGRectIsInfinite(extent), CGRectIsInfinite(c.expected));
  }
}

TEST_F(ImageFilterTest, BlurRegionOfInterestGrowsByItsReach) {
  auto blur = CIFilter::filterWithName("CIGaussianBlur");
  const CGRect dest = CGRectMake(10, 20, 30, 40.5);
  struct Case {
    Value radius;
    CGRect expected;
  };
  const Case cases[] = {{Value::number(2.5), CGRectMake(2, 12, 46, 56.5)},
                        {Value::number(0.1), CGRectMake(9, 19, 32, 42.5)},
                        {Value::number(0), dest},
                        {Value(), dest}};
  for (const auto& c : cases) {
    blur->setValue(c.radius, kCIInputRadiusKey);
    EXPECT_TRUE(CGRectEqualToRect(blur->regionOf(0, dest, Value()), c.expected)) << c.radius.doubleValue();
  }
  blur->setValue(Value::number(3), kCIInputRadiusKey);
  EXPECT_TRUE(CGRectIsInfinite(blur->regionOf(0, CGRectInfinite, Value())));
  // Other filters need exactly what they give.
  auto matrix = CIFilter::filterWithName("CIColorMatrix");
  EXPECT_TRUE(CGRectEqualToRect(matrix->regionOf(0, dest, Value()), dest));
}

// ---- Keys, defaults, names, missing inputs ----

TEST_F(ImageFilterTest, OutputReflectsTheInputsSetSoFar) {
  auto blur = CIFilter::filterWithName("CIGaussianBlur");
  EXPECT_TRUE(blur->valueForKey(kCIOutputImageKey).isNone());
  blur->setValue(imageValue(solidImage(4, 4, {0, 0, 0, 255})), kCIInputImageKey);
  auto first = blur->valueForKey(kCIOutputImageKey);
  ASSERT_TRUE(first.imageValue());
  EXPECT_TRUE(CGRectEqualToRect(first.imageValue()->extent(), CGRectMake(0, 0, 4, 4)));
  blur->setValue(Value::number(1), kCIInputRadiusKey);
  EXPECT_TRUE(
      CGRectEqualToRect(blur->valueForKey(kCIOutputImageKey).imageValue()->extent(), CGRectMake(-3, -3, 10, 10)));
  blur->setValue(imageValue(solidImage(8, 2, {0, 0, 0, 255})), kCIInputImageKey);
  EXPECT_TRUE(
      CGRectEqualToRect(blur->valueForKey(kCIOutputImageKey).imageValue()->extent(), CGRectMake(-3, -3, 14, 8)));
  // An output taken earlier is immutable: it keeps the inputs it was made from.
  EXPECT_TRUE(CGRectEqualToRect(first.imageValue()->extent(), CGRectMake(0, 0, 4, 4)));
  EXPECT_EQ(blur->valueForKey(kCIInputRadiusKey).doubleValue(), 1.0);
  // Unknown keys are ignored and read as nothing.
  blur->setValue(Value::number(5), "inputNoSuchKey");
  EXPECT_TRUE(blur->valueForKey("inputNoSuchKey").isNone());
}

TEST_F(ImageFilterTest, FilterWithNameKnowsTheFourBuiltInsOnly) {
  for (const char* name : {"CIGaussianBlur", "CIFalseColor", "CIColorMatrix", "CIBlendWithMask"}) {
    EXPECT_TRUE(CIFilter::filterWithName(name)) << name;
  }
  for (const char* name : {"CIBoxBlur", "", "cigaussianblur", "CIGaussianBlur "}) {
    EXPECT_FALSE(CIFilter::filterWithName(name)) << '"' << name << '"';
  }
}

TEST_F(ImageFilterTest, SetDefaultsGivesEachBuiltInItsDefaults) {
  auto input = makeImage(2, 1, Layout::Premultiplied, {100, 50, 0, 200, 30, 60, 90, 255});
  // The identity matrix leaves every pixel as it was.
  auto matrix = CIFilter::filterWithName("CIColorMatrix");
  matrix->setDefaults();
  matrix->setValue(imageValue(input), kCIInputImageKey);
  auto identity = render(matrix->outputImage().get(), CGRectMake(0, 0, 2, 1));
  EXPECT_EQ(identity.at(0, 0), (Rgba8{100, 50, 0, 200}));
  EXPECT_EQ(identity.at(1, 0), (Rgba8{30, 60, 90, 255}));
  // The blur's radius is 10.
  auto blur = CIFilter::filterWithName("CIGaussianBlur");
  blur->setDefaults();
  EXPECT_EQ(blur->valueForKey(kCIInputRadiusKey).doubleValue(), 10.0);
  // The false colour ramp runs from black to white.
  auto falseColor = CIFilter::filterWithName("CIFalseColor");
  falseColor->setDefaults();
  falseColor->setValue(imageValue(makeImage(1, 1, Layout::Gray, {102})), kCIInputImageKey);
  EXPECT_EQ(render(falseColor->outputImage().get(), CGRectMake(0, 0, 1, 1)).at(0, 0), (Rgba8{102, 102, 102, 255}));
  // Every parameter is described; only those with a default get one.
  auto blend = CIFilter::filterWithName("CIBlendWithMask");
  auto descriptions = blend->attributes();
  for (const char* key : {kCIInputImageKey, kCIInputBackgroundImageKey, kCIInputMaskImageKey}) {
    EXPECT_TRUE(descriptions->get(key).dictionaryValue()) << key;
  }
  blend->setDefaults();
  EXPECT_TRUE(blend->valueForKey(kCIInputImageKey).isNone());
}

// A filter class of its own: its attributes are its custom attributes, and
// setDefaults sets every entry that has a default.
class CountingFilter : public CIFilter {
public:
  Value inputAmount;
  Value inputLabel;

  Ref<tamsel::Dictionary> customAttributes() override {
    auto descriptions = tamsel::Dictionary::make();
    auto amount = tamsel::Dictionary::make();
    amount->set(kCIAttributeDefault, Value::number(7));
    descriptions->set("inputAmount", Value(amount));
    descriptions->set("inputLabel", Value(tamsel::Dictionary::make()));
    return descriptions;
  }

protected:
  Value* slotForKey(std::string_view key) override {
    if (key == "inputAmount") return &inputAmount;
    if (key == "inputLabel") return &inputLabel;
    return CIFilter::slotForKey(key);
  }
};

TEST_F(ImageFilterTest, OtherFiltersDescribeThemselvesThroughCustomAttributes) {
  auto filter = tamsel::make<CountingFilter>();
  EXPECT_EQ(filter->attributes()->size(), 2u);
  filter->setDefaults();
  EXPECT_EQ(filter->valueForKey("inputAmount").doubleValue(), 7.0);
  EXPECT_TRUE(filter->inputLabel.isNone());
  EXPECT_TRUE(filter->valueForKey(kCIOutputImageKey).isNone());
}

TEST_F(ImageFilterTest, MissingInputsBehaveAsDocumented) {
  // No input image: no output, whatever else is set.
  for (const char* name : {"CIGaussianBlur", "CIFalseColor", "CIColorMatrix", "CIBlendWithMask"}) {
    auto filter = CIFilter::filterWithName(name);
    filter->setDefaults();
    filter->setValue(imageValue(solidImage(1, 1, {0, 0, 0, 255})), kCIInputBackgroundImageKey);
    EXPECT_FALSE(filter->outputImage()) << name;
  }
  auto input = solidImage(1, 1, {255, 255, 255, 255});
  // Missing colours read as transparent; missing vectors as (0, 0, 0, 0).
  auto noColors = apply("CIFalseColor", {{kCIInputImageKey, imageValue(input)}});
  EXPECT_EQ(render(noColors.get(), CGRectMake(0, 0, 1, 1)).at(0, 0), (Rgba8{0, 0, 0, 0}));
  auto oneColor = apply("CIFalseColor", {{kCIInputImageKey, imageValue(input)}, {"inputColor0", color(1, 0, 0, 1)}});
  EXPECT_EQ(render(oneColor.get(), CGRectMake(0, 0, 1, 1)).at(0, 0), (Rgba8{0, 0, 0, 0}));  // white picks color1
  auto noVectors = apply("CIColorMatrix", {{kCIInputImageKey, imageValue(input)}});
  EXPECT_EQ(render(noVectors.get(), CGRectMake(0, 0, 1, 1)).at(0, 0), (Rgba8{0, 0, 0, 0}));
  auto biasOnly =
      apply("CIColorMatrix", {{kCIInputImageKey, imageValue(input)}, {"inputBiasVector", vector(0, 1, 0, 1)}});
  EXPECT_EQ(render(biasOnly.get(), CGRectMake(0, 0, 1, 1)).at(0, 0), (Rgba8{0, 255, 0, 255}));
}

// ---- A glow's mask from the alpha its blur read ----

TEST_F(ImageFilterTest, GlowMaskFromTheAlphaTheBlurReadGivesTheSameBytes) {
  // Both glows' graphs over a colour image, whose blur records the image's
  // alpha bytes for the mask, against the same graphs whose mask reads an
  // alpha-only copy of the image (which the blur never reads). Renderings
  // beyond the image, within it, and on one row; premultiplied and straight
  // colour. The image is wider than a span.
  constexpr std::size_t kWidth = 300, kHeight = 23;
  std::vector<uint8_t> alphas(kWidth * kHeight), pixels(4 * kWidth * kHeight, 0);
  for (std::size_t i = 0; i < alphas.size(); ++i) {
    const std::size_t column = i % kWidth;
    alphas[i] = pixels[4 * i + 3] = column >= 40 && column < 220 ? 255 : static_cast<uint8_t>((i * 37) % 256);
    pixels[4 * i] = pixels[4 * i + 3] / 2;
  }
  auto alphaCopy = makeImage(kWidth, kHeight, Layout::Alpha, alphas);
  auto coverageMask = [](const Ref<CIImage>& from) {
    return apply("CIColorMatrix", {{kCIInputImageKey, imageValue(from)},
                                   {"inputRVector", vector(0, 0, 0, 1)},
                                   {"inputGVector", vector(0, 0, 0, 1)},
                                   {"inputBVector", vector(0, 0, 0, 1)},
                                   {"inputAVector", vector(0, 0, 0, 0)},
                                   {"inputBiasVector", vector(0, 0, 0, 1)}});
  };
  auto glow = [&](const Ref<CIImage>& content, const Ref<CIImage>& maskSource, bool inner) {
    Ref<CIImage> covered = content;
    if (inner) {
      covered = apply("CIColorMatrix", {{kCIInputImageKey, imageValue(content)},
                                        {"inputAVector", vector(0, 0, 0, -1)},
                                        {"inputBiasVector", vector(0, 0, 0, 1)}});
    }
    auto colored = apply("CIFalseColor", {{kCIInputImageKey, imageValue(covered)},
                                          {"inputColor0", color(1, 0.5, 0, 0.8)},
                                          {"inputColor1", color(1, 0.5, 0, 0.8)}});
    auto blurred =
        apply("CIGaussianBlur", {{kCIInputImageKey, imageValue(colored)}, {kCIInputRadiusKey, Value::number(4)}});
    const Value empty(CIImage::emptyImage());
    return apply("CIBlendWithMask", {{kCIInputImageKey, inner ? imageValue(blurred) : empty},
                                     {kCIInputBackgroundImageKey, inner ? empty : imageValue(blurred)},
                                     {kCIInputMaskImageKey, imageValue(coverageMask(maskSource))}});
  };
  for (const Layout layout : {Layout::Premultiplied, Layout::Straight}) {
    auto content = makeImage(kWidth, kHeight, layout, pixels);
    for (const bool inner : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (inner ? "inner" : "outer")
                                        << (layout == Layout::Straight ? ", straight" : ""));
      auto recorded = glow(content, content, inner);
      auto reference = glow(content, alphaCopy, inner);
      for (const CGRect rect : {CGRectMake(-20, -20, kWidth + 40, kHeight + 40), CGRectMake(3, 2, 263, 9),
                                CGRectMake(-5, 11, kWidth + 10, 1)}) {
        auto fast = render(recorded.get(), rect);
        auto general = render(reference.get(), rect);
        ASSERT_TRUE(fast.ok() && general.ok());
        EXPECT_TRUE(fast.pixels.bytes == general.pixels.bytes);
      }
      EXPECT_GT(render(recorded.get(), CGRectMake(0, 0, kWidth, kHeight)).at(inner ? 45 : 20, 11)[3], 0);
    }
  }
}

}  // namespace
