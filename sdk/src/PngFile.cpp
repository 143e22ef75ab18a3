// PNG reading and writing through libpng's low-level interface, which keeps
// 16-bit samples so that they can be reduced exactly as the project rounds.
#include "tamsel/sdk/PngFile.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Codecs.h"
#include "tamsel/CoreGraphics.h"
#include "tamsel/sdk/Status.h"

namespace tamsel::sdk {

namespace {

// libpng reports an error by calling this handler, which must not return:
// it keeps the message and jumps back to the stage that set the jump point.
struct PngError {
  std::array<char, 256> message{};
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(error->message.data(), error->message.size(), "%s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Each stage below sets its own jump point and holds only plain data, so
// that a longjmp out of libpng skips no destructor.

constexpr std::size_t kImageDataReadBytes = 1024;

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int storedBitsPerPixel = 0;  // as the file stores them, before expansion
  int bitDepth = 0;            // of the rows handed out
  int channels = 0;
  int passes = 1;
  // The stored layout, when libdeflate can inflate it (see Codecs.h).
  std::optional<PngLayout> wholeInflate;
};

bool readHeader(png_structp png, png_infop info, std::FILE* file, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, kTamselMaxBitmapSide, kTamselMaxBitmapSide);
  // Image data is read this much at a time: a file that ends early gives up
  // every row that the data before its end holds.
  png_set_compression_buffer_size(png, kImageDataReadBytes);
  png_read_info(png, info);
  header->storedBitsPerPixel = png_get_channels(png, info) * png_get_bit_depth(png, info);
  const int storedChannels = png_get_channels(png, info);
  if (png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE &&
      png_get_interlace_type(png, info) == PNG_INTERLACE_NONE && !png_get_valid(png, info, PNG_INFO_tRNS))
    header->wholeInflate = PngLayout{png_get_image_width(png, info), png_get_image_height(png, info), storedChannels};
  // Palette to RGB, gray below 8 bits to 8, transparency chunk to alpha,
  // 16 bits to 8 as round(v / 257) (which libpng's scaling computes
  // exactly); then gray to RGB and an opaque alpha where there is none.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  header->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->bitDepth = png_get_bit_depth(png, info);
  header->channels = png_get_channels(png, info);
  return true;
}

// Straight 8-bit RGBA to premultiplied, in place.
void premultiplyRow(std::uint8_t* row, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, row += 4) {
    for (int c = 0; c < 3; ++c) row[c] = premultiply(row[c], row[3]);
  }
}

// Where reading stopped: pass and row (from 0) being read.
struct RowProgress {
  int pass = 0;
  png_uint_32 row = 0;
};

// Every pass of every row into the rows at `pixels`, each premultiplied once
// its last pass is in. The trailing chunks are not read: nothing in them is
// kept, and a file that lacks them is still whole.
bool readRows(png_structp png, const Header* header, std::uint8_t* pixels, std::size_t rowBytes,
              RowProgress* progress) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (progress->pass = 0; progress->pass < header->passes; ++progress->pass) {
    for (progress->row = 0; progress->row < header->height; ++progress->row) {
      std::uint8_t* row = pixels + rowBytes * progress->row;
      png_read_row(png, row, nullptr);
      if (progress->pass == header->passes - 1) premultiplyRow(row, header->width);
    }
  }
  return true;
}

class PngReader {
public:
  explicit PngReader(PngError* error)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, error, onPngError, onPngWarning)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {}
  ~PngReader() { png_destroy_read_struct(png_ ? &png_ : nullptr, info_ ? &info_ : nullptr, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

private:
  png_structp png_;
  png_infop info_;
};

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// Raw image data per byte of deflate stream, at most: a run of 258 bytes in
// a 2-bit code, as zlib's documentation works it out.
constexpr std::uint64_t kLargestDeflateRatio = 1032;

// libpng's message when the image data chunks end before the last row.
bool endsEarly(const std::string& message) { return message == "Not enough image data" || message == "Read Error"; }

}  // namespace

struct PngSource::Reader {
  InputFile file;
  PngError error;
  PngReader png{&error};
  Header header;
};

PngSource::PngSource(const std::filesystem::path& path) : PngSource(openInputFile(path)) {}

PngSource::PngSource(InputFile file) : name_(file.name), reader_(std::make_unique<Reader>()) {
  Reader& r = *reader_;
  r.file = std::move(file);
  std::FILE* stream = r.file.stream.get();
  const std::string& name = name_;

  // An empty input read into memory has no stream.
  png_byte signature[8];
  if (!stream || std::fread(signature, 1, sizeof signature, stream) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    if (stream && std::ferror(stream)) throw readFailure(name, std::strerror(errno));
    throw Failure(ExitStatus::InputOutput, quoted(name) + " is not a PNG file");
  }
  if (!r.png.info()) throw readFailure(name, "out of memory");
  if (!readHeader(r.png.png(), r.png.info(), stream, &r.header)) {
    if (std::feof(stream)) throw readFailure(name, "truncated PNG file (it ends before the image data)");
    throw readFailure(name, r.error.message.data());
  }
  const Header& header = r.header;
  if (header.channels != 4 || header.bitDepth != 8) throw readFailure(name, "unsupported sample layout");

  // Both checks come before any pixel memory is asked for.
  const std::uint64_t fileBytes = r.file.bytes;
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  const std::uint64_t storedBytes = pixels * static_cast<std::uint64_t>(header.storedBitsPerPixel) / 8;
  if (storedBytes > kLargestDeflateRatio * fileBytes)
    throw readFailure(name, "it declares " + std::to_string(header.width) + " × " + std::to_string(header.height) +
                                " pixels, more than its " + std::to_string(fileBytes) +
                                " bytes can hold (truncated or damaged)");
  checkImageSize(name, header.width, header.height);
}

PngSource::~PngSource() = default;

std::uint32_t PngSource::width() const { return reader_->header.width; }

std::uint32_t PngSource::height() const { return reader_->header.height; }

void PngSource::writeInto(std::uint8_t* pixels, std::size_t rowBytes) {
  Reader& r = *reader_;
  std::FILE* stream = r.file.stream.get();
  if (r.header.wholeInflate) {
    const long libpngPosition = std::ftell(stream);
    if (libpngPosition >= 0 && inflatePngRows(stream, *r.header.wholeInflate, pixels, rowBytes)) return;
    // libpng reads it again from where it stopped, and names what is wrong.
    std::clearerr(stream);
    if (std::fseek(stream, libpngPosition, SEEK_SET) != 0) throw readFailure(name_, std::strerror(errno));
  }
  RowProgress progress;
  if (readRows(r.png.png(), &r.header, pixels, rowBytes, &progress)) return;
  const std::string message = r.error.message.data();
  std::string where = "row " + std::to_string(progress.row + 1) + " of " + std::to_string(r.header.height);
  if (r.header.passes > 1)
    where += ", pass " + std::to_string(progress.pass + 1) + " of " + std::to_string(r.header.passes);
  if (std::feof(r.file.stream.get()) || endsEarly(message))
    throw readFailure(name_, "truncated PNG data (" + where + ")");
  throw readFailure(name_, "damaged PNG data (" + where + "): " + message);
}

RgbaImage readPng(const std::filesystem::path& path) {
  PngSource source(path);
  RgbaImage image;
  image.width = source.width();
  image.height = source.height();
  image.pixels.resize(image.rowBytes() * image.height);
  source.writeInto(image.pixels.data(), image.rowBytes());
  return image;
}

void writePng(std::FILE* stream, const RgbaRows& image, const std::filesystem::path& path) {
  writeImage(stream, image, {}, path.string());
}

}  // namespace tamsel::sdk
