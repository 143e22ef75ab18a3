// WebP through libwebp: decoded straight into the caller's rows as straight
// RGBA, then premultiplied there; written lossless (exact) or lossy.
#include <webp/decode.h>
#include <webp/encode.h>

#include <cerrno>
#include <cstring>

#include "Codecs.h"

namespace tamsel::sdk {

namespace {

// Turns still WebP files into premultiplied RGBA rows and premultiplied rows back into WebP.
// Opening takes in the whole file and parses only its header, so format and size errors come up
// before any pixel is decoded; writeInto then decodes into the caller's rows and premultiplies
// them in place. Encoding goes the other way: it checks the limits, undoes the premultiplying in a
// copy, lets libwebp compress that in memory and writes the finished bytes to the stream. Failures
// on either path are thrown with the file's name.
std::string statusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "a WebP feature that is not supported";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "truncated WebP data";
    default:
      return "damaged WebP data";
  }
}

class WebpSource final : public PixelSource {
public:
  // Shares the bytes when the file is already in memory; otherwise reads exactly file_.bytes bytes
  // from the stream, and a shorter read throws.
  explicit WebpSource(InputFile file) : file_(std::move(file)) {
    if (file_.memory) {
      bytes_ = file_.memory;
    } else {
      auto bytes = std::make_shared<std::vector<std::uint8_t>>(file_.bytes);
      // A short count means either a read error, which errno explains, or an early end of the
      // file, which sets no errno; ferror tells them apart.
      if (std::fread(bytes->data(), 1, bytes->size(), file_.stream.get()) != bytes->size())
        throw readFailure(file_.name, std::ferror(file_.stream.get()) ? std::strerror(errno) : "truncated WebP file");
      bytes_ = std::move(bytes);
    }
    WebPBitstreamFeatures features;
    const auto status = WebPGetFeatures(bytes_->data(), bytes_->size(), &features);
    if (status != VP8_STATUS_OK) throw readFailure(file_.name, statusText(status));
    // WebPDecode gives one still picture, so an animation is refused here, with a message of its
    // own.
    if (features.has_animation) throw readFailure(file_.name, "animated WebP files are not supported");
    width_ = static_cast<std::uint32_t>(features.width);
    height_ = static_cast<std::uint32_t>(features.height);
    checkImageSize(file_.name, width_, height_);
  }

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  std::string name() const override { return file_.name; }

  // The caller provides height() rows of rowBytes each, with rowBytes at least four times the
  // width. Premultiplying starts only after the whole picture has decoded, so the rows hold no
  // usable result after a throw.
  void writeInto(std::uint8_t* pixels, std::size_t rowBytes) override {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw readFailure(file_.name, "the WebP decoder does not match its library");
    config.output.colorspace = MODE_RGBA;
    // Makes libwebp write into the caller's rows instead of allocating its own buffer; stride and
    // size tell it where they end.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = static_cast<int>(rowBytes);
    config.output.u.RGBA.size = rowBytes * height_;
    const auto status = WebPDecode(bytes_->data(), bytes_->size(), &config);
    // Comes before the status check so that the throw cannot skip it. It does not free external
    // memory, so the rows stay the caller's.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) throw readFailure(file_.name, statusText(status));
    // Alpha itself stays as decoded, and bytes past width * 4 in a wider row are not touched.
    for (std::uint32_t y = 0; y < height_; ++y) {
      std::uint8_t* row = pixels + rowBytes * y;
      for (std::uint32_t x = 0; x < width_; ++x, row += 4)
        for (int c = 0; c < 3; ++c) row[c] = premultiply(row[c], row[3]);
    }
  }

private:
  InputFile file_;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::uint32_t width_ = 0, height_ = 0;
};

// Frees the picture's memory on each way out of encodeWebp, throws included.
struct Picture {
  WebPPicture picture;
  Picture() { WebPPictureInit(&picture); }
  ~Picture() { WebPPictureFree(&picture); }
};

struct MemoryWriter {
  WebPMemoryWriter writer;
  MemoryWriter() { WebPMemoryWriterInit(&writer); }
  ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
};

}  // namespace

std::unique_ptr<PixelSource> openWebp(InputFile file) { return std::make_unique<WebpSource>(std::move(file)); }

void encodeWebp(std::FILE* stream, const RgbaRows& image, const EncodeOptions& options, const std::string& name) {
  if (image.width == 0 || image.height == 0) throw writeFailure(name, "a WebP file cannot hold an empty image");
  // This limit also keeps the int casts of the sides and the row size below in range.
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
    throw writeFailure(name, "a WebP file holds at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels per side");
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw writeFailure(name, "the WebP encoder does not match its library");
  // A quality selects lossy encoding with libwebp's other defaults. Without one the file is
  // lossless, and exact keeps the colours under fully transparent pixels, which libwebp may
  // otherwise change.
  if (options.quality) {
    config.quality = static_cast<float>(*options.quality);
  } else {
    config.lossless = 1;
    config.exact = 1;
  }

  // WebP stores straight alpha and the image is const, so the colours are divided back in a copy.
  std::vector<std::uint8_t> straight(image.rowBytes() * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = image.row(y);
    std::uint8_t* out = straight.data() + image.rowBytes() * y;
    for (std::size_t i = 0; i < image.rowBytes(); i += 4) {
      const std::uint8_t alpha = in[i + 3];
      for (int c = 0; c < 3; ++c) out[i + c] = unpremultiply(in[i + c], alpha);
      out[i + 3] = alpha;
    }
  }
  Picture picture;
  // Must be set before the import, which picks ARGB or YUV storage by it; YUV would already lose
  // colour before a lossless encoding.
  picture.picture.use_argb = 1;
  picture.picture.width = static_cast<int>(image.width);
  picture.picture.height = static_cast<int>(image.height);
  if (!WebPPictureImportRGBA(&picture.picture, straight.data(), static_cast<int>(image.rowBytes())))
    throw writeFailure(name, "out of memory");
  // The import has copied the pixels. Swapping with an empty vector gives the memory back before
  // the encoder needs its own, which clear() would not do.
  std::vector<std::uint8_t>().swap(straight);
  // Collects the whole file in memory, so a failed encoding leaves nothing in the stream.
  MemoryWriter output;
  picture.picture.writer = WebPMemoryWrite;
  picture.picture.custom_ptr = &output.writer;
  if (!WebPEncode(&config, &picture.picture))
    throw writeFailure(name, "the WebP encoder failed (error " + std::to_string(picture.picture.error_code) + ")");
  if (std::fwrite(output.writer.mem, 1, output.writer.size, stream) != output.writer.size)
    throw writeFailure(name, std::strerror(errno));
}

}  // namespace tamsel::sdk
