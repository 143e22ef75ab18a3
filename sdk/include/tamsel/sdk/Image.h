// The SDK's pixels: 8-bit premultiplied RGBA, and the conversions to and
// from the straight RGBA that image files hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tamsel/sdk/Status.h"

namespace tamsel::sdk {

// Premultiplied RGBA, red, green, blue, alpha; rows of width × 4 bytes,
// the top row first.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  std::size_t rowBytes() const { return std::size_t{width} * 4; }
};

// Premultiplied RGBA rows held elsewhere, the top row first: each row's
// width × 4 bytes of pixels, `stride` bytes apart. Valid while what holds
// them lives unchanged.
struct RgbaRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  const std::uint8_t* pixels = nullptr;

  RgbaRows() = default;
  RgbaRows(std::uint32_t width, std::uint32_t height, std::size_t stride, const std::uint8_t* pixels)
      : width(width), height(height), stride(stride), pixels(pixels) {}
  // An image's rows, wherever rows are taken.
  RgbaRows(const RgbaImage& image)  // NOLINT(google-explicit-constructor)
      : width(image.width), height(image.height), stride(image.rowBytes()), pixels(image.pixels.data()) {}

  std::size_t rowBytes() const { return std::size_t{width} * 4; }
  const std::uint8_t* row(std::uint32_t y) const { return pixels + stride * y; }
};

// "round" is half away from zero, in integers.
constexpr std::uint8_t eightBitFromSixteen(std::uint32_t value) {
  // value / 257 is never exactly half way, 257 being odd.
  return static_cast<std::uint8_t>((value + 128) / 257);
}
constexpr std::uint8_t premultiply(std::uint32_t component, std::uint32_t alpha) {
  return static_cast<std::uint8_t>((2 * component * alpha + 255) / 510);
}
constexpr std::uint8_t unpremultiply(std::uint32_t component, std::uint32_t alpha) {
  if (alpha == 0) return 0;
  const std::uint32_t straight = (2 * component * 255 + alpha) / (2 * alpha);
  return static_cast<std::uint8_t>(straight > 255 ? 255 : straight);
}

// Pixels that a rendering starts from, written into memory that the
// rendering makes for them.
class PixelSource {
public:
  virtual ~PixelSource() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // What the pixels are, for messages: a file name.
  virtual std::string name() const = 0;
  // Writes the premultiplied RGBA rows, the top row first, `rowBytes` apart
  // from `pixels`; the bytes past each row's pixels are left as they are.
  virtual void writeInto(std::uint8_t* pixels, std::size_t rowBytes) = 0;
};

// Rows held in memory (an RgbaImage's, say) as a source.
class ImagePixels final : public PixelSource {
public:
  ImagePixels(const RgbaRows& image, std::string name) : image_(image), name_(std::move(name)) {}
  std::uint32_t width() const override { return image_.width; }
  std::uint32_t height() const override { return image_.height; }
  std::string name() const override { return name_; }
  void writeInto(std::uint8_t* pixels, std::size_t rowBytes) override;

private:
  RgbaRows image_;
  std::string name_;
};

// The failure for memory that the system could not give to hold `bytes`
// of `name`'s pixels.
Failure notEnoughMemory(const std::string& name, std::uint64_t bytes);

}  // namespace tamsel::sdk
