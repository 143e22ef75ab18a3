// Image files in every format that the SDK reads and writes: PNG, JPEG and
// WebP, from a file or from bytes held in memory (such as standard input).
//
// In: the format is the content's, whatever the name says; the header is
// read and checked against the pixel memory limit before any pixel memory
// is asked for, and the pixels are decoded straight into the caller's rows
// and premultiplied there. A JPEG's EXIF orientation is applied as viewers
// show it. Out: straight 8-bit RGBA for PNG and WebP; JPEG, having no alpha,
// gets the image composited over a background colour.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/sdk/Image.h"

namespace tamsel::sdk {

enum class ImageFormat { Png, Jpeg, WebP };

// "png", "jpeg" (or "jpg"), "webp", in any case; nothing for another name.
std::optional<ImageFormat> imageFormatNamed(std::string_view name);
// The format that a file name's extension names (.png, .jpg, .jpeg, .webp).
std::optional<ImageFormat> imageFormatOfPath(const std::filesystem::path& path);
// "PNG", "JPEG", "WebP".
std::string_view imageFormatName(ImageFormat format);
// ".png", ".jpg", ".webp".
std::string_view imageFormatExtension(ImageFormat format);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// An input opened for reading, positioned at its start.
struct InputFile {
  FileHandle stream;
  std::uint64_t bytes = 0;                                  // its size
  std::string name;                                         // for messages
  std::shared_ptr<const std::vector<std::uint8_t>> memory;  // what `stream` reads, when it is held in memory
};

// Throws Failure(InputOutput) "cannot read 'NAME': <reason>".
InputFile openInputFile(const std::filesystem::path& path);
// All of `stream` (standard input, say) read into memory, then opened.
InputFile readInputStream(std::FILE* stream, std::string name);

// The image that `file` holds, read by its content. `named` is the format
// that its name suggests: when the content is no known format, the failure
// says that it is not a file of that format (PNG when none). Throws
// Failure(InputOutput) naming the file.
std::unique_ptr<PixelSource> openImage(InputFile file, std::optional<ImageFormat> named);
// The file at `path`, by its content.
std::unique_ptr<PixelSource> openImage(const std::filesystem::path& path);

// Checks a decoded size against the drawing service's limits and the pixel
// memory limit; throws Failure(InputOutput) "cannot read 'NAME': ...".
void checkImageSize(const std::string& name, std::uint64_t width, std::uint64_t height);

// PNG's trade-off of time against size: fast writes the largest files,
// small the smallest (on the inputs of bench/README.md no larger than
// libpng's own choice of filters at zlib's default level), default in
// between. Every setting writes the same pixels.
enum class PngCompression { Fast, Default, Small };
std::optional<PngCompression> pngCompressionNamed(std::string_view name);

struct EncodeOptions {
  ImageFormat format = ImageFormat::Png;
  // JPEG: 0 to 100, 90 when not given. WebP: lossy at this quality when
  // given, else lossless (every pixel exact, colour under alpha 0 included).
  std::optional<int> quality;
  // Under a JPEG's pixels, red, green, blue from 0 to 1.
  std::array<double, 3> background{1, 1, 1};
  PngCompression compression = PngCompression::Default;
};

// Writes `image` (an RgbaImage, or rows where a rendering left them) to
// `stream` and flushes it; `name` names it in the error. Throws
// Failure(InputOutput) "cannot write 'NAME': <reason>".
void writeImage(std::FILE* stream, const RgbaRows& image, const EncodeOptions& options, const std::string& name);

}  // namespace tamsel::sdk
