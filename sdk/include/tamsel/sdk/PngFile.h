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

#include "tamsel/sdk/ImageFiles.h"

namespace tamsel::sdk {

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
  // `file` at its start.
  explicit PngSource(InputFile file);
  ~PngSource() override;
  PngSource(const PngSource&) = delete;
  PngSource& operator=(const PngSource&) = delete;

  std::uint32_t width() const override;
  std::uint32_t height() const override;
  std::string name() const override { return name_; }
  void writeInto(std::uint8_t* pixels, std::size_t rowBytes) override;

private:
  struct Reader;
  std::string name_;
  std::unique_ptr<Reader> reader_;
};

// The whole of a PNG file, as PngSource reads it.
RgbaImage readPng(const std::filesystem::path& path);

// Writes `image` to `stream`; `path` names it in the error. Throws
// Failure(InputOutput) when it cannot be written.
void writePng(std::FILE* stream, const RgbaRows& image, const std::filesystem::path& path);

}  // namespace tamsel::sdk
