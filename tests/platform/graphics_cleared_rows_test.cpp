// Drawing onto a bitmap that was cleared whole: the rows are zeroed only when
// drawn into, and an image drawn there gives the bytes it gives on a fresh
// bitmap, with nothing of the earlier content left around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics_test_support.h"

namespace {

using graphics_test::makeRgba;
using tamsel::Ref;

constexpr std::size_t kWidth = 37, kHeight = 23;

std::vector<std::uint8_t> bytesOf(CGContextRef context) {
  const auto* data = static_cast<const std::uint8_t*>(CGBitmapContextGetData(context));
  return {data, data + CGBitmapContextGetBytesPerRow(context) * CGBitmapContextGetHeight(context)};
}

// An image of premultiplied pixels of every kind: transparent, opaque,
// translucent, and colour stored above its alpha (zero alpha included).
Ref<CGImage> makeImage(std::size_t width, std::size_t height) {
  auto bitmap = makeRgba(width, height);
  auto* pixels = static_cast<std::uint8_t*>(CGBitmapContextGetData(bitmap.get()));
  for (std::size_t i = 0; i < width * height; ++i) {
    const std::uint8_t kinds[][4] = {
        {0, 0, 0, 0}, {10, 200, 30, 255}, {40, 20, 60, 128}, {90, 5, 7, 0}, {250, 1, 2, 3}};
    std::memcpy(pixels + 4 * i, kinds[(i * 7 + i / width) % 5], 4);
  }
  return Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
}

struct Placement {
  CGRect rect;
  double alpha;
};

TEST(ClearedRows, ImageOverAWholeClearGivesTheBytesOfAFreshBitmap) {
  const auto image = makeImage(20, 15);
  const Placement placements[] = {
      {CGRectMake(5, 3, 20, 15), 1},           // inside, rows partly covered
      {CGRectMake(-4, 12, 20, 15), 1},         // cut by the left and top edges
      {CGRectMake(0, 0, kWidth, kHeight), 1},  // scaled over every pixel
      {CGRectMake(5, 3, 20, 15), 0.5},         // translucent: composited
      {CGRectMake(5.5, 3.25, 20, 15), 1},      // between pixels: sampled
  };
  for (const Placement& placement : placements) {
    SCOPED_TRACE(testing::Message() << placement.rect.origin.x << ", " << placement.rect.origin.y << " alpha "
                                    << placement.alpha);
    auto fresh = makeRgba(kWidth, kHeight);
    CGContextSetAlpha(fresh.get(), placement.alpha);
    CGContextDrawImage(fresh.get(), placement.rect, image.get());

    auto cleared = makeRgba(kWidth, kHeight);
    std::memset(CGBitmapContextGetData(cleared.get()), 0xA7, bytesOf(cleared.get()).size());
    CGContextClearRect(cleared.get(), CGRectMake(0, 0, kWidth, kHeight));
    CGContextSetAlpha(cleared.get(), placement.alpha);
    CGContextDrawImage(cleared.get(), placement.rect, image.get());
    EXPECT_EQ(bytesOf(cleared.get()), bytesOf(fresh.get()));
  }
}

}  // namespace
