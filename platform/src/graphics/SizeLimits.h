// The size limits of bitmaps and images, checked without overflow.
#pragma once

#include <cstddef>

#include "tamsel/CoreGraphics.h"

namespace tamsel::graphics {

// Whether a width × height bitmap of rows bytesPerRow apart, pixels
// bytesPerPixel wide, is non-empty, within kTamselMaxBitmapSide per side and
// kTamselMaxBitmapBytes in all, and has rows long enough for its pixels.
constexpr bool withinLimits(std::size_t width, std::size_t height, std::size_t bytesPerRow,
                            std::size_t bytesPerPixel) noexcept {
  if (width == 0 || height == 0 || width > kTamselMaxBitmapSide || height > kTamselMaxBitmapSide) return false;
  // Both sides are at most 2^18 and bytesPerRow at most 2^32 past this point,
  // so no product below can overflow 64 bits.
  if (bytesPerRow > kTamselMaxBitmapBytes || bytesPerPixel > 16) return false;
  if (bytesPerRow < width * bytesPerPixel) return false;
  return static_cast<std::uint64_t>(bytesPerRow) * height <= kTamselMaxBitmapBytes;
}

}  // namespace tamsel::graphics
