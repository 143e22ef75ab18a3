// The bitmap context: pixel memory in one of three formats, the graphics
// state with its saved copies, and the current path.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/OpaqueTypes.h"
#include "graphics/geometry/PathElements.h"
#include "graphics/images/Clip.h"

namespace tamsel::graphics {

enum class PixelFormat {
  Rgba,   // 4 bytes: red, green, blue, alpha, colour premultiplied
  Gray,   // 1 byte: gray level, opaque
  Alpha,  // 1 byte: alpha only
};

inline std::size_t bytesPerPixel(PixelFormat format) noexcept { return format == PixelFormat::Rgba ? 4 : 1; }

struct Shadow {
  CGSize offset{0, 0};  // device pixels, y upwards
  double blur = 0;      // the Gaussian's standard deviation is blur / 2
  Rgba8 color{0, 0, 0, 0};

  // Whether drawing casts anything.
  bool casts() const noexcept {
    return color[3] != 0 && std::isfinite(offset.width) && std::isfinite(offset.height) && std::isfinite(blur);
  }
};

// Everything that save and restore bring back. The clip's mask is shared
// between copies, so a save costs a few dozen bytes.
struct GraphicsState {
  explicit GraphicsState(const PixelBox& bitmap) : clip(bitmap) {}

  CGAffineTransform ctm{1, 0, 0, 1, 0, 0};  // user space to device space
  Clip clip;                                // raster space
  double alpha = 1;                         // global alpha, 0..1
  Shadow shadow;
  ColorComponents fill{0, 0, 0, 1};  // straight colour; black at first
  CGInterpolationQuality interpolation = kCGInterpolationDefault;
  bool antialias = true;
};

}  // namespace tamsel::graphics

struct CGContext final : tamsel::Object {
  CGContext(tamsel::graphics::PixelFormat format, std::size_t width, std::size_t height, std::size_t bytesPerRow,
            tamsel::graphics::ByteBlock pixels, tamsel::Ref<CGColorSpace> space, CGBitmapInfo bitmapInfo);

  const tamsel::graphics::PixelFormat format;
  const std::size_t width;
  const std::size_t height;
  const std::size_t bytesPerRow;
  tamsel::graphics::ByteBlock pixels;  // null once handed to an image
  const tamsel::Ref<CGColorSpace> space;
  const CGBitmapInfo bitmapInfo;

  tamsel::graphics::GraphicsState state;
  std::vector<tamsel::graphics::GraphicsState> saved;
  tamsel::graphics::PathData path;  // device space

  tamsel::graphics::PixelBox bounds() const noexcept {
    return {0, 0, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
  }
  // Device space (y up) to raster space (y down).
  CGAffineTransform deviceToRaster() const noexcept { return {1, 0, 0, -1, 0, static_cast<double>(height)}; }
  // User space to raster space under the current transformation.
  CGAffineTransform userToRaster() const noexcept { return CGAffineTransformConcat(state.ctm, deviceToRaster()); }
  // Row y's memory, for drawing; a row cleared in name only is zeroed first.
  std::uint8_t* row(std::int64_t y) const noexcept {
    std::uint8_t* memory = pixels.get() + static_cast<std::size_t>(y) * bytesPerRow;
    if (pendingClears_.load(std::memory_order_relaxed) != 0 && pendingClear_[static_cast<std::size_t>(y)]) {
      std::memset(memory, 0, width * tamsel::graphics::bytesPerPixel(format));
      pendingClear_[static_cast<std::size_t>(y)] = 0;
      pendingClears_.fetch_sub(1, std::memory_order_relaxed);
    }
    return memory;
  }
  // Whether row y is cleared in name only (see clearRowLater).
  bool rowClearPending(std::int64_t y) const noexcept {
    return pendingClears_.load(std::memory_order_relaxed) != 0 && pendingClear_[static_cast<std::size_t>(y)];
  }
  // Row y's memory for a caller that writes pixels [begin, end) of it whole:
  // a row cleared in name only gets only the rest zeroed.
  std::uint8_t* rowOverwritten(std::int64_t y, std::int64_t begin, std::int64_t end) const noexcept {
    std::uint8_t* memory = pixels.get() + static_cast<std::size_t>(y) * bytesPerRow;
    if (rowClearPending(y)) {
      const std::size_t pixelBytes = tamsel::graphics::bytesPerPixel(format);
      std::memset(memory, 0, static_cast<std::size_t>(begin) * pixelBytes);
      std::memset(memory + static_cast<std::size_t>(end) * pixelBytes, 0,
                  (width - static_cast<std::size_t>(end)) * pixelBytes);
      pendingClear_[static_cast<std::size_t>(y)] = 0;
      pendingClears_.fetch_sub(1, std::memory_order_relaxed);
    }
    return memory;
  }
  // Whether `pixels`, what a draw would copy onto row y from column `begin`
  // on, lie in the kept snapshot at that very place while the row is
  // cleared in name only: its memory then still holds them.
  bool rowHolds(std::int64_t y, std::int64_t begin, const std::uint8_t* pixels) const noexcept {
    return keptSnapshot_ && rowClearPending(y) &&
           pixels == keptSnapshot_->bytes() + static_cast<std::size_t>(y) * bytesPerRow +
                         static_cast<std::size_t>(begin) * tamsel::graphics::bytesPerPixel(format);
  }
  // An image of the bytes that the rows cleared in name only still hold (see
  // TamselBitmapContextKeepSnapshot); null forgets it.
  void keepSnapshot(tamsel::Ref<CGImage> snapshot) noexcept { keptSnapshot_ = std::move(snapshot); }
  // Clears row y's pixels in name only: its memory is zeroed when it is next
  // drawn into or the pixel memory is handed out, so a clear of the whole
  // bitmap followed by a draw over it writes each row once, while it is in
  // cache, rather than twice.
  void clearRowLater(std::int64_t y);
  // The pixel memory with every pending clear carried out, for whoever reads
  // or writes it outside the drawing calls.
  std::uint8_t* memory() const noexcept;

private:
  // One entry per row once a row is cleared in name only; a byte each, and
  // the count atomic, so that threads drawing different rows may carry out
  // their clears at once.
  mutable std::vector<std::uint8_t> pendingClear_;
  mutable std::atomic<std::size_t> pendingClears_ = 0;
  // Forgotten by a new clear, whose rows may hold other bytes, and once the
  // memory is handed out.
  mutable tamsel::Ref<CGImage> keptSnapshot_;
};
