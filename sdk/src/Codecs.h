// The codecs behind ImageFiles.h, one source file each.
#pragma once

#include <memory>

#include "Deflate.h"
#include "tamsel/sdk/ImageFiles.h"

namespace tamsel::sdk {

std::unique_ptr<PixelSource> openJpeg(InputFile file);
std::unique_ptr<PixelSource> openWebp(InputFile file);

// Each writes the whole image to `stream`, without the final flush;
// Failure(InputOutput) "cannot write 'NAME': <reason>".
void encodePng(std::FILE* stream, const RgbaRows& image, PngCompression compression, const std::string& name);
void encodeJpeg(std::FILE* stream, const RgbaRows& image, const EncodeOptions& options, const std::string& name);
void encodeWebp(std::FILE* stream, const RgbaRows& image, const EncodeOptions& options, const std::string& name);

// How PNG rows are filtered: all with Up or Paeth, or each with the filter
// whose bytes have the smallest sum taken as signed.
enum class PngRowFilter { Up, Paeth, Adaptive };
struct PngEncoding {
  PngRowFilter filter;
  int level;     // zlib's, 1 to 9; 0 for our own deflate at `effort`
  int strategy;  // zlib's
  deflate::Effort effort{};
};
PngEncoding pngEncodingOf(PngCompression compression);
void encodePng(std::FILE* stream, const RgbaRows& image, const PngEncoding& encoding, const std::string& name);

// A PNG's image data in 8-bit samples, not interlaced, with no tRNS chunk:
// `channels` 1 (gray), 2 (gray, alpha), 3 (RGB) or 4 (RGBA).
struct PngLayout {
  std::uint32_t width;
  std::uint32_t height;
  int channels;
};
// Inflates the image data chunks of `stream` (a PNG file; read from its
// first chunk on) at once and writes their rows as premultiplied RGBA.
// False, with some rows written and the stream anywhere, where the data is
// not whole and sound (a CRC, the zlib stream, a filter type, the length):
// the caller then reads it with libpng, which says what is wrong where.
bool inflatePngRows(std::FILE* stream, const PngLayout& layout, std::uint8_t* pixels, std::size_t rowBytes);

inline Failure readFailure(const std::string& name, const std::string& reason) {
  return Failure(ExitStatus::InputOutput, "cannot read '" + name + "': " + reason);
}
inline Failure writeFailure(const std::string& name, const std::string& reason) {
  return Failure(ExitStatus::InputOutput, "cannot write '" + name + "': " + reason);
}

}  // namespace tamsel::sdk
