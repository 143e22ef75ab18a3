// Contexts: new images of any rectangle (the plain-image fast paths, every
// input layout, the rectangles refused), drawing into a bitmap under its
// transformation and clip, and renderings that pull only what they need.
#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "image_test_support.h"

namespace {

using imagetest::apply;
using imagetest::Layout;
using imagetest::makeCGImage;
using imagetest::makeImage;
using imagetest::readPixels;
using imagetest::render;
using imagetest::Rgba8;
using imagetest::solidImage;
using imagetest::vector;
using tamsel::Ref;
using tamsel::Value;

class ImageContextTest : public LeakCheckedTest {};

// Memory order, top row first: A B C over D E F.
const std::vector<uint8_t> kSixPixels = {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255,
                                         40, 0, 0, 255, 50, 0, 0, 128, 60, 0, 0, 64};

TEST_F(ImageContextTest, PlainImageOverItsExtentIsItsOwnRendering) {
  auto image = makeCGImage(3, 2, Layout::Premultiplied, kSixPixels);
  auto wrapped = CIImage::imageWithCGImage(image.get());
  auto context = CIContext::contextWithOptions(nullptr);
  auto rendered = Ref<CGImage>::adopt(context->createCGImage(wrapped.get(), CGRectMake(0, 0, 3, 2)));
  EXPECT_EQ(rendered.get(), image.get());
}

TEST_F(ImageContextTest, RectanglesOfAPlainImageAreItsRowsAndTransparencyBeyond) {
  auto image = makeImage(3, 2, Layout::Premultiplied, kSixPixels);
  struct Case {
    const char* name;
    CGRect rect;
    std::size_t width, height;
    std::vector<uint8_t> expected;  // memory order
  };
  const Case cases[] = {
      {"partly outside", CGRectMake(1, -1, 3, 2), 3, 2, {50, 0, 0, 128, 60, 0, 0, 64, 0, 0, 0, 0, /* next row */ 0,
                                                         0,  0, 0, 0,   0,  0, 0, 0,  0, 0, 0}},
      {"fraction rounded outward",
       CGRectMake(0.5, 0.5, 1.2, 1),
       2,
       2,
       {10, 0, 0, 255, 20, 0, 0, 255, 40, 0, 0, 255, 50, 0, 0, 128}},
      {"top row alone", CGRectMake(0, 1, 3, 1), 3, 1, {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255}},
      {"wholly outside", CGRectMake(-4, 0, 1, 1), 1, 1, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rendering = render(image.get(), c.rect);
    EXPECT_EQ(rendering.pixels.width, c.width);
    EXPECT_EQ(rendering.pixels.height, c.height);
    EXPECT_EQ(rendering.pixels.bytes, c.expected);
  }
}

TEST_F(ImageContextTest, EveryInputLayoutRendersAsPremultipliedRgba) {
  struct Case {
    const char* name;
    Layout layout;
    std::vector<uint8_t> bytes;
    Rgba8 expected;
  };
  const Case cases[] = {
      {"straight colour premultiplied", Layout::Straight, {200, 100, 50, 128}, {100, 50, 25, 128}},
      {"gray is opaque", Layout::Gray, {77}, {77, 77, 77, 255}},
      {"alpha only is black", Layout::Alpha, {90}, {0, 0, 0, 90}},
  };
  auto context = CIContext::contextWithOptions(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = makeCGImage(1, 1, c.layout, c.bytes);
    auto image = CIImage::imageWithCGImage(source.get());
    ASSERT_TRUE(image);
    auto rendered = Ref<CGImage>::adopt(context->createCGImage(image.get(), image->extent()));
    ASSERT_TRUE(rendered);
    EXPECT_NE(rendered.get(), source.get());
    EXPECT_EQ(CGImageGetBitsPerComponent(rendered.get()), 8u);
    EXPECT_EQ(CGImageGetBitsPerPixel(rendered.get()), 32u);
    EXPECT_EQ(CGImageGetBitmapInfo(rendered.get()) & kCGBitmapAlphaInfoMask, kCGImageAlphaPremultipliedLast);
    EXPECT_EQ(readPixels(rendered.get()).memoryAt(0, 0), c.expected);
  }
}

TEST_F(ImageContextTest, RefusesWhatNoImageCanHold) {
  auto image = solidImage(2, 2, {1, 2, 3, 4});
  auto context = CIContext::contextWithOptions(nullptr);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    const CIImage* image;
    CGRect rect;
  };
  const Case cases[] = {
      {"null image", nullptr, CGRectMake(0, 0, 2, 2)},
      {"empty rectangle", image.get(), CGRectMake(0, 0, 0, 2)},
      {"null rectangle", image.get(), CGRectNull},
      {"infinite rectangle", image.get(), CGRectInfinite},
      {"not a number", image.get(), CGRectMake(nan, 0, 2, 2)},
      {"wider than a bitmap may be", image.get(), CGRectMake(0, 0, double(kTamselMaxBitmapSide) + 1, 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context->createCGImage(c.image, c.rect), nullptr) << c.name;
  }
  EXPECT_EQ(CIImage::imageWithCGImage(nullptr), nullptr);
}

TEST_F(ImageContextTest, TheEmptyImageIsTransparentEverywhere) {
  auto empty = CIImage::emptyImage();
  auto rendering = render(empty.get(), CGRectMake(-1e6, 3e5, 4, 3));
  ASSERT_TRUE(rendering.ok());
  EXPECT_EQ(rendering.pixels.bytes, std::vector<uint8_t>(4 * 4 * 3, 0));
}

// 2/255: a constant field blurred over a plane that ends 3σ away keeps all
// but the Gaussian's mass beyond 3σ (0.54%, 1.4/255), then rounds.
constexpr int kTruncationTolerance = 2;

TEST_F(ImageContextTest, SmallRectanglesOfHugeBlursPullOnlyWhatTheyNeed) {
  // An infinite input: opaque black wherever the small image is transparent.
  auto inverted = apply("CIColorMatrix", {{kCIInputImageKey, Value(solidImage(2, 2, {0, 0, 0, 0}))},
                                          {"inputAVector", vector(0, 0, 0, -1)},
                                          {"inputBiasVector", vector(0, 0, 0, 1)}});
  auto blurred = apply("CIGaussianBlur", {{kCIInputImageKey, Value(inverted)}, {kCIInputRadiusKey, Value::number(3)}});
  ASSERT_TRUE(CGRectIsInfinite(blurred->extent()));
  auto far = render(blurred.get(), CGRectMake(4e6, -7e6, 5, 4));
  ASSERT_TRUE(far.ok());
  for (std::size_t i = 0; i < far.pixels.bytes.size(); i += 4) {
    EXPECT_TRUE(imagetest::nearlyEqual(
        {far.pixels.bytes[i], far.pixels.bytes[i + 1], far.pixels.bytes[i + 2], far.pixels.bytes[i + 3]},
        {0, 0, 0, 255}, kTruncationTolerance));
  }
  // A finite image under a vast blur: its extent spans 6·10^5 pixels a side,
  // the rendering only its own few pixels (the spread colour is invisible).
  auto vast = apply("CIGaussianBlur", {{kCIInputImageKey, Value(solidImage(1, 1, {255, 255, 255, 255}))},
                                       {kCIInputRadiusKey, Value::number(1e5)}});
  EXPECT_TRUE(CGRectEqualToRect(vast->extent(), CGRectMake(-3e5, -3e5, 6e5 + 1, 6e5 + 1)));
  auto centre = render(vast.get(), CGRectMake(-1, -1, 3, 3));
  ASSERT_TRUE(centre.ok());
  EXPECT_EQ(centre.pixels.bytes, std::vector<uint8_t>(4 * 9, 0));
}

// ---- Drawing into a bound context ----

struct Bitmap {
  Ref<CGContext> context;
  std::size_t width, height;

  Bitmap(std::size_t w, std::size_t h) : width(w), height(h) {
    auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    context = Ref<CGContext>::adopt(
        CGBitmapContextCreate(nullptr, w, h, 8, 4 * w, space.get(), kCGImageAlphaPremultipliedLast));
  }
  // Device pixel (x, y), y upwards.
  Rgba8 at(std::size_t x, std::size_t y) const {
    const auto* bytes = static_cast<const uint8_t*>(CGBitmapContextGetData(context.get()));
    const uint8_t* p = bytes + (height - 1 - y) * CGBitmapContextGetBytesPerRow(context.get()) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST_F(ImageContextTest, DrawImageCompositesUnderTheTransformationAndClip) {
  Bitmap bitmap(8, 8);
  ASSERT_TRUE(bitmap.context);
  CGContextSetRGBFillColor(bitmap.context.get(), 0, 0, 1, 1);
  CGContextFillRect(bitmap.context.get(), CGRectMake(0, 0, 8, 8));
  // User (0, 0, 3, 3) lands on device (1, 2)–(7, 8); the clip keeps device (1, 2)–(5, 5).
  CGContextTranslateCTM(bitmap.context.get(), 1, 2);
  CGContextScaleCTM(bitmap.context.get(), 2, 2);
  CGContextClipToRect(bitmap.context.get(), CGRectMake(0, 0, 2, 1.5));
  auto context = CIContext::contextWithCGContext(bitmap.context.get(), nullptr);
  auto red = solidImage(3, 3, {128, 0, 0, 128});
  context->drawImage(red.get(), CGRectMake(0, 0, 3, 3), CGRectMake(0, 0, 3, 3));

  const Rgba8 blue{0, 0, 255, 255};
  const Rgba8 redOverBlue{128, 0, 127, 255};  // 128 + 0, 255·(1 − 128/255)
  struct Probe {
    std::size_t x, y;
    Rgba8 expected;
  };
  const Probe probes[] = {{1, 2, redOverBlue}, {4, 4, redOverBlue}, {2, 3, redOverBlue}, {5, 3, blue},
                          {3, 5, blue},        {0, 2, blue},        {1, 1, blue},        {6, 7, blue}};
  for (const auto& p : probes) EXPECT_EQ(bitmap.at(p.x, p.y), p.expected) << p.x << ", " << p.y;
}

TEST_F(ImageContextTest, DrawImageScalesTheSourceRectangleIntoTheDestination) {
  Bitmap bitmap(6, 4);
  auto context = CIContext::contextWithCGContext(bitmap.context.get(), nullptr);
  // Red then green; only the green pixel is asked for, stretched over 4 × 2.
  auto pair = makeImage(2, 1, Layout::Premultiplied, {255, 0, 0, 255, 0, 255, 0, 255});
  context->drawImage(pair.get(), CGRectMake(1, 1, 4, 2), CGRectMake(1, 0, 1, 1));
  for (std::size_t y = 0; y < 4; ++y) {
    for (std::size_t x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(bitmap.at(x, y), inside ? (Rgba8{0, 255, 0, 255}) : (Rgba8{0, 0, 0, 0})) << x << ", " << y;
    }
  }
}

TEST_F(ImageContextTest, DrawImageOfAFractionalSourceStaysInItsDestination) {
  Bitmap bitmap(6, 2);
  auto context = CIContext::contextWithCGContext(bitmap.context.get(), nullptr);
  // Four red pixels then four green. The source (1.5, 0)–(3.5, 1) renders as
  // its pixels 1–3, drawn at twice the scale over (1, 0)–(7, 2) and clipped
  // to the destination (2, 0)–(6, 2).
  auto row = makeImage(8, 1, Layout::Premultiplied, [] {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 8; ++i) bytes.insert(bytes.end(), {uint8_t(i < 4 ? 255 : 0), uint8_t(i < 4 ? 0 : 255), 0, 255});
    return bytes;
  }());
  context->drawImage(row.get(), CGRectMake(2, 0, 4, 2), CGRectMake(1.5, 0, 2, 1));
  const Rgba8 none{0, 0, 0, 0}, red{255, 0, 0, 255};
  const Rgba8 expected[6] = {none, none, red, red, red, red};  // source 1.5–3.5 is red
  for (std::size_t x = 0; x < 6; ++x) EXPECT_EQ(bitmap.at(x, 1), expected[x]) << x;
  // Source (3.5, 0)–(4.5, 1), half red and half green, into (0, 0)–(2, 2):
  // drawn over (−1, 0)–(3, 2), it must leave pixel 2 as the first draw left it.
  context->drawImage(row.get(), CGRectMake(0, 0, 2, 2), CGRectMake(3.5, 0, 1, 1));
  EXPECT_GT(bitmap.at(0, 0)[0], bitmap.at(0, 0)[1]) << "source 3.5–4 is red";
  EXPECT_GT(bitmap.at(1, 0)[1], bitmap.at(1, 0)[0]) << "source 4–4.5 is green";
  EXPECT_EQ(bitmap.at(2, 0), red);
}

TEST_F(ImageContextTest, DrawImageOfAGraphEqualsDrawingItsRendering) {
  // A graph tall enough to be drawn in several bands of rows where it lands
  // pixel for pixel; the result must be the drawing service's draw of the
  // whole rendering under the same state, byte for byte, in every case.
  constexpr std::size_t kWidth = 700, kHeight = 200;
  std::vector<uint8_t> bytes(4 * kWidth * kHeight);
  for (std::size_t i = 0; i < kWidth * kHeight; ++i) {
    const auto alpha = static_cast<uint8_t>((i * 7919 + i / kWidth * 31) % 256);
    const uint8_t pixel[4] = {static_cast<uint8_t>(alpha / 2), static_cast<uint8_t>(alpha / 3), alpha, alpha};
    std::copy(pixel, pixel + 4, bytes.begin() + static_cast<std::ptrdiff_t>(4 * i));
  }
  auto graph = apply("CIGaussianBlur",
                     {{kCIInputImageKey, Value(makeImage(kWidth, kHeight, Layout::Premultiplied, std::move(bytes)))},
                      {kCIInputRadiusKey, Value::number(2)}});
  const CGRect extent = graph->extent();

  struct Case {
    const char* name;
    void (*setUp)(CGContextRef);
    CGRect inRect, fromRect;
  };
  const Case cases[] = {
      {"identity", [](CGContextRef) {}, extent, extent},
      {"whole-pixel offset, clip and alpha",
       [](CGContextRef c) {
         CGContextTranslateCTM(c, 3, -4);
         CGContextClipToRect(c, CGRectMake(50, 20, 500, 150.5));
         CGContextSetAlpha(c, 0.6);
       },
       extent, extent},
      {"part of the graph, clipped to its destination", [](CGContextRef) {}, CGRectMake(10, 10, 300.5, 150),
       CGRectMake(0, 0, 300.5, 150)},
      {"half-pixel offset", [](CGContextRef c) { CGContextTranslateCTM(c, 0.5, 0); }, extent, extent},
      {"shadow", [](CGContextRef c) { CGContextSetShadow(c, CGSizeMake(4, -4), 6); }, extent, extent},
      {"scaled", [](CGContextRef c) { CGContextScaleCTM(c, 0.5, 0.5); }, extent, extent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap drawn(720, 230), expected(720, 230);
    for (CGContextRef bitmap : {drawn.context.get(), expected.context.get()}) {
      CGContextSetRGBFillColor(bitmap, 0, 0.5, 0, 0.5);
      CGContextFillRect(bitmap, CGRectMake(0, 0, 720, 115));
      CGContextTranslateCTM(bitmap, 9, 12);
      c.setUp(bitmap);
    }
    CIContext::contextWithCGContext(drawn.context.get(), nullptr)->drawImage(graph.get(), c.inRect, c.fromRect);
    auto whole = Ref<CGImage>::adopt(CIContext::contextWithOptions(nullptr)->createCGImage(graph.get(), c.fromRect));
    ASSERT_TRUE(whole);
    // The rendering covers fromRect rounded outward; here both rectangles
    // have the same size, so it lands at inRect's corner less the rounding,
    // clipped to inRect where the rounding spills over (a clip that would
    // also cut the shadow short).
    const CGRect rounded = CGRectIntegral(c.fromRect);
    CGContextSaveGState(expected.context.get());
    if (!CGRectEqualToRect(rounded, c.fromRect)) CGContextClipToRect(expected.context.get(), c.inRect);
    CGContextDrawImage(
        expected.context.get(),
        CGRectMake(c.inRect.origin.x + rounded.origin.x - c.fromRect.origin.x,
                   c.inRect.origin.y + rounded.origin.y - c.fromRect.origin.y, rounded.size.width, rounded.size.height),
        whole.get());
    CGContextRestoreGState(expected.context.get());
    const auto* a = static_cast<const uint8_t*>(CGBitmapContextGetData(drawn.context.get()));
    const auto* b = static_cast<const uint8_t*>(CGBitmapContextGetData(expected.context.get()));
    EXPECT_TRUE(std::equal(a, a + 4 * 720 * 230, b));
  }
}

TEST_F(ImageContextTest, DrawImageKeepsItsContextAliveAndSkipsWhatItCannotDraw) {
  CGContextRef raw = nullptr;
  Ref<CIContext> context;
  {
    Bitmap bitmap(2, 2);
    raw = bitmap.context.get();
    context = CIContext::contextWithCGContext(raw, nullptr);
  }
  // The bitmap's own handle is gone; the context's reference keeps it drawable.
  context->drawImage(nullptr, CGRectMake(0, 0, 2, 2), CGRectMake(0, 0, 2, 2));
  context->drawImage(solidImage(1, 1, {0, 0, 0, 255}).get(), CGRectMake(0, 0, 2, 2), CGRectMake(0, 0, 0, 0));
  const auto* bytes = static_cast<const uint8_t*>(CGBitmapContextGetData(raw));
  EXPECT_EQ(bytes[3], 0);
  context->drawImage(solidImage(1, 1, {0, 0, 0, 255}).get(), CGRectMake(0, 0, 2, 2), CGRectMake(0, 0, 1, 1));
  EXPECT_EQ(bytes[3], 255);
  // Without a bound context there is nowhere to draw.
  CIContext::contextWithOptions(nullptr)->drawImage(solidImage(1, 1, {0, 0, 0, 255}).get(), CGRectMake(0, 0, 1, 1),
                                                    CGRectMake(0, 0, 1, 1));
}

TEST_F(ImageContextTest, OneImageRendersOnSeveralThreadsAtOnce) {
  auto shape = makeImage(3, 2, Layout::Straight, kSixPixels);
  auto colored = apply("CIFalseColor", {{kCIInputImageKey, Value(shape)},
                                        {"inputColor0", imagetest::color(1, 0, 0, 1)},
                                        {"inputColor1", imagetest::color(0, 1, 1, 1)}});
  auto blurred = apply("CIGaussianBlur", {{kCIInputImageKey, Value(colored)}, {kCIInputRadiusKey, Value::number(2)}});
  const auto expected = render(blurred.get(), blurred->extent()).pixels.bytes;
  std::vector<std::vector<uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] { result = render(blurred.get(), blurred->extent()).pixels.bytes; });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace

TEST_F(ImageContextTest, GlowGraphsDrawnPixelForPixelEqualDrawingTheirRendering) {
  // The glows' graphs (a blurred solid coverage cut out by the content's
  // alpha, outside or inside it), which are composited span by span straight
  // from the graph: the same bytes as the drawing service's draw of the whole
  // rendering, where a clip or a path starts spans off their grid, under a
  // global alpha, onto cleared rows, on one thread and on several.
  constexpr std::size_t kWidth = 700, kHeight = 160;
  std::vector<uint8_t> bytes(4 * kWidth * kHeight);
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      // Opaque discs with soft edges over a ramp of partial alpha.
      const double dx = static_cast<double>(x % 140) - 70, dy = static_cast<double>(y) - 80;
      const double disc = std::clamp((50 - std::sqrt(dx * dx + dy * dy)) / 4, 0.0, 1.0);
      const auto alpha = static_cast<uint8_t>(std::max(disc * 255, x < 350 ? 0.0 : (y % 64) * 2.0));
      const uint8_t pixel[4] = {static_cast<uint8_t>(alpha / 2), 0, alpha, alpha};
      std::copy(pixel, pixel + 4, bytes.begin() + static_cast<std::ptrdiff_t>(4 * (y * kWidth + x)));
    }
  }
  const Value content(makeImage(kWidth, kHeight, Layout::Premultiplied, std::move(bytes)));
  const Value color(CIColor::colorWithRed(1, 0.5, 0, 0.8));
  auto coverageMask = apply("CIColorMatrix", {{kCIInputImageKey, content},
                                              {kCIInputRVectorKey, Value(CIVector::vectorWithX(0, 0, 0, 1))},
                                              {kCIInputGVectorKey, Value(CIVector::vectorWithX(0, 0, 0, 1))},
                                              {kCIInputBVectorKey, Value(CIVector::vectorWithX(0, 0, 0, 1))},
                                              {kCIInputAVectorKey, Value(CIVector::vectorWithX(0, 0, 0, 0))},
                                              {kCIInputBiasVectorKey, Value(CIVector::vectorWithX(0, 0, 0, 1))}});
  auto glow = apply("CIGaussianBlur", {{kCIInputImageKey, Value(apply("CIFalseColor", {{kCIInputImageKey, content},
                                                                                       {kCIInputColor0Key, color},
                                                                                       {kCIInputColor1Key, color}}))},
                                       {kCIInputRadiusKey, Value::number(6)}});
  const Value empty(CIImage::emptyImage());
  const Ref<CIImage> graphs[] = {
      apply("CIBlendWithMask", {{kCIInputImageKey, empty},
                                {kCIInputBackgroundImageKey, Value(glow)},
                                {kCIInputMaskImageKey, Value(coverageMask)}}),
      apply("CIBlendWithMask", {{kCIInputImageKey, Value(glow)},
                                {kCIInputBackgroundImageKey, empty},
                                {kCIInputMaskImageKey, Value(coverageMask)}}),
  };
  struct Case {
    const char* name;
    void (*setUp)(CGContextRef);
  };
  const Case cases[] = {
      {"onto content", [](CGContextRef) {}},
      {"clip off the span grid and alpha",
       [](CGContextRef c) {
         CGContextClipToRect(c, CGRectMake(37, 10, 601, 130));
         CGContextSetAlpha(c, 0.7);
       }},
      {"clipped to an ellipse",
       [](CGContextRef c) {
         CGContextAddEllipseInRect(c, CGRectMake(20.5, 5.25, 650, 140));
         CGContextClip(c);
       }},
      {"onto cleared rows", [](CGContextRef c) { CGContextClearRect(c, CGRectMake(-9, -12, 720, 230)); }},
  };
  const CGRect extent = CGRectMake(0, 0, kWidth, kHeight);
  for (const std::size_t threads : {1, 4}) {
    TamselSetThreadCount(threads);
    for (const auto& graph : graphs) {
      auto whole = Ref<CGImage>::adopt(CIContext::contextWithOptions(nullptr)->createCGImage(graph.get(), extent));
      ASSERT_TRUE(whole);
      for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
        Bitmap drawn(720, 230), expected(720, 230);
        for (CGContextRef bitmap : {drawn.context.get(), expected.context.get()}) {
          CGContextSetRGBFillColor(bitmap, 0, 0.5, 0, 0.5);
          CGContextFillRect(bitmap, CGRectMake(0, 0, 720, 115));
          CGContextTranslateCTM(bitmap, 9, 12);
          c.setUp(bitmap);
        }
        CIContext::contextWithCGContext(drawn.context.get(), nullptr)->drawImage(graph.get(), extent, extent);
        CGContextDrawImage(expected.context.get(), extent, whole.get());
        const auto* a = static_cast<const uint8_t*>(CGBitmapContextGetData(drawn.context.get()));
        const auto* b = static_cast<const uint8_t*>(CGBitmapContextGetData(expected.context.get()));
        EXPECT_TRUE(std::equal(a, a + 4 * 720 * 230, b));
      }
    }
  }
  TamselSetThreadCount(0);
}
