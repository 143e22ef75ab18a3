// PNG files in and out of 8-bit premultiplied RGBA.
//
// In: any colour type and bit depth, decoded a row at a time straight into
// the memory that the caller hands over. Palettes, gray and missing alpha
// are expanded to RGBA, 16-bit samples become round(v / 257), then colour is
// premultiplied: p = round(c · a / 255). Colour management chunks (gAMA,
// iCCP, sRGB) are not applied; samples are taken as they are stored.
// Out: 8-bit RGBA, straight: c = min(255, round(p · 255 / a)), and a pixel of
// alpha 0 becomes (0, 0, 0, 0).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Failure.h"

namespace tamsel::host {

// Premultiplied RGBA, red, green, blue, alpha; rows of width × 4 bytes,
// the top row first.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  std::size_t rowBytes() const { return std::size_t{width} * 4; }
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

// An RgbaImage as a source.
class ImagePixels final : public PixelSource {
public:
  ImagePixels(const RgbaImage& image, std::string name) : image_(image), name_(std::move(name)) {}
  std::uint32_t width() const override { return image_.width; }
  std::uint32_t height() const override { return image_.height; }
  std::string name() const override { return name_; }
  void writeInto(std::uint8_t* pixels, std::size_t rowBytes) override;

private:
  const RgbaImage& image_;
  std::string name_;
};

// A PNG file, opened and its header read and checked: a size that the file's
// compressed data cannot hold (deflate expands at most 1032 : 1), or whose
// pixels would pass the pixel memory limit, is refused before any pixel
// memory is asked for. The rows are decoded, one at a time, by writeInto.
// Every failure throws Failure(InputOutput) naming the file: missing,
// unreadable, not a PNG, and for the rows, what went wrong at which row.
// A file that ends after its last row, without the closing IEND chunk, is
// read in full.
class PngSource final : public PixelSource {
public:
  explicit PngSource(const std::filesystem::path& path);
  ~PngSource() override;
  PngSource(const PngSource&) = delete;
  PngSource& operator=(const PngSource&) = delete;

  std::uint32_t width() const override;
  std::uint32_t height() const override;
  std::string name() const override { return path_.string(); }
  void writeInto(std::uint8_t* pixels, std::size_t rowBytes) override;

private:
  struct Reader;
  std::filesystem::path path_;
  std::unique_ptr<Reader> reader_;
};

// The whole of a PNG file, as PngSource reads it.
RgbaImage readPng(const std::filesystem::path& path);

// The failure for memory that the system could not give to hold `bytes`
// of `name`'s pixels.
Failure notEnoughMemory(const std::string& name, std::uint64_t bytes);

// Writes `image` to `stream`; `path` names it in the error. Throws
// Failure(InputOutput) when it cannot be written.
void writePng(std::FILE* stream, const RgbaImage& image, const std::filesystem::path& path);

}  // namespace tamsel::host
