// A bitmap cleared whole that keeps a snapshot of what it held: whatever is
// drawn afterwards gives the bytes it gives without the snapshot kept, the
// snapshot drawn back in place included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "graphics_test_support.h"

namespace {

using graphics_test::makeRgba;
using tamsel::Ref;

constexpr std::size_t kWidth = 37, kHeight = 23;
const CGRect kFrame = CGRectMake(0, 0, kWidth, kHeight);

std::vector<std::uint8_t> bytesOf(CGContextRef context) {
  const auto* data = static_cast<const std::uint8_t*>(CGBitmapContextGetData(context));
  return {data, data + CGBitmapContextGetBytesPerRow(context) * CGBitmapContextGetHeight(context)};
}

// Premultiplied pixels of every kind, transparent rows at the top and bottom.
Ref<CGContext> makeContent(std::uint8_t seed) {
  auto bitmap = makeRgba(kWidth, kHeight);
  auto* pixels = static_cast<std::uint8_t*>(CGBitmapContextGetData(bitmap.get()));
  const std::size_t stride = CGBitmapContextGetBytesPerRow(bitmap.get());
  for (std::size_t y = 3; y + 3 < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      const std::uint8_t kinds[][4] = {{0, 0, 0, 0}, {10, 200, 30, 255}, {40, 20, 60, 128}, {250, 1, 2, 3}};
      std::memcpy(pixels + y * stride + 4 * x, kinds[(x * 7 + y + seed) % 4], 4);
    }
  }
  return bitmap;
}

struct Case {
  const char* name;
  // What happens between the clear and the snapshot's draw.
  std::function<void(CGContextRef)> between;
  CGRect placement;
  double alpha;
};

TEST(KeptSnapshot, DrawsGiveTheBytesTheyGiveWithoutIt) {
  const auto other = Ref<CGImage>::adopt(CGBitmapContextCreateImage(makeContent(1).get()));
  const auto nothing = [](CGContextRef) {};
  const Case cases[] = {
      {"drawn back in place", nothing, kFrame, 1},
      {"drawn back translucent", nothing, kFrame, 0.5},
      {"drawn back a pixel off", nothing, CGRectOffset(kFrame, 1, 0), 1},
      {"drawn back scaled", nothing, CGRectInset(kFrame, 2, 2), 1},
      {"another image of the same size", [&](CGContextRef c) { CGContextDrawImage(c, kFrame, other.get()); }, kFrame,
       1},
      {"drawn over, then cleared again",
       [](CGContextRef c) {
         CGContextSetRGBFillColor(c, 1, 0, 0, 1);
         CGContextFillRect(c, CGRectMake(0, 5, kWidth, 9));
         CGContextClearRect(c, kFrame);
       },
       kFrame, 1},
      {"a shadow cast onto some rows first",
       [](CGContextRef c) {
         CGContextSetShadowWithColor(c, CGSizeMake(2, -3), 2, CGColorGetConstantColor(kCGColorBlack));
       },
       kFrame, 1},
      {"memory handed out and written",
       [](CGContextRef c) { std::memset(CGBitmapContextGetData(c), 0x55, CGBitmapContextGetBytesPerRow(c) * kHeight); },
       kFrame, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::uint8_t> results[2];
    for (const bool keep : {false, true}) {
      const auto host = makeContent(0);
      const auto snapshot = Ref<CGImage>::adopt(CGBitmapContextCreateImage(host.get()));
      CGContextClearRect(host.get(), kFrame);
      if (keep) TamselBitmapContextKeepSnapshot(host.get(), snapshot.get());
      CGContextSaveGState(host.get());
      test.between(host.get());
      CGContextSetAlpha(host.get(), test.alpha);
      CGContextDrawImage(host.get(), test.placement, snapshot.get());
      CGContextRestoreGState(host.get());
      results[keep] = bytesOf(host.get());
    }
    EXPECT_EQ(results[true], results[false]);
  }
}

TEST(KeptSnapshot, DrawnBackInPlaceItGivesTheContentBack) {
  const auto host = makeContent(2);
  const std::vector<std::uint8_t> before = bytesOf(host.get());
  const auto snapshot = Ref<CGImage>::adopt(CGBitmapContextCreateImage(host.get()));
  CGContextClearRect(host.get(), kFrame);
  TamselBitmapContextKeepSnapshot(host.get(), snapshot.get());
  CGContextDrawImage(host.get(), kFrame, snapshot.get());
  EXPECT_EQ(bytesOf(host.get()), before);
}

}  // namespace
