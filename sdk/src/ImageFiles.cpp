/*
 * Turns files and streams into pixel sources, and writes images out in a chosen format. An input
 * becomes an InputFile, whose first bytes, not its name, pick the decoder that takes it over by
 * move. The format its path suggests only words the failure when no signature matches. Writing
 * hands the rows to one encoder and then flushes the stream, which stays open for the caller.
 */
#include "tamsel/sdk/ImageFiles.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "Codecs.h"
#include "tamsel/CoreGraphics.h"
#include "tamsel/sdk/PngFile.h"
#include "tamsel/sdk/Suggest.h"

namespace tamsel::sdk {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::optional<ImageFormat> formatOfContent(std::FILE* stream, const std::string& name) {
  unsigned char head[12] = {};
  // A file shorter than 12 bytes is no error here: each test below first checks that enough bytes
  // were read.
  const std::size_t read = std::fread(head, 1, sizeof head, stream);
  if (std::ferror(stream)) throw readFailure(name, std::strerror(errno));
  // The decoder must start at byte 0. Rewinding also clears the stream's error flag, so ferror has
  // to be asked before it.
  std::rewind(stream);
  if (read >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::Png;
  if (read >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageFormat::Jpeg;
  // Bytes 4 to 7 hold the RIFF size, which differs from file to file, so they are skipped.
  if (read >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
    return ImageFormat::WebP;
  return std::nullopt;
}

}  // namespace

std::optional<ImageFormat> imageFormatNamed(std::string_view name) {
  const auto lower = lowercase(name);
  if (lower == "png") return ImageFormat::Png;
  if (lower == "jpeg" || lower == "jpg") return ImageFormat::Jpeg;
  if (lower == "webp") return ImageFormat::WebP;
  return std::nullopt;
}

std::optional<ImageFormat> imageFormatOfPath(const std::filesystem::path& path) {
  const auto extension = path.extension().string();
  // "photo" has no extension and "photo." has just the dot: neither names a format.
  if (extension.size() < 2) return std::nullopt;
  return imageFormatNamed(std::string_view(extension).substr(1));
}

// Matched exactly, unlike format names: "Fast" gives nullopt.
std::optional<PngCompression> pngCompressionNamed(std::string_view name) {
  if (name == "fast") return PngCompression::Fast;
  if (name == "default") return PngCompression::Default;
  if (name == "small") return PngCompression::Small;
  return std::nullopt;
}

std::string_view imageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::WebP:
      return "WebP";
  }
  return "PNG";
}

std::string_view imageFormatExtension(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return ".png";
    case ImageFormat::Jpeg:
      return ".jpg";
    case ImageFormat::WebP:
      return ".webp";
  }
  return ".png";
}

InputFile openInputFile(const std::filesystem::path& path) {
  InputFile file;
  file.name = path.string();
  file.stream.reset(std::fopen(path.c_str(), "rb"));
  if (!file.stream) throw readFailure(file.name, std::strerror(errno));
  struct stat status {};
  // A failed fstat does not refuse the file; bytes then keeps its initial value.
  if (fstat(fileno(file.stream.get()), &status) == 0) file.bytes = static_cast<std::uint64_t>(status.st_size);
  return file;
}

// Reads the input whole, because openImage rewinds the stream, which a pipe cannot do.
InputFile readInputStream(std::FILE* stream, std::string name) {
  auto memory = std::make_shared<std::vector<std::uint8_t>>();
  std::uint8_t buffer[1 << 16];
  // A read of 0 means the end or an error; ferror below tells them apart.
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
    memory->insert(memory->end(), buffer, buffer + read);
  if (std::ferror(stream)) throw readFailure(name, std::strerror(errno));
  InputFile file;
  file.name = std::move(name);
  file.bytes = memory->size();
  // fmemopen wants at least one byte: an empty input has no stream, and
  // reads as no format.
  if (!memory->empty()) {
    file.stream.reset(fmemopen(memory->data(), memory->size(), "rb"));
    if (!file.stream) throw readFailure(file.name, std::strerror(errno));
  }
  // The stream reads straight from the vector's buffer, so the vector must outlive it and must not
  // grow. Moving the shared pointer leaves the buffer where it is.
  file.memory = std::move(memory);
  return file;
}

std::unique_ptr<PixelSource> openImage(InputFile file, std::optional<ImageFormat> named) {
  const auto format = file.stream ? formatOfContent(file.stream.get(), file.name) : std::nullopt;
  // An empty input ends here too, having no stream. Text in "notes.jpg" is reported as not a JPEG
  // file; with no named format the message says PNG.
  if (!format)
    throw Failure(
        ExitStatus::InputOutput,
        "'" + file.name + "' is not a " + std::string(imageFormatName(named.value_or(ImageFormat::Png))) + " file");
  switch (*format) {
    case ImageFormat::Png:
      return std::make_unique<PngSource>(std::move(file));
    case ImageFormat::Jpeg:
      return openJpeg(std::move(file));
    case ImageFormat::WebP:
      return openWebp(std::move(file));
  }
  return nullptr;
}

std::unique_ptr<PixelSource> openImage(const std::filesystem::path& path) {
  return openImage(openInputFile(path), imageFormatOfPath(path));
}

// JpegSource relies on this check having passed: it then subtracts the same byte count from the
// limit, unsigned.
void checkImageSize(const std::string& name, std::uint64_t width, std::uint64_t height) {
  if (width > kTamselMaxBitmapSide || height > kTamselMaxBitmapSide)
    throw readFailure(name, "image too large for the drawing service");
  // Cannot overflow once the sides are checked: the PNG encoder asserts a largest side below 2^23,
  // so this stays below 2^48.
  const std::uint64_t bitmapBytes = width * height * 4;
  if (bitmapBytes > kTamselMaxBitmapBytes) throw readFailure(name, "image too large for the drawing service");
  const std::uint64_t limit = TamselGetPixelMemoryLimit();
  // The need is rounded up and the limit down, so the message shows the need as the larger: 10.2
  // MiB against 10.1 reads as 11 against 10.
  if (bitmapBytes > limit)
    throw readFailure(name, "its " + std::to_string(width) + " × " + std::to_string(height) + " pixels need " +
                                std::to_string((bitmapBytes + kMiB - 1) / kMiB) +
                                " MiB, beyond the pixel memory limit of " + std::to_string(limit / kMiB) +
                                " MiB (see --memory-limit)");
}

void writeImage(std::FILE* stream, const RgbaRows& image, const EncodeOptions& options, const std::string& name) {
  switch (options.format) {
    case ImageFormat::Png:
      encodePng(stream, image, options.compression, name);
      break;
    case ImageFormat::Jpeg:
      encodeJpeg(stream, image, options, name);
      break;
    case ImageFormat::WebP:
      encodeWebp(stream, image, options, name);
      break;
  }
  // Buffered bytes may reach the file only now, so a full disk can first show here; ferror also
  // catches an earlier failed write.
  if (std::fflush(stream) != 0 || std::ferror(stream)) throw writeFailure(name, std::strerror(errno));
}

}  // namespace tamsel::sdk
