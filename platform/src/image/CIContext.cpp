// Contexts render graphs into new CGImages, or draw them into a bound
// CGContext through the 2D drawing service.
//
// Colour spaces: the working and output spaces given in the options are kept
// but every space is treated alike; no colour conversion takes place.
#include <algorithm>
#include <cmath>
#include <new>

#include "graphics/DrawingForFilters.h"
#include "image/GraphRendering.h"
#include "image/PixelRect.h"
#include "image/SourceNode.h"
#include "platform_internal/ThreadPool.h"
#include "tamsel/CoreImage.h"

using tamsel::Dictionary;
using tamsel::Ref;
using tamsel::image::PixelRect;

namespace {

Ref<CGColorSpace> spaceOption(const Dictionary* options, const char* key) {
  if (!options) return nullptr;
  return Ref<CGColorSpace>::retain(options->get(key).colorSpaceValue());
}

// A rectangle that a new image can hold: finite, not empty, within the
// drawing service's limits.
bool fitsAnImage(const PixelRect& rect) {
  if (rect.isEmpty()) return false;
  const auto width = static_cast<std::uint64_t>(rect.width());
  const auto height = static_cast<std::uint64_t>(rect.height());
  return width <= kTamselMaxBitmapSide && height <= kTamselMaxBitmapSide && 4 * width * height <= kTamselMaxBitmapBytes;
}

// A new premultiplied RGBA image of `rect` of `node`. The rendering is
// written straight into the memory that the image's byte buffer then owns,
// so the pixels are never copied. Memory beyond the pixel memory limit is
// refused as a bitmap is: a rendering that the caller goes on without would
// leave its pixels out unseen.
CGImageRef renderImage(const tamsel::image::Node& node, const PixelRect& rect) {
  const auto width = static_cast<std::size_t>(rect.width());
  const auto height = static_cast<std::size_t>(rect.height());
  const std::size_t bytesPerRow = 4 * width;
  const std::size_t size = bytesPerRow * height;
  auto pixels = tamsel::graphics::allocateUninitialised(size);
  if (!pixels) tamsel::graphics::refusePlane(width, height, bytesPerRow);
  tamsel::image::renderRgba8(node, rect, pixels.get(), bytesPerRow);
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
  return tamsel::graphics::createRgbaImageOwning(std::move(pixels), width, height, bytesPerRow, space.get());
}

// Images are immutable, so a premultiplied RGBA image asked for over exactly
// its extent is its own rendering.
bool isItsOwnRendering(const tamsel::image::Node& node, const PixelRect& rect) {
  const auto* source = dynamic_cast<const tamsel::image::SourceNode*>(&node);
  return source && source->layout() == tamsel::image::SourceLayout::PremultipliedRgba && source->extent() == rect;
}

// A quarter of a megabyte on one thread: a band stays in the processor's
// cache from its rendering to its composite. With more threads, both spread
// a band on them in pieces, and each band wakes the pool's workers twice, so
// bands grow to a megabyte a thread (a band's bytes do not depend on its
// height, as every pixel is rendered and composited on its own).
constexpr std::size_t kBandBytesOnOneThread = std::size_t{256} << 10;
constexpr std::size_t kBandBytesPerThread = std::size_t{1} << 20;

// Draws `pixels` of `node` at `target` a band of rows at a time, for a draw
// that lands pixel for pixel: the rendering never exists whole, and each
// band is composited while it is still in cache.
void drawInBands(CGContextRef context, const tamsel::image::Node& node, const PixelRect& pixels, CGRect target) {
  const auto width = static_cast<std::size_t>(pixels.width());
  const std::size_t bytesPerRow = 4 * width;
  const std::size_t threads = tamsel::threads::threadsForCall();
  const std::size_t bandBytes = threads == 1 ? kBandBytesOnOneThread : kBandBytesPerThread * threads;
  const std::size_t bandRows = std::max<std::size_t>(1, bandBytes / bytesPerRow);
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
  try {
    tamsel::image::BandRenderer renderer(node, pixels);
    for (std::int64_t top = pixels.y1 - 1; top >= pixels.y0; top -= static_cast<std::int64_t>(bandRows)) {
      const std::size_t rows = std::min(bandRows, static_cast<std::size_t>(top - pixels.y0 + 1));
      const std::size_t size = rows * bytesPerRow;
      auto bytes = tamsel::graphics::allocateUninitialised(size);
      if (!bytes) tamsel::graphics::refusePlane(width, rows, bytesPerRow);
      renderer.render(top, rows, bytes.get(), bytesPerRow);
      auto band = Ref<CGImage>::adopt(
          tamsel::graphics::createRgbaImageOwning(std::move(bytes), width, rows, bytesPerRow, space.get()));
      // The band's lowest row, y = top − rows + 1, sits that far above the target's bottom edge.
      const double bottom = static_cast<double>(top + 1 - static_cast<std::int64_t>(rows) - pixels.y0);
      CGContextDrawImage(
          context, CGRectMake(target.origin.x, target.origin.y + bottom, target.size.width, static_cast<double>(rows)),
          band.get());
    }
  } catch (const std::bad_alloc&) {
    // Beyond what the service can hold: draw nothing more, as the drawing service does.
  }
}

}  // namespace

CIContext::CIContext(Ref<CGContext> context, Ref<CGColorSpace> workingSpace, Ref<CGColorSpace> outputSpace)
    : context_(std::move(context)), workingSpace_(std::move(workingSpace)), outputSpace_(std::move(outputSpace)) {}

CIContext::~CIContext() = default;

Ref<CIContext> CIContext::contextWithCGContext(CGContextRef context, const Dictionary* options) {
  return Ref<CIContext>::adopt(new CIContext(Ref<CGContext>::retain(context),
                                             spaceOption(options, kCIContextWorkingColorSpace),
                                             spaceOption(options, kCIContextOutputColorSpace)));
}

Ref<CIContext> CIContext::contextWithOptions(const Dictionary* options) {
  return contextWithCGContext(nullptr, options);
}

CGImageRef CIContext::createCGImage(const CIImage* image, CGRect fromRect) {
  if (!image) return nullptr;
  const auto rect = tamsel::image::outwardPixels(fromRect);
  if (!rect || !fitsAnImage(*rect)) return nullptr;
  const auto& node = *image->node();
  // Images are immutable, so a premultiplied RGBA image asked for over exactly
  // its extent is its own rendering.
  if (isItsOwnRendering(node, *rect)) return CGImageRetain(static_cast<const tamsel::image::SourceNode&>(node).image());
  try {
    return renderImage(node, *rect);
  } catch (const std::bad_alloc&) {
    // Beyond what the service can hold: fail quietly, as the drawing service does.
    return nullptr;
  }
}

void CIContext::drawImage(const CIImage* image, CGRect inRect, CGRect fromRect) {
  if (!context_ || !image) return;
  const auto pixels = tamsel::image::outwardPixels(fromRect);
  if (!pixels || !fitsAnImage(*pixels)) return;
  // The rendering covers fromRect rounded outward to whole pixels; map that
  // larger rectangle the way fromRect maps onto inRect, so the scale holds,
  // and clip to inRect, so the rounding does not spill beyond it.
  const CGRect from = CGRectStandardize(fromRect);
  inRect = CGRectStandardize(inRect);
  const CGFloat scaleX = inRect.size.width / from.size.width;
  const CGFloat scaleY = inRect.size.height / from.size.height;
  const CGRect target =
      CGRectMake(inRect.origin.x + (static_cast<CGFloat>(pixels->x0) - from.origin.x) * scaleX,
                 inRect.origin.y + (static_cast<CGFloat>(pixels->y0) - from.origin.y) * scaleY,
                 static_cast<CGFloat>(pixels->width()) * scaleX, static_cast<CGFloat>(pixels->height()) * scaleY);
  const bool clipped = !CGRectEqualToRect(target, inRect);
  const auto& node = *image->node();
  if (!isItsOwnRendering(node, *pixels) &&
      tamsel::graphics::drawLandsPixelForPixel(context_.get(), target, static_cast<std::size_t>(pixels->width()),
                                               static_cast<std::size_t>(pixels->height()))) {
    if (clipped) {
      CGContextSaveGState(context_.get());
      CGContextClipToRect(context_.get(), inRect);
    }
    drawInBands(context_.get(), node, *pixels, target);
    if (clipped) CGContextRestoreGState(context_.get());
    return;
  }
  auto rendered = Ref<CGImage>::adopt(createCGImage(image, fromRect));
  if (!rendered) return;
  if (!clipped) {
    CGContextDrawImage(context_.get(), target, rendered.get());
    return;
  }
  CGContextSaveGState(context_.get());
  CGContextClipToRect(context_.get(), inRect);
  CGContextDrawImage(context_.get(), target, rendered.get());
  CGContextRestoreGState(context_.get());
}
