// The drawing service's objects behind the opaque C handles: byte buffers,
// data providers, colour spaces, colours, gradients and images. Every one is
// a platform object (counted, reference counted) and immutable once made,
// so they may be shared between threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform_internal/BlockCache.h"
#include "tamsel/CoreGraphics.h"

namespace tamsel::graphics {

// One channel (or one interleaved channel of several) of 8-bit pixels:
// sample (x, y) is at data[y·rowBytes + x·pixelBytes].
struct PlaneView {
  const std::uint8_t* data = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t rowBytes = 0;
  std::size_t pixelBytes = 1;
};

// Premultiplied 8-bit RGBA colour.
using Rgba8 = std::array<std::uint8_t, 4>;

// Straight colour with components and alpha in 0..1 as given (clamped when
// converted to pixels).
struct ColorComponents {
  double red = 0, green = 0, blue = 0, alpha = 0;
};

// Premultiplied RGBA of straight components: each clamped to 0..1 and
// rounded to 8 bits, then premultiplied with the exact rounding.
Rgba8 premultipliedPixel(const ColorComponents& color);

}  // namespace tamsel::graphics

struct CFData final : tamsel::Object {
  CFData(tamsel::graphics::ByteBlock bytes, std::size_t length) : bytes(std::move(bytes)), length(length) {}
  const tamsel::graphics::ByteBlock bytes;
  const std::size_t length;
};

struct CGDataProvider final : tamsel::Object {
  explicit CGDataProvider(tamsel::Ref<CFData> data) : data(std::move(data)) {}
  const tamsel::Ref<CFData> data;
};

struct CGColorSpace final : tamsel::Object {
  explicit CGColorSpace(CGColorSpaceModel model) : model(model) {}
  const CGColorSpaceModel model;
};

struct CGColor final : tamsel::Object {
  CGColor(tamsel::Ref<CGColorSpace> space, std::vector<CGFloat> components)
      : space(std::move(space)), components(std::move(components)) {}
  const tamsel::Ref<CGColorSpace> space;
  const std::vector<CGFloat> components;  // the space's components, then alpha
};

namespace tamsel::graphics {

// The colour as straight RGB plus alpha (gray spread over red, green, blue).
ColorComponents colorComponents(const CGColor& color);
// The shared generic spaces that the constant colours and the generic colour
// makers refer to.
CGColorSpace* genericRGBSpace();
CGColorSpace* genericGraySpace();

}  // namespace tamsel::graphics

struct CGGradient final : tamsel::Object {
  struct Stop {
    double location;  // 0..1
    tamsel::graphics::ColorComponents color;
  };
  explicit CGGradient(std::vector<Stop> stops) : stops(std::move(stops)) {}
  const std::vector<Stop> stops;  // sorted by location, at least one
};

namespace tamsel::graphics {

// The pixel layouts an image can have.
enum class ImageLayout {
  RgbaPremultiplied,  // 4 bytes: red, green, blue, alpha, colour premultiplied
  RgbaStraight,       // 4 bytes: red, green, blue, alpha, colour not premultiplied
  Gray,               // 1 byte: gray level, opaque
  AlphaOnly,          // 1 byte: alpha, no colour
  Mask,               // 1 byte: a sample acting as inverse alpha through the decode array
};

}  // namespace tamsel::graphics

struct CGImage final : tamsel::Object {
  CGImage(tamsel::graphics::ImageLayout layout, std::size_t width, std::size_t height, std::size_t bytesPerRow,
          tamsel::Ref<CGColorSpace> space, CGBitmapInfo bitmapInfo, tamsel::Ref<CGDataProvider> provider,
          std::array<double, 2> decode, bool shouldInterpolate);

  const tamsel::graphics::ImageLayout layout;
  const std::size_t width;
  const std::size_t height;
  const std::size_t bytesPerRow;
  const tamsel::Ref<CGColorSpace> space;
  const CGBitmapInfo bitmapInfo;
  const tamsel::Ref<CGDataProvider> provider;
  const std::array<double, 2> decode;  // masks: what samples 0 and 255 stand for
  const bool shouldInterpolate;

  std::size_t bytesPerPixel() const noexcept;
  const std::uint8_t* bytes() const noexcept { return provider->data->bytes.get(); }

  // The image as premultiplied RGBA (RGBA layouts only). Straight colour is
  // premultiplied into a copy made on first use and kept; raises the bitmap
  // makers' exception when the copy cannot be held.
  tamsel::graphics::PlaneView premultipliedRgba() const;
  // One 8-bit value per pixel saying how much of a pixel the image admits
  // when it clips: the alpha of RGBA and alpha-only images, the level of a
  // gray image, 1 − decoded sample of a mask (made on first use and kept;
  // raises as premultipliedRgba does).
  tamsel::graphics::PlaneView coverage() const;
  // Whether every pixel is opaque (scanned on first use and kept).
  bool isOpaque() const;
  // The alpha of an RGBA image as a plane of its own, kept once every row is
  // made (TamselImageMakeAlphaRows), so that draws which need only the alpha
  // read one byte a pixel; null until then, and for other layouts.
  const std::uint8_t* keptAlpha() const noexcept;
  // Makes rows [y0, y1) of the kept alpha that are not made yet (RGBA only).
  // Disjoint runs may be made at once, before the image is drawn.
  void makeAlphaRows(std::size_t y0, std::size_t y1) const;

private:
  // The derived planes are charged to the thread that first needs them.
  mutable std::once_flag premultipliedOnce_;
  mutable tamsel::graphics::ByteBlock premultiplied_;
  mutable std::once_flag coverageOnce_;
  mutable tamsel::graphics::ByteBlock maskCoverage_;
  mutable std::once_flag opaqueOnce_;
  mutable bool opaque_ = false;
  mutable std::once_flag alphaMemoryOnce_;
  mutable tamsel::graphics::ByteBlock alpha_;
  mutable std::vector<std::uint8_t> alphaRowMade_;  // per row
  mutable std::atomic<std::size_t> alphaRowsMade_ = 0;
};
