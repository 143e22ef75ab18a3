// The pool's threads change no byte: the blur, shadowed draws and filter
// graphs give the same bytes with 1, 2 and 15 threads, on sizes that split
// into many pieces and on odd ones that split into none.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "graphics_test_support.h"
#include "image_test_support.h"
#include "platform_internal/GaussianBlur.h"
#include "tamsel/CoreGraphics.h"

namespace {

using tamsel::Ref;
using tamsel::Value;

constexpr std::size_t kThreadCounts[] = {1, 2, 15};

class ThreadsBytes : public LeakCheckedTest {
protected:
  void TearDown() override {
    TamselSetThreadCount(0);
    LeakCheckedTest::TearDown();
  }

  // make() at each thread count, each result against the one thread's.
  template <class Make>
  void expectSameAtEveryThreadCount(Make&& make) {
    TamselSetThreadCount(1);
    const auto reference = make();
    for (const std::size_t threads : kThreadCounts) {
      TamselSetThreadCount(threads);
      const auto result = make();
      ASSERT_EQ(result.size(), reference.size()) << threads << " threads";
      EXPECT_EQ(std::memcmp(result.data(), reference.data(), result.size() * sizeof(result[0])), 0)
          << threads << " threads";
    }
  }
};

std::vector<float> noise(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> values(count);
  for (float& v : values) v = unit(random);
  return values;
}

struct BlurCase {
  std::size_t width, height;
};

TEST_F(ThreadsBytes, Blur) {
  // Odd sizes, and planes of many pieces along both passes.
  const BlurCase sizes[] = {{1, 1}, {3, 5000}, {4097, 3}, {1000, 700}, {333, 517}};
  for (const std::size_t channels : {1, 4}) {
    for (const double sigma : {0.7, 1.2, 3.0, 25.0, 400.0}) {
      for (const BlurCase& size : sizes) {
        SCOPED_TRACE(testing::Message() << channels << " channels, sigma " << sigma << ", " << size.width << " x "
                                        << size.height);
        // Rows a little longer than their pixels: the floats between stay as they are.
        const std::size_t stride = size.width * channels + 3;
        const std::vector<float> input = noise(stride * size.height, 7);
        expectSameAtEveryThreadCount([&] {
          std::vector<float> plane = input;
          tamsel::blur::gaussianBlur(plane.data(), size.width, size.height, channels, stride, sigma);
          return plane;
        });
      }
    }
  }
}

// The bitmap's bytes after `draw`.
template <class Draw>
std::vector<std::uint8_t> drawn(std::size_t width, std::size_t height, Draw&& draw) {
  auto context = graphics_test::makeRgba(width, height);
  draw(context.get());
  const auto* bytes = static_cast<const std::uint8_t*>(CGBitmapContextGetData(context.get()));
  return {bytes, bytes + CGBitmapContextGetBytesPerRow(context.get()) * height};
}

// An RGBA image of noise, premultiplied or straight.
Ref<CGImage> noiseImage(std::size_t width, std::size_t height,
                        imagetest::Layout layout = imagetest::Layout::Premultiplied) {
  std::mt19937 random(11);
  std::vector<std::uint8_t> bytes(4 * width * height);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const auto alpha = static_cast<std::uint8_t>(random() % 256);
    for (int c = 0; c < 3; ++c) bytes[i + c] = static_cast<std::uint8_t>(random() % (alpha + 1));
    bytes[i + 3] = alpha;
  }
  return imagetest::makeCGImage(width, height, layout, std::move(bytes));
}

TEST_F(ThreadsBytes, ShadowedDraws) {
  const auto image = noiseImage(530, 410);
  auto color = Ref<CGColor>::adopt(CGColorCreateGenericRGB(0.1, 0.2, 0.6, 0.8));
  // Whole and fractional offsets; blurs at full resolution and averaged.
  for (const double blur : {3.0, 14.0, 90.0}) {
    for (const CGSize offset : {CGSizeMake(7, -5), CGSizeMake(3.5, -2.25)}) {
      SCOPED_TRACE(testing::Message() << "blur " << blur << ", offset " << offset.width << ", " << offset.height);
      expectSameAtEveryThreadCount([&] {
        return drawn(700, 520, [&](CGContextRef context) {
          graphics_test::fillAll(context, {20, 40, 60, 255});
          CGContextSetShadowWithColor(context, offset, blur, color.get());
          CGContextDrawImage(context, CGRectMake(60, 50, 530, 410), image.get());
          CGContextSetRGBFillColor(context, 0.8, 0.3, 0.1, 0.7);
          CGContextFillRect(context, CGRectMake(10.5, 300.25, 640, 180));
          CGContextFillEllipseInRect(context, CGRectMake(200, 20, 300, 240));
        });
      });
    }
  }
}

TEST_F(ThreadsBytes, ClearedBitmapDrawnOver) {
  expectSameAtEveryThreadCount([&] {
    // Made anew each time: a straight image premultiplies its pixels on first use.
    const auto image = noiseImage(640, 480, imagetest::Layout::Straight);
    return drawn(640, 480, [&](CGContextRef context) {
      graphics_test::fillAll(context, {200, 100, 50, 255});
      CGContextClearRect(context, CGRectMake(0, 0, 640, 480));
      // Over part of the rows only: the others must come out cleared too.
      CGContextDrawImage(context, CGRectMake(0, 100, 640, 300), image.get());
    });
  });
}

TEST_F(ThreadsBytes, ClipsToImages) {
  const auto first = noiseImage(600, 450, imagetest::Layout::Straight);
  const auto second = noiseImage(500, 400);
  expectSameAtEveryThreadCount([&] {
    return drawn(640, 480, [&](CGContextRef context) {
      graphics_test::fillAll(context, {30, 60, 90, 255});
      // The second mask narrows the first: rows of both, and rows shared with the first.
      CGContextClipToMask(context, CGRectMake(10, 10, 600, 450), first.get());
      CGContextClipToMask(context, CGRectMake(100.5, 40, 500, 400), second.get());
      CGContextDrawImage(context, CGRectMake(0, 0, 500, 400), second.get());
      CGContextSetRGBFillColor(context, 0.9, 0.9, 0.2, 0.5);
      CGContextFillRect(context, CGRectMake(0, 0, 640, 480));
    });
  });
}

// A graph with a blur between per-pixel steps, and an affine transformation.
Ref<CIImage> blurredGraph(const Ref<CGImage>& image, double radius) {
  using imagetest::apply;
  auto input = CIImage::imageWithCGImage(image.get());
  auto falseColor = apply("CIFalseColor", {{kCIInputImageKey, Value(input)},
                                           {"inputColor0", imagetest::color(1, 0.5, 0, 1)},
                                           {"inputColor1", imagetest::color(0, 0.2, 1, 0.7)}});
  auto blurred =
      apply("CIGaussianBlur", {{kCIInputImageKey, Value(falseColor)}, {kCIInputRadiusKey, Value::number(radius)}});
  return blurred->imageByApplyingTransform(CGAffineTransformMakeRotation(0.3));
}

TEST_F(ThreadsBytes, FilterGraphs) {
  const auto image = noiseImage(613, 389);
  for (const double radius : {1.0, 8.0, 60.0}) {
    SCOPED_TRACE(testing::Message() << "radius " << radius);
    auto graph = blurredGraph(image, radius);
    const CGRect rect = CGRectMake(-40, -70, 700, 520);
    // Into a new image, and drawn into a context pixel for pixel.
    expectSameAtEveryThreadCount([&] { return imagetest::render(graph.get(), rect).pixels.bytes; });
    expectSameAtEveryThreadCount([&] {
      return drawn(700, 520, [&](CGContextRef bitmap) {
        graphics_test::fillAll(bitmap, {10, 90, 30, 255});
        auto context = CIContext::contextWithCGContext(bitmap, nullptr);
        context->drawImage(graph.get(), CGRectMake(0, 0, 700, 520), rect);
      });
    });
  }
}

// Paths: fills and clips of curved, self-overlapping paths, both fill rules,
// with and without anti-aliasing, reaching beyond the bitmap on three sides
// so that the pass's box does not start at the bitmap's corner.
TEST_F(ThreadsBytes, PathFillsAndClips) {
  for (const bool antialias : {true, false}) {
    SCOPED_TRACE(testing::Message() << "antialias " << antialias);
    expectSameAtEveryThreadCount([&] {
      return drawn(1210, 905, [&](CGContextRef context) {
        graphics_test::fillAll(context, {40, 20, 70, 255});
        CGContextSetShouldAntialias(context, antialias);
        CGContextSetRGBFillColor(context, 0.9, 0.6, 0.1, 0.8);
        CGContextAddEllipseInRect(context, CGRectMake(-300.25, 35.5, 1700, 1100));
        CGContextAddEllipseInRect(context, CGRectMake(200.7, 100.3, 500, 400));
        CGContextFillPath(context);
        CGContextSaveGState(context);
        CGContextAddRect(context, CGRectMake(20.5, 10.25, 1100, 800));
        CGContextAddEllipseInRect(context, CGRectMake(-100, -300.5, 2400, 900.75));
        CGContextEOClip(context);
        CGContextAddEllipseInRect(context, CGRectMake(150.5, 90, 900, 700.5));
        CGContextClip(context);
        CGContextSetRGBFillColor(context, 0.1, 0.8, 0.7, 0.6);
        CGContextFillRect(context, CGRectMake(0, 0, 1210, 905));
        CGContextRestoreGState(context);
        CGContextSetRGBFillColor(context, 0.2, 0.3, 0.9, 0.5);
        CGContextMoveToPoint(context, -50, 450);
        CGContextAddCurveToPoint(context, 400, 1200, 800, -300, 1300, 450);
        CGContextAddLineToPoint(context, 600, 900);
        CGContextClosePath(context);
        CGContextEOFillPath(context);
      });
    });
  }
}

// Clips whose rows are made as paints first need them: paints over some
// rows, a narrower clip in a saved state, a clear, then a paint over all,
// give the bytes they give when one paint first needs every row, at every
// number of threads; the mask image is let go of before anything is drawn.
TEST_F(ThreadsBytes, ClipRowsMadeInAnyOrder) {
  const auto draw = [](bool everyRowFirst) {
    return drawn(930, 700, [&](CGContextRef context) {
      graphics_test::fillAll(context, {30, 60, 90, 255});
      const auto needEveryRow = [&] {
        if (!everyRowFirst) return;
        CGContextSetRGBFillColor(context, 0, 0, 0, 0);
        CGContextFillRect(context, CGRectMake(0, 0, 930, 700));
      };
      {
        const auto mask = noiseImage(800, 600, imagetest::Layout::Straight);
        CGContextClipToMask(context, CGRectMake(40.5, 30, 800, 600), mask.get());
      }
      needEveryRow();
      CGContextAddRect(context, CGRectMake(20, 20, 880, 640));
      CGContextAddEllipseInRect(context, CGRectMake(100.25, 80, 700, 500.5));
      CGContextEOClip(context);
      needEveryRow();
      CGContextSetRGBFillColor(context, 0.9, 0.8, 0.1, 0.6);
      CGContextFillRect(context, CGRectMake(0, 250, 930, 120));
      CGContextSaveGState(context);
      CGContextAddEllipseInRect(context, CGRectMake(-50, 300, 700, 500));
      CGContextClip(context);
      needEveryRow();
      CGContextSetRGBFillColor(context, 0.2, 0.9, 0.4, 0.7);
      CGContextFillRect(context, CGRectMake(0, 400, 930, 300));
      CGContextRestoreGState(context);
      CGContextClearRect(context, CGRectMake(300, 100, 200, 100));
      CGContextSetRGBFillColor(context, 0.8, 0.2, 0.6, 0.5);
      CGContextFillRect(context, CGRectMake(0, 0, 930, 700));
    });
  };
  TamselSetThreadCount(1);
  const auto reference = draw(true);
  expectSameAtEveryThreadCount([&] {
    const auto result = draw(false);
    EXPECT_TRUE(result == reference);
    return result;
  });
}

}  // namespace
