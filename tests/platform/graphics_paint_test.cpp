// The paint pipeline: source-over on premultiplied colour with its exact
// rounding, global alpha and coverage folded into one factor, and the
// graphics state saved and restored whole.
#include <functional>

#include "graphics_test_support.h"

namespace {

using namespace graphics_test;

class PaintTest : public LeakCheckedTest {};

struct SourceOverCase {
  const char* name;
  Pixel destination;
  double red, green, blue, alpha;  // fill colour, straight
  double globalAlpha;
  Pixel expected;
};

// Expected bytes worked by hand from s = round(c·a), d' = s + round(d·(255 − sa)/255).
TEST_F(PaintTest, SourceOverGivesExactBytes) {
  const SourceOverCase cases[] = {
      {"opaque replaces", {10, 20, 30, 40}, 0, 0, 1, 1, 1, {0, 0, 255, 255}},
      {"half red over blue", {0, 0, 255, 255}, 1, 0, 0, 0.5, 1, {128, 0, 127, 255}},
      {"a fifth white over translucent", {100, 50, 0, 200}, 1, 1, 1, 0.2, 1, {131, 91, 51, 211}},
      {"global alpha scales the source", {0, 0, 0, 0}, 0, 1, 0, 1, 0.5, {0, 128, 0, 128}},
      {"fill and global alpha", {255, 255, 255, 255}, 0, 1, 0, 0.5, 0.5, {191, 255, 191, 255}},
      {"colour above alpha kept as is", {250, 0, 0, 10}, 1, 0, 0, 0.5, 1, {253, 0, 0, 133}},
      {"transparent fill changes nothing", {1, 2, 3, 4}, 1, 1, 1, 0, 1, {1, 2, 3, 4}},
      {"zero global alpha changes nothing", {1, 2, 3, 4}, 1, 1, 1, 1, 0, {1, 2, 3, 4}},
  };
  for (const SourceOverCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = makeRgba(1, 1);
    fillAll(context.get(), c.destination);
    setFill(context.get(), c.red, c.green, c.blue, c.alpha);
    CGContextSetAlpha(context.get(), c.globalAlpha);
    CGContextFillRect(context.get(), CGRectMake(0, 0, 1, 1));
    EXPECT_EQ(pixelAt(context.get(), 0, 0), c.expected);
  }
}

TEST_F(PaintTest, CoverageClipAndAlphaRoundOnceTogether) {
  // Half of pixel 0 is covered (128), the clip admits half of pixel 1 (128),
  // the global alpha is 128: 128·128/255 rounds to 64, 128·128·128/255²
  // rounds to 32.
  auto context = makeRgba(3, 1);
  setFill(context.get(), 1, 1, 1, 1);
  CGContextClipToRect(context.get(), CGRectMake(0, 0, 1.5, 1));
  CGContextSetAlpha(context.get(), 0.5);
  CGContextFillRect(context.get(), CGRectMake(0.5, 0, 2.5, 1));
  EXPECT_EQ(pixelAt(context.get(), 0, 0), (Pixel{64, 64, 64, 64}));
  EXPECT_EQ(pixelAt(context.get(), 1, 0), (Pixel{64, 64, 64, 64}));
  EXPECT_EQ(pixelAt(context.get(), 2, 0), (Pixel{0, 0, 0, 0}));

  auto overlap = makeRgba(1, 1);
  setFill(overlap.get(), 1, 1, 1, 1);
  CGContextClipToRect(overlap.get(), CGRectMake(0.5, 0, 1, 1));
  CGContextSetAlpha(overlap.get(), 0.5);
  CGContextFillRect(overlap.get(), CGRectMake(0, 0, 1, 0.5));
  EXPECT_EQ(pixelAt(overlap.get(), 0, 0), (Pixel{32, 32, 32, 32}));
}

// round(a · b / 255), the reference the kernels must match.
int mul(int a, int b) { return (a * b + 127) / 255; }

// A pseudo-random premultiplied pixel; every fifth group of four pixels
// all opaque or all transparent, as runs of content are.
Pixel randomPixel(unsigned& state, size_t index) {
  const auto next = [&] { return int((state = state * 1103515245u + 12345u) >> 16) & 255; };
  const size_t group = index / 4 % 5;
  const int alpha = group == 1 ? 255 : group == 3 ? 0 : next();
  return {mul(next(), alpha), mul(next(), alpha), mul(next(), alpha), alpha};
}

struct KernelCase {
  const char* name;
  bool image;        // a per-pixel source, else the solid fill colour
  double fillAlpha;  // of the solid colour
  double globalAlpha;
  bool masked;  // through a clip of per-pixel coverage
};

TEST_F(PaintTest, WideSpansMatchThePerPixelFormula) {
  constexpr size_t kWidth = 37, kHeight = 3;  // blocks of four and a remainder
  const KernelCase cases[] = {
      {"solid, translucent", false, 0.6, 1, false},
      {"solid, opaque, masked", false, 1, 1, true},
      {"solid, translucent, masked, global alpha", false, 0.3, 0.7, true},
      {"image", true, 1, 1, false},
      {"image, global alpha", true, 1, 0.6, false},
      {"image, masked", true, 1, 1, true},
      {"image, masked, global alpha", true, 1, 0.4, true},
  };
  unsigned state = 7;
  std::vector<Pixel> destination, source;
  std::vector<uint8_t> sourceBytes, maskSamples;
  for (size_t i = 0; i < kWidth * kHeight; ++i) {
    destination.push_back(randomPixel(state, i));
    source.push_back(randomPixel(state, i + 2));
    for (int c : source.back()) sourceBytes.push_back(uint8_t(c));
    // Runs of 0 and 255 between arbitrary samples.
    const size_t group = i / 4 % 4;
    maskSamples.push_back(uint8_t(group == 0 ? 0 : group == 2 ? 255 : (i * 37) % 256));
  }
  auto image = makeImage(kWidth, kHeight, 4, kCGImageAlphaPremultipliedLast, sourceBytes);
  auto mask = makeMask(kWidth, kHeight, maskSamples);
  for (const KernelCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = makeRgba(kWidth, kHeight);
    auto* data = static_cast<uint8_t*>(CGBitmapContextGetData(context.get()));
    for (size_t i = 0; i < destination.size(); ++i) {
      for (size_t k = 0; k < 4; ++k) data[4 * i + k] = uint8_t(destination[i][k]);
    }
    if (c.masked) CGContextClipToMask(context.get(), CGRectMake(0, 0, kWidth, kHeight), mask.get());
    CGContextSetAlpha(context.get(), c.globalAlpha);
    setFill(context.get(), 0.2, 0.9, 0.5, c.fillAlpha);
    const CGRect all = CGRectMake(0, 0, kWidth, kHeight);
    c.image ? CGContextDrawImage(context.get(), all, image.get()) : CGContextFillRect(context.get(), all);

    const int alpha = int(c.fillAlpha * 255 + 0.5), global = int(c.globalAlpha * 255 + 0.5);
    const Pixel solid{mul(int(0.2 * 255 + 0.5), alpha), mul(int(0.9 * 255 + 0.5), alpha),
                      mul(int(0.5 * 255 + 0.5), alpha), alpha};
    for (size_t i = 0; i < destination.size(); ++i) {
      const int coverage = c.masked ? 255 - maskSamples[i] : 255;
      const int factor = (coverage * global * 255 + 32512) / 65025;  // one rounding
      const Pixel& s = c.image ? source[i] : solid;
      Pixel expected;
      const int sourceAlpha = mul(s[3], factor);
      for (size_t k = 0; k < 4; ++k) {
        expected[k] = std::min(255, mul(s[k], factor) + mul(destination[i][k], 255 - sourceAlpha));
      }
      ASSERT_EQ(pixelAt(context.get(), i % kWidth, i / kWidth), expected) << "pixel " << i;
    }
  }
}

// The per-pixel formula: s scaled by the factor, then over d.
Pixel overScaled(const Pixel& d, const Pixel& s, int factor) {
  const int sourceAlpha = mul(s[3], factor);
  Pixel result;
  for (size_t k = 0; k < 4; ++k) result[k] = std::min(255, mul(s[k], factor) + mul(d[k], 255 - sourceAlpha));
  return result;
}

enum class SpanPaint { Solid, Image, Gradient, GradientAlongY };

struct SpanCase {
  const char* name;
  SpanPaint paint;
  double fillAlpha;  // of the solid colour
  double globalAlpha;
  bool masked;
};

// Every start and length of a span, so that each kernel meets whole blocks
// of eight and of four, a remainder of each size and blocks that straddle
// the runs of the mask (0, 255, arbitrary) and of the image (transparent,
// opaque, translucent), each run long enough to hold a whole block.
TEST_F(PaintTest, SpansOfAnyStartAndLengthMatchThePerPixelFormula) {
  constexpr size_t kWidth = 64, kLongestSpan = 40, kLastStart = 9;
  const SpanCase cases[] = {
      {"solid, translucent", SpanPaint::Solid, 0.6, 1, false},
      {"solid, translucent, global alpha", SpanPaint::Solid, 0.6, 0.5, false},
      {"solid, opaque, masked", SpanPaint::Solid, 1, 1, true},
      {"solid, translucent, masked", SpanPaint::Solid, 0.3, 1, true},
      {"solid, translucent, masked, global alpha", SpanPaint::Solid, 0.3, 0.7, true},
      {"image", SpanPaint::Image, 1, 1, false},
      {"image, global alpha", SpanPaint::Image, 1, 0.6, false},
      {"image, masked", SpanPaint::Image, 1, 1, true},
      {"image, masked, global alpha", SpanPaint::Image, 1, 0.4, true},
      {"gradient", SpanPaint::Gradient, 1, 1, false},
      {"gradient, masked", SpanPaint::Gradient, 1, 1, true},
      {"gradient, masked, global alpha", SpanPaint::Gradient, 1, 0.4, true},
      {"gradient along y, one colour per row", SpanPaint::GradientAlongY, 1, 1, false},
      {"gradient along y, masked, global alpha", SpanPaint::GradientAlongY, 1, 0.4, true},
  };
  unsigned state = 5;
  std::vector<Pixel> destination, source;
  std::vector<uint8_t> sourceBytes, maskSamples;
  for (size_t i = 0; i < kWidth; ++i) {
    destination.push_back(randomPixel(state, i));
    // Runs of twelve: transparent, opaque, then translucent.
    const size_t run = i / 12 % 3;
    const int alpha = run == 0 ? 0 : run == 1 ? 255 : int(state = state * 1103515245u + 12345u) >> 16 & 255;
    source.push_back(
        {mul(int(i * 97 % 256), alpha), mul(int(i * 31 % 256), alpha), mul(int(i * 7 % 256), alpha), alpha});
    for (int c : source.back()) sourceBytes.push_back(uint8_t(c));
    // Mask samples in runs of 0, 255 and arbitrary values (sample 0 paints).
    const size_t group = i / 10 % 4;
    maskSamples.push_back(uint8_t(group == 0 ? 0 : group == 2 ? 255 : (i * 37) % 256));
  }
  auto image = makeImage(kWidth, 1, 4, kCGImageAlphaPremultipliedLast, sourceBytes);
  auto mask = makeMask(kWidth, 1, maskSamples);
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateDeviceRGB());
  const CGFloat components[] = {1, 0, 0, 1, 0, 0, 1, 0.2, 0, 1, 0, 0.7};
  auto gradient = Ref<CGGradient>::adopt(CGGradientCreateWithColorComponents(space.get(), components, nullptr, 3));
  const CGRect all = CGRectMake(0, 0, kWidth, 1);
  const auto drawGradient = [&](CGContextRef context, bool alongY) {
    // Along y, the row's centre lies at 0.4 of the axis: translucent blue.
    const CGPoint start = alongY ? CGPointMake(0, 0.1) : CGPointMake(3, 0);
    const CGPoint end = alongY ? CGPointMake(0, 1.1) : CGPointMake(50, 0);
    CGContextDrawLinearGradient(context, gradient.get(), start, end,
                                kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation);
  };
  // The gradients' own pixels: drawn over nothing, source over gives them.
  std::vector<Pixel> gradientPixels[2];
  for (bool alongY : {false, true}) {
    auto unclipped = makeRgba(kWidth, 1);
    drawGradient(unclipped.get(), alongY);
    for (size_t x = 0; x < kWidth; ++x) gradientPixels[alongY].push_back(pixelAt(unclipped.get(), x, 0));
  }

  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int alpha = int(c.fillAlpha * 255 + 0.5), global = int(c.globalAlpha * 255 + 0.5);
    const Pixel solid{mul(int(0.2 * 255 + 0.5), alpha), mul(int(0.9 * 255 + 0.5), alpha),
                      mul(int(0.5 * 255 + 0.5), alpha), alpha};
    for (size_t start = 0; start <= kLastStart; ++start) {
      for (size_t length = 1; length <= kLongestSpan; ++length) {
        auto context = makeRgba(kWidth, 1);
        auto* data = static_cast<uint8_t*>(CGBitmapContextGetData(context.get()));
        for (size_t i = 0; i < kWidth; ++i) {
          for (size_t k = 0; k < 4; ++k) data[4 * i + k] = uint8_t(destination[i][k]);
        }
        if (c.masked) CGContextClipToMask(context.get(), all, mask.get());
        CGContextClipToRect(context.get(), CGRectMake(double(start), 0, double(length), 1));
        CGContextSetAlpha(context.get(), c.globalAlpha);
        setFill(context.get(), 0.2, 0.9, 0.5, c.fillAlpha);
        switch (c.paint) {
          case SpanPaint::Solid:
            CGContextFillRect(context.get(), all);
            break;
          case SpanPaint::Image:
            CGContextDrawImage(context.get(), all, image.get());
            break;
          case SpanPaint::Gradient:
          case SpanPaint::GradientAlongY:
            drawGradient(context.get(), c.paint == SpanPaint::GradientAlongY);
            break;
        }
        for (size_t i = 0; i < kWidth; ++i) {
          const bool inside = i >= start && i < start + length;
          const int coverage = !inside ? 0 : c.masked ? 255 - maskSamples[i] : 255;
          const Pixel& s = c.paint == SpanPaint::Solid   ? solid
                           : c.paint == SpanPaint::Image ? source[i]
                                                         : gradientPixels[c.paint == SpanPaint::GradientAlongY][i];
          ASSERT_EQ(pixelAt(context.get(), i, 0), overScaled(destination[i], s, mul(coverage, global)))
              << "span " << start << " + " << length << ", pixel " << i;
        }
      }
    }
  }
}

// Per-pixel paints under a mask with long runs of nothing inside the row,
// of lengths either side of what is skipped, and at its ends: every pixel
// is still the per-pixel formula, the runs untouched.
TEST_F(PaintTest, PerPixelPaintsAcrossLongEmptyRunsOfTheMask) {
  constexpr size_t kWidth = 420;
  // Columns the mask admits nothing at (sample 255), as [from, to).
  const std::pair<size_t, size_t> empty[] = {{0, 70}, {75, 138}, {140, 204}, {205, 340}, {371, 420}};
  unsigned state = 3;
  std::vector<Pixel> destination;
  std::vector<uint8_t> sourceBytes, maskSamples;
  for (size_t i = 0; i < kWidth; ++i) {
    destination.push_back(randomPixel(state, i));
    for (int c : randomPixel(state, i + 1)) sourceBytes.push_back(uint8_t(c));
    bool inRun = false;
    for (const auto& [from, to] : empty) inRun = inRun || (i >= from && i < to);
    maskSamples.push_back(inRun ? 255 : uint8_t(i * 53 % 255));
  }
  auto image = makeImage(kWidth, 1, 4, kCGImageAlphaPremultipliedLast, sourceBytes);
  auto mask = makeMask(kWidth, 1, maskSamples);
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateDeviceRGB());
  const CGFloat components[] = {1, 0, 0, 1, 0, 0.5, 1, 0.3};
  auto gradient = Ref<CGGradient>::adopt(CGGradientCreateWithColorComponents(space.get(), components, nullptr, 2));
  const CGRect all = CGRectMake(0, 0, kWidth, 1);
  const auto drawGradient = [&](CGContextRef context) {
    CGContextDrawLinearGradient(context, gradient.get(), CGPointMake(10, 0), CGPointMake(400, 0), 0);
  };
  auto unclipped = makeRgba(kWidth, 1);
  drawGradient(unclipped.get());
  for (bool drawImage : {true, false}) {
    for (double globalAlpha : {1.0, 0.6}) {
      SCOPED_TRACE(testing::Message() << (drawImage ? "image" : "gradient") << ", global alpha " << globalAlpha);
      auto context = makeRgba(kWidth, 1);
      auto* data = static_cast<uint8_t*>(CGBitmapContextGetData(context.get()));
      for (size_t i = 0; i < kWidth; ++i) {
        for (size_t k = 0; k < 4; ++k) data[4 * i + k] = uint8_t(destination[i][k]);
      }
      CGContextClipToMask(context.get(), all, mask.get());
      CGContextSetAlpha(context.get(), globalAlpha);
      drawImage ? CGContextDrawImage(context.get(), all, image.get()) : drawGradient(context.get());
      const int global = int(globalAlpha * 255 + 0.5);
      for (size_t i = 0; i < kWidth; ++i) {
        const Pixel s = drawImage ? Pixel{sourceBytes[4 * i], sourceBytes[4 * i + 1], sourceBytes[4 * i + 2],
                                          sourceBytes[4 * i + 3]}
                                  : pixelAt(unclipped.get(), i, 0);
        ASSERT_EQ(pixelAt(context.get(), i, 0), overScaled(destination[i], s, mul(255 - maskSamples[i], global)))
            << "pixel " << i;
      }
    }
  }
}

TEST_F(PaintTest, ImageOverAnAlphaBitmapMatchesThePerPixelFormula) {
  constexpr size_t kWidth = 37, kHeight = 3;
  unsigned state = 11;
  std::vector<int> destination;
  std::vector<uint8_t> sourceBytes;
  for (size_t i = 0; i < kWidth * kHeight; ++i) {
    destination.push_back(randomPixel(state, i)[3]);
    for (int c : randomPixel(state, i + 1)) sourceBytes.push_back(uint8_t(c));
  }
  auto image = makeImage(kWidth, kHeight, 4, kCGImageAlphaPremultipliedLast, sourceBytes);
  auto context = makeAlpha(kWidth, kHeight);
  auto* data = static_cast<uint8_t*>(CGBitmapContextGetData(context.get()));
  for (size_t i = 0; i < destination.size(); ++i) data[i] = uint8_t(destination[i]);
  CGContextDrawImage(context.get(), CGRectMake(0, 0, kWidth, kHeight), image.get());
  for (size_t i = 0; i < destination.size(); ++i) {
    const int sourceAlpha = sourceBytes[4 * i + 3];
    ASSERT_EQ(byteAt(context.get(), i % kWidth, i / kWidth), sourceAlpha + mul(destination[i], 255 - sourceAlpha))
        << "pixel " << i;
  }
}

TEST_F(PaintTest, GrayAndAlphaBitmapsKeepWhatTheyHold) {
  auto gray = makeGray(1, 1);
  setFill(gray.get(), 1, 0, 0, 1);  // red: Rec. 709 luminance 0.2126
  CGContextFillRect(gray.get(), CGRectMake(0, 0, 1, 1));
  EXPECT_EQ(byteAt(gray.get(), 0, 0), 54);
  CGContextSetGrayFillColor(gray.get(), 1, 0.5);
  CGContextFillRect(gray.get(), CGRectMake(0, 0, 1, 1));
  EXPECT_EQ(byteAt(gray.get(), 0, 0), 128 + 27);

  auto alpha = makeAlpha(1, 1);
  setFill(alpha.get(), 0.3, 0.6, 0.9, 0.5);
  CGContextFillRect(alpha.get(), CGRectMake(0, 0, 1, 1));
  CGContextFillRect(alpha.get(), CGRectMake(0, 0, 1, 1));
  EXPECT_EQ(byteAt(alpha.get(), 0, 0), 128 + 64);
}

TEST_F(PaintTest, ClearRectZeroesWithinTheClipOnly) {
  auto context = makeRgba(4, 1);
  fillAll(context.get(), {10, 20, 30, 255});
  CGContextSetAlpha(context.get(), 0.25);                  // no effect on clearing
  CGContextSetShadow(context.get(), CGSizeMake(1, 0), 0);  // nor a shadow
  CGContextClipToRect(context.get(), CGRectMake(1, 0, 3, 1));
  CGContextClearRect(context.get(), CGRectMake(0, 0, 2.5, 1));
  EXPECT_EQ(pixelAt(context.get(), 0, 0), (Pixel{10, 20, 30, 255}));
  EXPECT_EQ(pixelAt(context.get(), 1, 0), (Pixel{0, 0, 0, 0}));
  // Half covered: half of it stays.
  EXPECT_EQ(pixelAt(context.get(), 2, 0), (Pixel{5, 10, 15, 127}));
  EXPECT_EQ(pixelAt(context.get(), 3, 0), (Pixel{10, 20, 30, 255}));
}

TEST_F(PaintTest, WholeRowsClearedReadAsTransparentHoweverThePixelsAreReached) {
  // Clearing whole rows defers the zeroing of their memory to its next use;
  // every way of reaching the pixels must find them cleared, and a draw over
  // a cleared row composites over transparency. Rows 0–1 of 4 stay as they
  // were (the clear's rectangle is rows 2–3 and a fractional top row).
  using Read = std::vector<uint8_t> (*)(Ref<CGContext>&);
  static const auto snapshotBytes = [](CGImageRef image) {
    auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(image)));
    return std::vector<uint8_t>(CFDataGetBytePtr(data.get()),
                                CFDataGetBytePtr(data.get()) + CFDataGetLength(data.get()));
  };
  struct Case {
    const char* name;
    Read read;
  };
  const Case cases[] = {
      {"data",
       [](Ref<CGContext>& c) {
         const auto* data = static_cast<const uint8_t*>(CGBitmapContextGetData(c.get()));
         return std::vector<uint8_t>(data, data + 3 * 4 * 4);
       }},
      {"snapshot",
       [](Ref<CGContext>& c) {
         auto image = Ref<CGImage>::adopt(CGBitmapContextCreateImage(c.get()));
         return snapshotBytes(image.get());
       }},
      {"released into an image",
       [](Ref<CGContext>& c) {
         auto image = Ref<CGImage>::adopt(TamselBitmapContextReleaseIntoImage(c.leak()));
         return snapshotBytes(image.get());
       }},
  };
  for (const auto& c : cases) {
    for (bool drawAfter : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (drawAfter ? ", drawn over" : ""));
      auto context = makeRgba(3, 4);
      fillAll(context.get(), {10, 20, 30, 255});
      CGContextClearRect(context.get(), CGRectMake(0, 0, 3, 2.5));
      if (drawAfter) {
        setFill(context.get(), 1, 1, 1, 0.5);
        CGContextFillRect(context.get(), CGRectMake(1, 0, 1, 1));  // bottom row, middle pixel
      }
      const auto bytes = c.read(context);
      ASSERT_EQ(bytes.size(), 3u * 4 * 4);
      const auto at = [&](size_t x, size_t row) {
        const uint8_t* p = &bytes[(row * 3 + x) * 4];
        return Pixel{p[0], p[1], p[2], p[3]};
      };
      for (size_t x = 0; x < 3; ++x) {
        EXPECT_EQ(at(x, 0), (Pixel{10, 20, 30, 255}));
        EXPECT_EQ(at(x, 1), (Pixel{5, 10, 15, 127})) << "half covered";
        EXPECT_EQ(at(x, 2), (Pixel{0, 0, 0, 0}));
        EXPECT_EQ(at(x, 3), (drawAfter && x == 1 ? Pixel{128, 128, 128, 128} : Pixel{0, 0, 0, 0}));
      }
    }
  }
}

// A scene that shows every piece of the graphics state in its pixels: a
// filled rectangle with fractional edges (fill colour, alpha, clip, CTM,
// antialiasing, shadow) and a 2-pixel image stretched over 8 (interpolation).
std::vector<uint8_t> drawProbe(CGContextRef context) {
  auto image = makeImage(2, 1, 4, kCGImageAlphaPremultipliedLast, {255, 0, 0, 255, 0, 0, 255, 255});
  CGContextFillRect(context, CGRectMake(2.5, 4.5, 3, 2));
  CGContextDrawImage(context, CGRectMake(0, 0, 8, 1), image.get());
  const auto* data = static_cast<const uint8_t*>(CGBitmapContextGetData(context));
  return {data, data + 8 * 4 * 8};
}

struct StateCase {
  const char* name;
  std::function<void(CGContextRef)> change;
};

TEST_F(PaintTest, RestoreBringsBackEveryPieceOfTheState) {
  const StateCase cases[] = {
      {"transformation", [](CGContextRef c) { CGContextTranslateCTM(c, 1, 1); }},
      {"clip", [](CGContextRef c) { CGContextClipToRect(c, CGRectMake(0, 0, 4, 8)); }},
      {"global alpha", [](CGContextRef c) { CGContextSetAlpha(c, 0.5); }},
      {"shadow", [](CGContextRef c) { CGContextSetShadow(c, CGSizeMake(1, -2), 0); }},
      {"fill colour", [](CGContextRef c) { setFill(c, 0, 1, 0, 1); }},
      {"interpolation", [](CGContextRef c) { CGContextSetInterpolationQuality(c, kCGInterpolationNone); }},
      {"antialiasing", [](CGContextRef c) { CGContextSetShouldAntialias(c, false); }},
  };
  auto reference = makeRgba(8, 8);
  setFill(reference.get(), 0.5, 0.25, 1, 1);
  const std::vector<uint8_t> expected = drawProbe(reference.get());
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = makeRgba(8, 8);
    setFill(changed.get(), 0.5, 0.25, 1, 1);
    c.change(changed.get());
    EXPECT_NE(drawProbe(changed.get()), expected) << "the probe does not show this state";

    auto restored = makeRgba(8, 8);
    setFill(restored.get(), 0.5, 0.25, 1, 1);
    CGContextSaveGState(restored.get());
    c.change(restored.get());
    CGContextRestoreGState(restored.get());
    EXPECT_EQ(drawProbe(restored.get()), expected);
  }
}

TEST_F(PaintTest, StateGettersAndNestedSaves) {
  auto context = makeRgba(2, 2);
  CGContextSetInterpolationQuality(context.get(), kCGInterpolationHigh);
  CGContextSaveGState(context.get());
  CGContextScaleCTM(context.get(), 2, 3);
  CGContextSaveGState(context.get());
  CGContextRotateCTM(context.get(), 1);
  CGContextSetInterpolationQuality(context.get(), kCGInterpolationLow);
  CGContextRestoreGState(context.get());
  EXPECT_TRUE(CGAffineTransformEqualToTransform(CGContextGetCTM(context.get()), CGAffineTransformMakeScale(2, 3)));
  EXPECT_EQ(CGContextGetInterpolationQuality(context.get()), kCGInterpolationHigh);
  CGContextRestoreGState(context.get());
  CGContextRestoreGState(context.get());  // one too many: ignored
  EXPECT_TRUE(CGAffineTransformIsIdentity(CGContextGetCTM(context.get())));
}

}  // namespace
