#include "image/SourceNode.h"

#include <algorithm>

#include "image/AlphaCapture.h"
#include "image/StageShortcuts.h"
#include "platform_internal/SpanKernels.h"

namespace tamsel::image {

namespace {

constexpr float kByteToUnit = 1.0f / 255.0f;

std::optional<SourceLayout> layoutOf(CGImageRef image) {
  if (CGImageIsMask(image) || CGImageGetBitsPerComponent(image) != 8) return std::nullopt;
  const std::size_t bitsPerPixel = CGImageGetBitsPerPixel(image);
  switch (CGImageGetBitmapInfo(image) & kCGBitmapAlphaInfoMask) {
    case kCGImageAlphaPremultipliedLast:
      if (bitsPerPixel == 32) return SourceLayout::PremultipliedRgba;
      break;
    case kCGImageAlphaLast:
      if (bitsPerPixel == 32) return SourceLayout::StraightRgba;
      break;
    case kCGImageAlphaNone:
      if (bitsPerPixel == 8) return SourceLayout::Gray;
      break;
    case kCGImageAlphaOnly:
      if (bitsPerPixel == 8) return SourceLayout::AlphaOnly;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Zeroes [0, first) and [last, count) of `values`: the part of a span beside the image.
void clearBeside(float* values, std::size_t first, std::size_t last, std::size_t count) {
  std::fill(values, values + first, 0.0f);
  std::fill(values + last, values + count, 0.0f);
}

// Reads one layout; the layout is a template argument so that the inner
// loops carry no per-pixel branch on it.
template <SourceLayout Layout>
class SourceStage final : public Stage, public AlphaMatrixShortcut {
public:
  explicit SourceStage(const SourceNode& node)
      : recording_(AlphaCaptureScope::recordingFor(node)),
        serving_(AlphaCaptureScope::servingFor(node)),
        bytes_(node.bytes()),
        bytesPerRow_(node.bytesPerRow()),
        width_(static_cast<std::int64_t>(node.width())),
        height_(static_cast<std::int64_t>(node.height())) {}

  void fill(std::int64_t x, std::int64_t y, std::size_t count, float* planes) override {
    const std::uint8_t* in = nullptr;
    std::size_t first = 0, last = 0;
    overlap(x, y, count, in, first, last);
    for (int c = 0; c < 4; ++c) clearBeside(channelOf(planes, c), first, last, count);
    float* __restrict red = channelOf(planes, 0) + first;
    float* __restrict green = channelOf(planes, 1) + first;
    float* __restrict blue = channelOf(planes, 2) + first;
    float* __restrict alpha = channelOf(planes, 3) + first;
    const std::size_t n = last - first;
    if constexpr (Layout == SourceLayout::PremultipliedRgba) {
      loadRgba8(in, n, red, green, blue, alpha);
    } else if constexpr (Layout == SourceLayout::StraightRgba) {
      loadRgba8(in, n, red, green, blue, alpha);
      for (std::size_t i = 0; i < n; ++i) {
        red[i] *= alpha[i];
        green[i] *= alpha[i];
        blue[i] *= alpha[i];
      }
    } else if constexpr (Layout == SourceLayout::Gray) {
      for (std::size_t i = 0; i < n; ++i) {
        red[i] = green[i] = blue[i] = in[i] * kByteToUnit;
        alpha[i] = 1.0f;
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        red[i] = green[i] = blue[i] = 0.0f;
        alpha[i] = in[i] * kByteToUnit;
      }
    }
  }

  void fillAlpha(std::int64_t x, std::int64_t y, std::size_t count, float* alpha) override {
    const std::uint8_t* in = nullptr;
    std::size_t first = 0, last = 0;
    overlap(x, y, count, in, first, last);
    clearBeside(alpha, first, last, count);
    float* __restrict out = alpha + first;
    const std::size_t n = last - first;
    if constexpr (Layout == SourceLayout::PremultipliedRgba || Layout == SourceLayout::StraightRgba) {
      const std::int64_t begin = x + static_cast<std::int64_t>(first);
      if (std::uint8_t* alphas = recording_ ? recording_->claim(begin, y, n) : nullptr) {
        loadAlphaAndBytesOfRgba8(in, n, out, alphas);
      } else {
        loadAlphaOfRgba8(in, n, out);
        if (recording_ && n) recording_->record(begin, y, in, n);
      }
    } else if constexpr (Layout == SourceLayout::Gray) {
      std::fill(out, out + n, 1.0f);
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = in[i] * kByteToUnit;
    }
  }

  // Straight from the alpha bytes of an RGBA image, which need not go
  // through memory as floats first.
  void fillAlphaMatrixAlpha(std::int64_t x, std::int64_t y, std::size_t count, float weight, float bias,
                            float* alpha) override {
    if constexpr (Layout != SourceLayout::PremultipliedRgba && Layout != SourceLayout::StraightRgba) {
      fillAlpha(x, y, count, alpha);
      alphaMatrixAlpha(weight, bias, count, alpha);
    } else {
      fillMappedAlpha(
          x, y, count, alpha, [&](std::size_t n, float* out) { alphaMatrixAlpha(weight, bias, n, out); },
          [&](const std::uint8_t* in, std::size_t n, float* out) { alphaMatrixAlphaOfRgba8(in, weight, bias, n, out); },
          [&](const std::uint8_t* alphas, std::size_t n, float* out) {
            loadAlpha8(alphas, n, out);
            alphaMatrixAlpha(weight, bias, n, out);
          },
          [&](const std::uint8_t* in, std::size_t n, float* out, std::uint8_t* alphas) {
            alphaMatrixAlphaAndBytesOfRgba8(in, weight, bias, n, out, alphas);
          });
    }
  }
  void fillAlphaMatrixLuminance(std::int64_t x, std::int64_t y, std::size_t count, const float* weight,
                                const float* bias, float* luma) override {
    if constexpr (Layout != SourceLayout::PremultipliedRgba && Layout != SourceLayout::StraightRgba) {
      fillAlpha(x, y, count, luma);
      alphaMatrixLuminance(weight, bias, count, luma);
    } else {
      fillMappedAlpha(
          x, y, count, luma, [&](std::size_t n, float* out) { alphaMatrixLuminance(weight, bias, n, out); },
          [&](const std::uint8_t* in, std::size_t n, float* out) {
            alphaMatrixLuminanceOfRgba8(in, weight, bias, n, out);
          },
          [&](const std::uint8_t* alphas, std::size_t n, float* out) {
            alphaMatrixLuminanceOfAlpha8(alphas, weight, bias, n, out);
          },
          [&](const std::uint8_t* in, std::size_t n, float* out, std::uint8_t* alphas) {
            alphaMatrixLuminanceOfRgba8(in, weight, bias, n, out);
            alphaBytesOfRgba8(in, n, alphas);
          });
    }
  }

  const std::uint8_t* capturedAlphas(std::int64_t x, std::int64_t y, std::size_t count) const override {
    return serving_ ? serving_->alphas(x, y, count) : nullptr;
  }

private:
  // A function of the alpha over the span of an RGBA image: `mapBytes(in, n,
  // out)` where the image lies, or `mapAlphas(alphas, n, out)` where a
  // capture it serves from holds the same pixels' alpha bytes, or
  // `mapAndRecord(in, n, out, alphas)` where it also writes their alpha
  // bytes for a capture; beside it, where the alpha is 0, `map(n, out)` over
  // cleared values.
  template <class Map, class MapBytes, class MapAlphas, class MapAndRecord>
  void fillMappedAlpha(std::int64_t x, std::int64_t y, std::size_t count, float* values, Map map, MapBytes mapBytes,
                       MapAlphas mapAlphas, MapAndRecord mapAndRecord) {
    const std::uint8_t* in = nullptr;
    std::size_t first = 0, last = 0;
    overlap(x, y, count, in, first, last);
    clearBeside(values, first, last, count);
    map(first, values);
    map(count - last, values + last);
    const std::size_t n = last - first;
    if (n == 0) return;
    const std::int64_t begin = x + static_cast<std::int64_t>(first);
    if (serving_) {
      if (const std::uint8_t* alphas = serving_->alphas(begin, y, n)) {
        mapAlphas(alphas, n, values + first);
        return;
      }
    }
    if (std::uint8_t* alphas = recording_ ? recording_->claim(begin, y, n) : nullptr) {
      mapAndRecord(in, n, values + first, alphas);
      return;
    }
    mapBytes(in, n, values + first);
    if (recording_) recording_->record(begin, y, in, n);
  }

  static constexpr std::size_t kBytesPerPixel =
      Layout == SourceLayout::PremultipliedRgba || Layout == SourceLayout::StraightRgba ? 4 : 1;

  // The span indices [first, last) that fall on the image (empty when none
  // does) and the image's bytes under index `first`. Image space has y
  // upwards, memory its top row first.
  void overlap(std::int64_t x, std::int64_t y, std::size_t count, const std::uint8_t*& in, std::size_t& first,
               std::size_t& last) const {
    first = last = 0;
    if (!bytes_ || y < 0 || y >= height_) return;
    const std::int64_t begin = std::max<std::int64_t>(x, 0);
    const std::int64_t end = std::min<std::int64_t>(x + static_cast<std::int64_t>(count), width_);
    if (begin >= end) return;
    in = bytes_ + static_cast<std::size_t>(height_ - 1 - y) * bytesPerRow_ +
         static_cast<std::size_t>(begin) * kBytesPerPixel;
    first = static_cast<std::size_t>(begin - x);
    last = static_cast<std::size_t>(end - x);
  }

  std::shared_ptr<AlphaCapture> recording_;      // the capture this stage's alpha reads record into, if any
  std::shared_ptr<const AlphaCapture> serving_;  // the capture this stage reads alpha from, if any
  const std::uint8_t* bytes_;
  std::size_t bytesPerRow_;
  std::int64_t width_;
  std::int64_t height_;
};

}  // namespace

std::shared_ptr<const SourceNode> SourceNode::make(CGImageRef image) {
  if (!image) return nullptr;
  auto layout = layoutOf(image);
  if (!layout) return nullptr;
  return std::make_shared<SourceNode>(Ref<CGImage>::retain(image), *layout);
}

SourceNode::SourceNode(Ref<CGImage> image, SourceLayout layout)
    : image_(std::move(image)),
      layout_(layout),
      width_(CGImageGetWidth(image_.get())),
      height_(CGImageGetHeight(image_.get())),
      bytesPerRow_(CGImageGetBytesPerRow(image_.get())),
      data_(Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(image_.get())))) {}

PixelRect SourceNode::extent() const {
  return {0, 0, static_cast<std::int64_t>(width_), static_cast<std::int64_t>(height_)};
}

std::unique_ptr<Stage> SourceNode::makeStage(const PixelRect&) const {
  switch (layout_) {
    case SourceLayout::PremultipliedRgba:
      return std::make_unique<SourceStage<SourceLayout::PremultipliedRgba>>(*this);
    case SourceLayout::StraightRgba:
      return std::make_unique<SourceStage<SourceLayout::StraightRgba>>(*this);
    case SourceLayout::Gray:
      return std::make_unique<SourceStage<SourceLayout::Gray>>(*this);
    case SourceLayout::AlphaOnly:
      break;
  }
  return std::make_unique<SourceStage<SourceLayout::AlphaOnly>>(*this);
}

}  // namespace tamsel::image
