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

// The rows of a rendering made where they are composited: no band image is
// written, cleared or read back, and each span goes from the stage straight
// into the destination while it is in the first-level cache.
class RenderedRows final : public tamsel::graphics::RowSource {
public:
  RenderedRows(const tamsel::image::Node& node, const PixelRect& pixels) : renderer_(node, pixels), pixels_(pixels) {}

  void fillRow(std::size_t row, std::size_t column, std::size_t count, std::uint8_t* out) override {
    renderer_.renderPixels(pixels_.y1 - 1 - static_cast<std::int64_t>(row),
                           pixels_.x0 + static_cast<std::int64_t>(column), count, out);
  }

private:
  tamsel::image::BandRenderer renderer_;
  PixelRect pixels_;
};

// Draws `pixels` of `node` at `target`, for a draw that lands pixel for
// pixel: the rendering never exists, even in part.
void drawRendered(CGContextRef context, const tamsel::image::Node& node, const PixelRect& pixels, CGRect target) {
  try {
    RenderedRows rows(node, pixels);
    tamsel::graphics::drawRowsPixelForPixel(context, target, static_cast<std::size_t>(pixels.width()),
                                            static_cast<std::size_t>(pixels.height()), rows);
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
    drawRendered(context_.get(), node, *pixels, target);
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
