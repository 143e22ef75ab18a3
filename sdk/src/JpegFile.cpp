// JPEG through libjpeg-turbo: decoded a row at a time into RGBA (opaque, so
// premultiplied as it stands), turned as its EXIF orientation says; written
// from the image composited over a background colour.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "Codecs.h"
#include "tamsel/CoreGraphics.h"

namespace tamsel::sdk {

namespace {

// libjpeg reports an error by calling error_exit, which must not return: it
// keeps the message and jumps back to the stage that set the jump point.
// Warnings that the data ends early are kept too: at the end of the file, or
// at a marker before the scan's last block (libjpeg would go on with blank
// blocks to the declared size, however large).
struct JpegError {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  bool endedEarly = false;
};

[[noreturn]] void onJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

void onJpegMessage(j_common_ptr info, int level) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) error->endedEarly = true;
}

void installErrors(JpegError& error) {
  jpeg_std_error(&error.manager);
  error.manager.error_exit = onJpegError;
  error.manager.emit_message = onJpegMessage;
}

constexpr int kExifMarker = JPEG_APP0 + 1;

std::uint32_t readUnsigned(const std::uint8_t* bytes, int size, bool bigEndian) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= std::uint32_t{bytes[bigEndian ? i : size - 1 - i]} << (8 * (size - 1 - i));
  return value;
}

// The orientation (1 to 8) in an APP1 EXIF block's first image directory;
// 1 when there is none or it is out of range.
int exifOrientation(const std::uint8_t* data, std::size_t size) {
  if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
  const std::uint8_t* tiff = data + 6;
  const std::size_t length = size - 6;
  bool bigEndian;
  if (std::memcmp(tiff, "MM\0*", 4) == 0)
    bigEndian = true;
  else if (std::memcmp(tiff, "II*\0", 4) == 0)
    bigEndian = false;
  else
    return 1;
  const std::uint64_t directory = readUnsigned(tiff + 4, 4, bigEndian);
  if (directory + 2 > length) return 1;
  const std::uint32_t entries = readUnsigned(tiff + directory, 2, bigEndian);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t entry = directory + 2 + std::uint64_t{i} * 12;
    if (entry + 12 > length) return 1;
    if (readUnsigned(tiff + entry, 2, bigEndian) != 0x0112) continue;
    // A SHORT: its value in the first two bytes of the value field.
    const auto orientation = static_cast<int>(readUnsigned(tiff + entry + 8, 2, bigEndian));
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
  }
  return 1;
}

class JpegSource final : public PixelSource {
public:
  explicit JpegSource(InputFile file) : file_(std::move(file)) {
    installErrors(error_);
    info_.err = &error_.manager;
    if (!readHeader()) throw readFailure(file_.name, failureText());
    if (info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK)
      throw readFailure(file_.name, "CMYK JPEG files are not supported");
    for (auto* marker = info_.marker_list; marker; marker = marker->next)
      if (marker->marker == kExifMarker) {
        orientation_ = exifOrientation(marker->data, marker->data_length);
        break;
      }
    const bool turned = orientation_ >= 5;
    width_ = turned ? info_.image_height : info_.image_width;
    height_ = turned ? info_.image_width : info_.image_height;
    checkImageSize(file_.name, width_, height_);
    // A progressive or multi-scan file holds the whole image's coefficients
    // while it is read: they get what the pixel memory limit leaves beside
    // the pixels, and libjpeg refuses a file that needs more.
    const std::uint64_t left = TamselGetPixelMemoryLimit() - std::uint64_t{width_} * height_ * 4;
    info_.mem->max_memory_to_use = static_cast<long>(std::clamp<std::uint64_t>(left, 1, LONG_MAX));
  }
  JpegSource(const JpegSource&) = delete;
  JpegSource& operator=(const JpegSource&) = delete;

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  std::string name() const override { return file_.name; }

  void writeInto(std::uint8_t* pixels, std::size_t rowBytes) override {
    std::vector<std::uint8_t> row(orientation_ == 1 ? 0 : std::size_t{info_.image_width} * 4);
    if (readRows(pixels, rowBytes, row.data())) return;
    const std::string where = "row " + std::to_string(rowsRead_ + 1) + " of " + std::to_string(info_.image_height);
    if (error_.endedEarly) throw readFailure(file_.name, "truncated JPEG data (" + where + ")");
    if (error_.manager.msg_code == JERR_NO_BACKING_STORE)
      throw readFailure(file_.name,
                        "reading its " + std::to_string(width_) + " × " + std::to_string(height_) +
                            " pixels needs more memory than the pixel memory limit leaves (see --memory-limit)");
    throw readFailure(file_.name, "damaged JPEG data (" + where + "): " + error_.message);
  }

private:
  std::string failureText() const {
    return error_.endedEarly ? "truncated JPEG file (it ends before the image data)" : error_.message;
  }

  // Each stage below sets its own jump point and holds only plain data, so
  // that a longjmp out of libjpeg skips no destructor.
  bool readHeader() {
    if (setjmp(error_.jump)) return false;
    jpeg_create_decompress(&info_);
    jpeg_stdio_src(&info_, file_.stream.get());
    jpeg_save_markers(&info_, kExifMarker, 0xFFFF);
    jpeg_read_header(&info_, TRUE);
    if (error_.endedEarly) return false;
    info_.out_color_space = JCS_EXT_RGBA;
    return true;
  }

  bool readRows(std::uint8_t* pixels, std::size_t rowBytes, std::uint8_t* turnedRow) {
    if (setjmp(error_.jump)) return false;
    jpeg_start_decompress(&info_);
    const std::uint32_t w = info_.output_width, h = info_.output_height;
    for (rowsRead_ = 0; rowsRead_ < h; ++rowsRead_) {
      const std::uint32_t y = rowsRead_;
      std::uint8_t* target = orientation_ == 1 ? pixels + rowBytes * y : turnedRow;
      JSAMPROW rows[] = {target};
      jpeg_read_scanlines(&info_, rows, 1);
      if (error_.endedEarly) return false;
      if (orientation_ == 1) continue;
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint32_t tx = x, ty = y;
        switch (orientation_) {
          case 2:
            tx = w - 1 - x;
            break;
          case 3:
            tx = w - 1 - x;
            ty = h - 1 - y;
            break;
          case 4:
            ty = h - 1 - y;
            break;
          case 5:
            tx = y;
            ty = x;
            break;
          case 6:
            tx = h - 1 - y;
            ty = x;
            break;
          case 7:
            tx = h - 1 - y;
            ty = w - 1 - x;
            break;
          case 8:
            tx = y;
            ty = w - 1 - x;
            break;
          default:
            break;
        }
        std::memcpy(pixels + rowBytes * ty + std::size_t{tx} * 4, turnedRow + std::size_t{x} * 4, 4);
      }
    }
    // The rest of the file is not read: nothing in it is kept.
    jpeg_abort_decompress(&info_);
    return true;
  }

  // Destroyed also when the constructor throws.
  struct Decompressor {
    jpeg_decompress_struct info{};
    ~Decompressor() { jpeg_destroy_decompress(&info); }
  };

  InputFile file_;
  JpegError error_;
  Decompressor decompressor_;
  jpeg_decompress_struct& info_ = decompressor_.info;
  int orientation_ = 1;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t rowsRead_ = 0;
};

std::uint8_t channelOf(double component) {
  const double clamped = component < 0 ? 0 : component > 1 ? 1 : component;
  return static_cast<std::uint8_t>(clamped * 255 + 0.5);
}

// The premultiplied row over an opaque background: p + bg · (255 − a) / 255.
void compositeRow(const std::uint8_t* in, std::uint32_t width, const std::uint8_t background[3], std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3)
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t value = in[c] + (2u * background[c] * (255u - in[3]) + 255u) / 510u;
      out[c] = static_cast<std::uint8_t>(value > 255 ? 255 : value);
    }
}

struct JpegWriter {
  JpegError error;
  jpeg_compress_struct info{};
  ~JpegWriter() { jpeg_destroy_compress(&info); }
};

bool writeJpegRows(JpegWriter* writer, std::FILE* stream, const RgbaRows* image, int quality,
                   const std::uint8_t* background, std::uint8_t* row) {
  if (setjmp(writer->error.jump)) return false;
  jpeg_create_compress(&writer->info);
  jpeg_stdio_dest(&writer->info, stream);
  writer->info.image_width = image->width;
  writer->info.image_height = image->height;
  writer->info.input_components = 3;
  writer->info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&writer->info);
  jpeg_set_quality(&writer->info, quality, TRUE);
  // At high quality colour keeps its full resolution, as people expect of it.
  if (quality >= 90)
    for (int c = 0; c < writer->info.num_components; ++c)
      writer->info.comp_info[c].h_samp_factor = writer->info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&writer->info, TRUE);
  for (std::uint32_t y = 0; y < image->height; ++y) {
    compositeRow(image->row(y), image->width, background, row);
    JSAMPROW rows[] = {row};
    jpeg_write_scanlines(&writer->info, rows, 1);
  }
  jpeg_finish_compress(&writer->info);
  return true;
}

}  // namespace

std::unique_ptr<PixelSource> openJpeg(InputFile file) { return std::make_unique<JpegSource>(std::move(file)); }

void encodeJpeg(std::FILE* stream, const RgbaRows& image, const EncodeOptions& options, const std::string& name) {
  if (image.width == 0 || image.height == 0) throw writeFailure(name, "a JPEG file cannot hold an empty image");
  const std::uint8_t background[3] = {channelOf(options.background[0]), channelOf(options.background[1]),
                                      channelOf(options.background[2])};
  std::vector<std::uint8_t> row(std::size_t{image.width} * 3);
  JpegWriter writer;
  installErrors(writer.error);
  writer.info.err = &writer.error.manager;
  if (!writeJpegRows(&writer, stream, &image, options.quality.value_or(90), background, row.data()))
    throw writeFailure(name, writer.error.message);
}

}  // namespace tamsel::sdk
