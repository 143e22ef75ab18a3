// The shadow of an image with a wide transparent margin is the shadow of its
// visible part alone, byte for byte: nothing beyond the blur's reach of the
// visible pixels can show, whatever the blur, offset or instruction set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics_test_support.h"

namespace {

using graphics_test::makeRgba;
using tamsel::Ref;

constexpr std::size_t kWidth = 160, kHeight = 120;
// The visible part: a ring of every kind of alpha, inside the margin.
constexpr std::size_t kLeft = 50, kTop = 40, kSide = 30;

std::vector<std::uint8_t> bytesOf(CGContextRef context) {
  const auto* data = static_cast<const std::uint8_t*>(CGBitmapContextGetData(context));
  return {data, data + CGBitmapContextGetBytesPerRow(context) * CGBitmapContextGetHeight(context)};
}

// The visible part alone, and the same inside the whole transparent frame.
Ref<CGImage> visiblePart() {
  auto bitmap = makeRgba(kSide, kSide);
  auto* pixels = static_cast<std::uint8_t*>(CGBitmapContextGetData(bitmap.get()));
  for (std::size_t y = 0; y < kSide; ++y) {
    for (std::size_t x = 0; x < kSide; ++x) {
      const std::uint8_t alpha = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
      const std::uint8_t pixel[4] = {alpha, static_cast<std::uint8_t>(alpha / 2), 0, alpha};
      std::memcpy(pixels + 4 * (y * kSide + x), pixel, 4);
    }
  }
  return Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
}

Ref<CGImage> inMargin(CGImageRef part) {
  auto bitmap = makeRgba(kWidth, kHeight);
  CGContextDrawImage(bitmap.get(), CGRectMake(kLeft, kHeight - kTop - kSide, kSide, kSide), part);
  return Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
}

struct Cast {
  CGSize offset;
  double blur;
};

TEST(ShadowMargin, AnImagesTransparentMarginCastsNothing) {
  const auto part = visiblePart();
  const auto whole = inMargin(part.get());
  const Cast casts[] = {
      {{3, -3}, 0.6},     // direct convolution
      {{0, -3}, 3},       // the effects' default, recursion
      {{2.5, -1.25}, 7},  // fractional offset, read between plane pixels
      {{-4, 6}, 22},      // wide: averaged plane
      {{1e-17, -2}, 5},   // an offset that rounds to whole pixels in float
      {{-30, 20}, 1.5},   // the shadow far from its shape
  };
  for (const Cast& cast : casts) {
    SCOPED_TRACE(testing::Message() << cast.offset.width << ", " << cast.offset.height << " blur " << cast.blur);
    const auto draw = [&](CGImageRef image, CGRect rect) {
      auto target = makeRgba(kWidth, kHeight);
      CGContextSetRGBFillColor(target.get(), 0.2, 0.4, 0.6, 1);
      CGContextFillRect(target.get(), CGRectMake(0, 0, kWidth, kHeight / 2));
      CGContextSetShadowWithColor(target.get(), cast.offset, cast.blur, CGColorGetConstantColor(kCGColorBlack));
      CGContextDrawImage(target.get(), rect, image);
      return bytesOf(target.get());
    };
    EXPECT_EQ(draw(whole.get(), CGRectMake(0, 0, kWidth, kHeight)),
              draw(part.get(), CGRectMake(kLeft, kHeight - kTop - kSide, kSide, kSide)));
  }
}

TEST(ShadowMargin, TheShadowStillReachesBeyondTheVisiblePart) {
  const auto whole = inMargin(visiblePart().get());
  for (const double blur : {1.2, 3.0, 7.0}) {
    SCOPED_TRACE(testing::Message() << "blur " << blur);
    auto target = makeRgba(kWidth, kHeight);
    CGContextSetShadowWithColor(target.get(), CGSizeMake(0, 0), blur, CGColorGetConstantColor(kCGColorBlack));
    CGContextDrawImage(target.get(), CGRectMake(0, 0, kWidth, kHeight), whole.get());
    // Two standard deviations above the part's top edge, and as far left of its left edge.
    const auto away = static_cast<std::size_t>(blur);
    EXPECT_GT(graphics_test::pixelAt(target.get(), kLeft + kSide / 2, kTop - away)[3], 0);
    EXPECT_GT(graphics_test::pixelAt(target.get(), kLeft - away, kTop + kSide / 2)[3], 0);
  }
}

}  // namespace
