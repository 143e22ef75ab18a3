// Images and image masks over data providers. An image reads its pixels from
// its provider's bytes, which never change, so an image is immutable; the
// derived planes (premultiplied copy, mask coverage, opacity) are made once,
// on first use, and kept.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "graphics/OpaqueTypes.h"
#include "graphics/PixelMath.h"
#include "graphics/SizeLimits.h"
#include "platform_internal/ThreadPool.h"

using tamsel::Ref;
using tamsel::graphics::ImageLayout;
using tamsel::graphics::PlaneView;

CGImage::CGImage(ImageLayout layout, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                 Ref<CGColorSpace> space, CGBitmapInfo bitmapInfo, Ref<CGDataProvider> provider,
                 std::array<double, 2> decode, bool shouldInterpolate)
    : layout(layout),
      width(width),
      height(height),
      bytesPerRow(bytesPerRow),
      space(std::move(space)),
      bitmapInfo(bitmapInfo),
      provider(std::move(provider)),
      decode(decode),
      shouldInterpolate(shouldInterpolate) {}

namespace {

// Memory for a plane derived from an image, every byte of which is written.
// The image's own sizes passed the limits, so the product cannot overflow.
tamsel::graphics::ByteBlock derivedPlane(std::size_t width, std::size_t height, std::size_t bytesPerPixel) {
  auto plane = tamsel::graphics::allocateUninitialised(width * height * bytesPerPixel);
  if (!plane) tamsel::graphics::refusePlane(width, height, width * bytesPerPixel);
  return plane;
}

}  // namespace

std::size_t CGImage::bytesPerPixel() const noexcept {
  return layout == ImageLayout::RgbaPremultiplied || layout == ImageLayout::RgbaStraight ? 4 : 1;
}

namespace {

// The least a piece of a pass over an image spread on the pool's threads
// covers, so that small images stay on the calling thread.
constexpr std::size_t kPieceBytes = tamsel::threads::kLeastPieceBytes;

// each(y0, y1) over rows [0, height) in pieces of whole rows of at least
// kPieceBytes, on the pool's threads.
template <class Each>
void inRowPieces(std::size_t height, std::size_t rowBytes, Each&& each) {
  const std::size_t pieceRows = std::max<std::size_t>(1, kPieceBytes / std::max<std::size_t>(1, rowBytes));
  tamsel::threads::parallelFor((height + pieceRows - 1) / pieceRows, [&](std::size_t piece) {
    each(piece * pieceRows, std::min(height, (piece + 1) * pieceRows));
  });
}

}  // namespace

PlaneView CGImage::premultipliedRgba() const {
  if (layout == ImageLayout::RgbaStraight) {
    std::call_once(premultipliedOnce_, [this] {
      premultiplied_ = derivedPlane(width, height, 4);
      inRowPieces(height, width * 4, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
          const std::uint8_t* in = bytes() + y * bytesPerRow;
          std::uint8_t* out = premultiplied_.get() + y * width * 4;
          for (std::size_t x = 0; x < width * 4; x += 4) {
            const std::uint32_t alpha = in[x + 3];
            out[x] = static_cast<std::uint8_t>(tamsel::graphics::mul255(in[x], alpha));
            out[x + 1] = static_cast<std::uint8_t>(tamsel::graphics::mul255(in[x + 1], alpha));
            out[x + 2] = static_cast<std::uint8_t>(tamsel::graphics::mul255(in[x + 2], alpha));
            out[x + 3] = static_cast<std::uint8_t>(alpha);
          }
        }
      });
    });
    return {premultiplied_.get(), width, height, width * 4, 4};
  }
  return {bytes(), width, height, bytesPerRow, 4};
}

PlaneView CGImage::coverage() const {
  switch (layout) {
    case ImageLayout::RgbaPremultiplied:
    case ImageLayout::RgbaStraight:
      return {bytes() + 3, width, height, bytesPerRow, 4};
    case ImageLayout::Gray:
    case ImageLayout::AlphaOnly:
      return {bytes(), width, height, bytesPerRow, 1};
    case ImageLayout::Mask:
      break;
  }
  std::call_once(coverageOnce_, [this] {
    std::array<std::uint8_t, 256> admitted;
    for (int sample = 0; sample < 256; ++sample) {
      const double value = decode[0] + sample / 255.0 * (decode[1] - decode[0]);
      admitted[sample] = tamsel::graphics::unitToByte(1 - value);
    }
    maskCoverage_ = derivedPlane(width, height, 1);
    // The usual decode admits 255 − sample, which a vector loop computes
    // many samples at a time; any other goes through the table.
    // The sizes and pointers are locals of the piece: the byte stores could
    // otherwise alias the members, or the closure that holds the captures,
    // which every step would have to read again.
    bool complement = true;
    for (int sample = 0; sample < 256; ++sample) complement = complement && admitted[sample] == 255 - sample;
    const std::uint8_t* const imageSamples = bytes();
    std::uint8_t* const coveragePlane = maskCoverage_.get();
    const std::size_t imageColumns = width, imageStride = bytesPerRow;
    inRowPieces(height, width, [&](std::size_t y0, std::size_t y1) {
      const std::uint8_t* const samples = imageSamples;
      std::uint8_t* const plane = coveragePlane;
      const std::size_t columns = imageColumns, stride = imageStride;
      for (std::size_t y = y0; y < y1; ++y) {
        const std::uint8_t* in = samples + y * stride;
        std::uint8_t* out = plane + y * columns;
        if (complement) {
          for (std::size_t x = 0; x < columns; ++x) out[x] = static_cast<std::uint8_t>(255 - in[x]);
        } else {
          for (std::size_t x = 0; x < columns; ++x) out[x] = admitted[in[x]];
        }
      }
    });
  });
  return {maskCoverage_.get(), width, height, width, 1};
}

bool CGImage::isOpaque() const {
  std::call_once(opaqueOnce_, [this] {
    if (layout == ImageLayout::Gray) {
      opaque_ = true;
      return;
    }
    const PlaneView alpha = coverage();
    // Pieces stop at the first row that is not opaque, or once another piece has found one.
    std::atomic<bool> opaque = true;
    inRowPieces(height, width * alpha.pixelBytes, [&](std::size_t y0, std::size_t y1) {
      for (std::size_t y = y0; y < y1 && opaque.load(std::memory_order_relaxed); ++y) {
        const std::uint8_t* row = alpha.data + y * alpha.rowBytes;
        std::uint8_t all = 255;
        for (std::size_t x = 0; x < width; ++x) all &= row[x * alpha.pixelBytes];
        if (all != 255) opaque.store(false, std::memory_order_relaxed);
      }
    });
    opaque_ = opaque.load();
  });
  return opaque_;
}

const std::uint8_t* CGImage::keptAlpha() const noexcept {
  if (alphaRowsMade_.load(std::memory_order_acquire) != height) return nullptr;
  return alpha_.get();
}

void CGImage::makeAlphaRows(std::size_t y0, std::size_t y1) const {
  if (layout != ImageLayout::RgbaPremultiplied && layout != ImageLayout::RgbaStraight) return;
  // Memory that cannot be had leaves the image without a kept alpha: the
  // draws then read the alpha from the pixels, as they would anyway.
  std::call_once(alphaMemoryOnce_, [this] {
    alpha_ = tamsel::graphics::allocateUninitialised(width * height);
    if (alpha_) alphaRowMade_.assign(height, 0);
  });
  if (!alpha_) return;
  // Premultiplying keeps each alpha, so the provider's bytes serve either layout.
  std::size_t made = 0;
  for (std::size_t y = y0; y < std::min(y1, height); ++y) {
    if (alphaRowMade_[y]) continue;
    const std::uint8_t* in = bytes() + y * bytesPerRow + 3;
    std::uint8_t* out = alpha_.get() + y * width;
    for (std::size_t x = 0; x < width; ++x) out[x] = in[4 * x];
    alphaRowMade_[y] = 1;
    ++made;
  }
  if (made != 0) alphaRowsMade_.fetch_add(made, std::memory_order_acq_rel);
}

namespace {

// The layout that the arguments describe, if it is one we draw.
std::optional<ImageLayout> imageLayout(size_t bitsPerComponent, size_t bitsPerPixel, CGColorSpaceRef space,
                                       CGBitmapInfo bitmapInfo) {
  if (bitsPerComponent != 8 || (bitmapInfo & ~CGBitmapInfo{kCGBitmapAlphaInfoMask}) != 0) return std::nullopt;
  const CGColorSpaceModel model = CGColorSpaceGetModel(space);
  switch (bitmapInfo) {
    case kCGImageAlphaPremultipliedLast:
      if (bitsPerPixel == 32 && model == kCGColorSpaceModelRGB) return ImageLayout::RgbaPremultiplied;
      break;
    case kCGImageAlphaLast:
      if (bitsPerPixel == 32 && model == kCGColorSpaceModelRGB) return ImageLayout::RgbaStraight;
      break;
    case kCGImageAlphaNone:
      if (bitsPerPixel == 8 && model == kCGColorSpaceModelMonochrome) return ImageLayout::Gray;
      break;
    case kCGImageAlphaOnly:
      if (bitsPerPixel == 8 && !space) return ImageLayout::AlphaOnly;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Whether the provider holds every pixel of a width × height image whose
// rows are bytesPerRow apart (the last row needs only its pixels).
bool holdsPixels(CGDataProviderRef provider, size_t width, size_t height, size_t bytesPerPixel, size_t bytesPerRow) {
  if (!provider) return false;
  if (!tamsel::graphics::withinLimits(width, height, bytesPerRow, bytesPerPixel)) return false;
  return provider->data->length >= (height - 1) * bytesPerRow + width * bytesPerPixel;
}

}  // namespace

extern "C" {

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
                         CGColorSpaceRef space, CGBitmapInfo bitmapInfo, CGDataProviderRef provider,
                         const CGFloat* decode, bool shouldInterpolate, CGColorRenderingIntent) {
  const auto layout = imageLayout(bitsPerComponent, bitsPerPixel, space, bitmapInfo);
  if (!layout || !holdsPixels(provider, width, height, bitsPerPixel / 8, bytesPerRow)) return nullptr;
  const std::array<double, 2> range =
      decode ? std::array<double, 2>{decode[0], decode[1]} : std::array<double, 2>{0, 1};
  return new CGImage(*layout, width, height, bytesPerRow, Ref<CGColorSpace>::retain(space), bitmapInfo,
                     Ref<CGDataProvider>::retain(provider), range, shouldInterpolate);
}

CGImageRef CGImageMaskCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                             size_t bytesPerRow, CGDataProviderRef provider, const CGFloat* decode,
                             bool shouldInterpolate) {
  if (bitsPerComponent != 8 || bitsPerPixel != 8) return nullptr;
  if (!holdsPixels(provider, width, height, 1, bytesPerRow)) return nullptr;
  std::array<double, 2> range{0, 1};
  if (decode) {
    if (!std::isfinite(decode[0]) || !std::isfinite(decode[1])) return nullptr;
    range = {decode[0], decode[1]};
  }
  return new CGImage(ImageLayout::Mask, width, height, bytesPerRow, nullptr, kCGImageAlphaNone,
                     Ref<CGDataProvider>::retain(provider), range, shouldInterpolate);
}

size_t CGImageGetWidth(CGImageRef image) { return image ? image->width : 0; }
size_t CGImageGetHeight(CGImageRef image) { return image ? image->height : 0; }
size_t CGImageGetBitsPerComponent(CGImageRef image) { return image ? 8 : 0; }
size_t CGImageGetBitsPerPixel(CGImageRef image) { return image ? image->bytesPerPixel() * 8 : 0; }
size_t CGImageGetBytesPerRow(CGImageRef image) { return image ? image->bytesPerRow : 0; }
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image) { return image ? image->space.get() : nullptr; }
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image) { return image ? image->bitmapInfo : 0; }
bool CGImageIsMask(CGImageRef image) { return image && image->layout == ImageLayout::Mask; }
CGDataProviderRef CGImageGetDataProvider(CGImageRef image) { return image ? image->provider.get() : nullptr; }

CGImageRef CGImageRetain(CGImageRef image) {
  tamsel::refRetain(image);
  return image;
}

void CGImageRelease(CGImageRef image) { tamsel::refRelease(image); }

CGImageRef CGImageCreateCopy(CGImageRef image) {
  if (!image) return nullptr;
  return new CGImage(image->layout, image->width, image->height, image->bytesPerRow, image->space, image->bitmapInfo,
                     image->provider, image->decode, image->shouldInterpolate);
}

void TamselImageMakeAlphaRows(CGImageRef image, size_t firstRow, size_t endRow) {
  if (image) image->makeAlphaRows(firstRow, endRow);
}

}  // extern "C"
