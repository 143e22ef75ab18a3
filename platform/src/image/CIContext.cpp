// Contexts render graphs into new CGImages, or draw them into a bound
// CGContext through the 2D drawing service.
//
// Colour spaces: the working and output spaces given in the options are kept
// but every space is treated alike; no colour conversion takes place.
#include <new>

#include "graphics/Objects.h"
#include "image/PixelRect.h"
#include "image/Render.h"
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
// so the pixels are never copied.
CGImageRef renderImage(const tamsel::image::Node& node, const PixelRect& rect) {
  const auto width = static_cast<std::size_t>(rect.width());
  const auto height = static_cast<std::size_t>(rect.height());
  const std::size_t bytesPerRow = 4 * width;
  const std::size_t size = bytesPerRow * height;
  auto pixels = tamsel::graphics::allocateUninitialised(size);
  if (!pixels) return nullptr;
  tamsel::image::renderRgba8(node, rect, pixels.get(), bytesPerRow);
  auto data = Ref<CFData>::adopt(new CFData(std::move(pixels), size));
  auto provider = Ref<CGDataProvider>::adopt(CGDataProviderCreateWithCFData(data.get()));
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
  return CGImageCreate(width, height, 8, 32, bytesPerRow, space.get(), kCGImageAlphaPremultipliedLast, provider.get(),
                       nullptr, false, kCGRenderingIntentDefault);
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
  if (auto source = dynamic_cast<const tamsel::image::SourceNode*>(&node);
      source && source->layout() == tamsel::image::SourceLayout::PremultipliedRgba && source->extent() == *rect) {
    return CGImageRetain(source->image());
  }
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
  auto rendered = Ref<CGImage>::adopt(createCGImage(image, fromRect));
  if (!rendered) return;
  // The rendering covers fromRect rounded outward to whole pixels; map that
  // larger rectangle the way fromRect maps onto inRect, so the scale holds,
  // and clip to inRect, so the rounding does not spill beyond it.
  fromRect = CGRectStandardize(fromRect);
  inRect = CGRectStandardize(inRect);
  const CGFloat scaleX = inRect.size.width / fromRect.size.width;
  const CGFloat scaleY = inRect.size.height / fromRect.size.height;
  const CGRect target =
      CGRectMake(inRect.origin.x + (static_cast<CGFloat>(pixels->x0) - fromRect.origin.x) * scaleX,
                 inRect.origin.y + (static_cast<CGFloat>(pixels->y0) - fromRect.origin.y) * scaleY,
                 static_cast<CGFloat>(pixels->width()) * scaleX, static_cast<CGFloat>(pixels->height()) * scaleY);
  if (CGRectEqualToRect(target, inRect)) {
    CGContextDrawImage(context_.get(), target, rendered.get());
    return;
  }
  CGContextSaveGState(context_.get());
  CGContextClipToRect(context_.get(), inRect);
  CGContextDrawImage(context_.get(), target, rendered.get());
  CGContextRestoreGState(context_.get());
}
