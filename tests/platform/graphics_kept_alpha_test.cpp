// An RGBA image that keeps its alpha as a plane of its own: every draw that
// reads only the alpha (its shadow, drawing it into an alpha-only bitmap,
// clipping to it) gives the bytes it gives without the plane, however the
// image is placed; a plane made for only some rows is not used.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "graphics_test_support.h"

namespace {

using graphics_test::makeAlpha;
using graphics_test::makeRgba;
using tamsel::Ref;

constexpr std::size_t kWidth = 41, kHeight = 29;

std::vector<std::uint8_t> bytesOf(CGContextRef context) {
  const auto* data = static_cast<const std::uint8_t*>(CGBitmapContextGetData(context));
  return {data, data + CGBitmapContextGetBytesPerRow(context) * CGBitmapContextGetHeight(context)};
}

// Premultiplied content whose alpha changes from pixel to pixel, with
// transparent columns at the left.
Ref<CGImage> makeContent(std::uint8_t seed) {
  auto bitmap = makeRgba(kWidth, kHeight);
  auto* pixels = static_cast<std::uint8_t*>(CGBitmapContextGetData(bitmap.get()));
  const std::size_t stride = CGBitmapContextGetBytesPerRow(bitmap.get());
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 4; x < kWidth; ++x) {
      const auto alpha = static_cast<std::uint8_t>((x * 37 + y * 11 + seed) % 256);
      std::uint8_t* pixel = pixels + y * stride + 4 * x;
      pixel[0] = static_cast<std::uint8_t>(alpha / 3);
      pixel[1] = static_cast<std::uint8_t>(alpha / 2);
      pixel[3] = alpha;
    }
  }
  return Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
}

struct Case {
  const char* name;
  bool alphaTarget;  // drawn into an alpha-only bitmap
  std::function<void(CGContextRef, CGImageRef)> draw;
};

const CGRect kPlaced = CGRectMake(3, 2, kWidth, kHeight);

const Case kCases[] = {
    {"shadow, in place", false,
     [](CGContextRef c, CGImageRef image) {
       CGContextSetShadowWithColor(c, CGSizeMake(2, -3), 4, CGColorGetConstantColor(kCGColorBlack));
       CGContextDrawImage(c, kPlaced, image);
     }},
    {"shadow, scaled and turned", false,
     [](CGContextRef c, CGImageRef image) {
       CGContextRotateCTM(c, 0.3);
       CGContextScaleCTM(c, 1.3, 0.8);
       CGContextSetShadowWithColor(c, CGSizeMake(1.5, -2.25), 3, CGColorGetConstantColor(kCGColorBlack));
       CGContextDrawImage(c, kPlaced, image);
     }},
    {"into an alpha bitmap, in place", true,
     [](CGContextRef c, CGImageRef image) { CGContextDrawImage(c, kPlaced, image); }},
    {"into an alpha bitmap, scaled", true,
     [](CGContextRef c, CGImageRef image) { CGContextDrawImage(c, CGRectMake(1.5, 0, 30, 37), image); }},
    {"into an alpha bitmap, flipped", true,
     [](CGContextRef c, CGImageRef image) {
       CGContextTranslateCTM(c, 0, 40);
       CGContextScaleCTM(c, 1, -1);
       CGContextDrawImage(c, kPlaced, image);
     }},
    {"a fill clipped to it, in place", false,
     [](CGContextRef c, CGImageRef image) {
       CGContextClipToMask(c, kPlaced, image);
       CGContextSetRGBFillColor(c, 0.2, 0.6, 1, 1);
       CGContextFillRect(c, CGRectMake(0, 0, 60, 40));
     }},
    {"a fill clipped to it, scaled", false,
     [](CGContextRef c, CGImageRef image) {
       CGContextClipToMask(c, CGRectMake(0.5, 1, 50, 33), image);
       CGContextSetRGBFillColor(c, 0.2, 0.6, 1, 1);
       CGContextFillRect(c, CGRectMake(0, 0, 60, 40));
     }},
};

std::vector<std::uint8_t> drawn(const Case& test, CGImageRef image) {
  const auto target = test.alphaTarget ? makeAlpha(60, 40) : makeRgba(60, 40);
  if (test.alphaTarget) std::memset(CGBitmapContextGetData(target.get()), 0x30, 60 * 40);
  test.draw(target.get(), image);
  return bytesOf(target.get());
}

TEST(KeptAlpha, DrawsGiveTheBytesTheyGiveWithoutIt) {
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    const auto plain = makeContent(0);
    const auto kept = makeContent(0);
    // In two runs, as the base filter's bands make them.
    TamselImageMakeAlphaRows(kept.get(), kHeight / 2, kHeight);
    TamselImageMakeAlphaRows(kept.get(), 0, kHeight / 2);
    EXPECT_EQ(drawn(test, kept.get()), drawn(test, plain.get()));
  }
}

TEST(KeptAlpha, APlaneOfSomeRowsOnlyIsNotRead) {
  // The rows left out would read as alpha 0 (fresh memory) or as what an
  // earlier image's plane left in recycled memory.
  const auto earlier = makeContent(90);
  TamselImageMakeAlphaRows(earlier.get(), 0, kHeight);
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    const auto plain = makeContent(0);
    const auto partial = makeContent(0);
    TamselImageMakeAlphaRows(partial.get(), 0, kHeight - 1);
    EXPECT_EQ(drawn(test, partial.get()), drawn(test, plain.get()));
  }
}

}  // namespace
