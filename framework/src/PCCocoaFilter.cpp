// The base filter: the image path (`outputImage`), the host-bitmap path
// (`newDrawnBackdoorInContext`), the cached conversion context and the
// default drawing step that puts the host's content back.
#include "tamsel/PCCocoaFilter.h"

#include <cmath>

#include "raster_internal/WorkingBitmap.h"
#include "tamsel/Raster.h"

using tamsel::Ref;

namespace {

// The input image is set by key but not described.
const tamsel::Parameter kParameters[] = {
    {kCIInputImageKey, &PCCocoaFilter::inputImage},
    {"inputHideOriginal",
     &PCCocoaFilter::inputHideOriginal,
     {.displayName = "Hide Original Content",
      .type = kCIAttributeTypeBoolean,
      .defaultValue = tamsel::ParameterConstant::boolean(false)}},
};

}  // namespace

PCCocoaFilter::PCCocoaFilter() { declareParameters(kParameters); }

// The members release the conversion context and any snapshot still held.
PCCocoaFilter::~PCCocoaFilter() = default;

bool PCCocoaFilter::maximizeAlpha() { return true; }

CGImageRef PCCocoaFilter::newCGImageFromCIImage(const CIImage* image) {
  // Nothing to convert: the cache is neither made nor remade for it.
  if (!image) return nullptr;
  const CGRect extent = image->extent();
  // Plain comparisons: a NaN size never counts as larger and reuses the context.
  if (!convertContext || extent.size.width > convertContextSize.width ||
      extent.size.height > convertContextSize.height) {
    convertContext.reset();
    auto carrier = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(extent.size.width, extent.size.height));
    convertContext = PCAdditions::contextWithCGContext(carrier.get(), nullptr);
    convertContextSize = extent.size;
  }
  return convertContext->createCGImage(image, extent);
}

bool PCCocoaFilter::readsContentAlpha() const { return false; }

void PCCocoaFilter::performCoreFilter(CGContextRef context, CGImageRef /*image*/, CGRect /*bounds*/, CGRect extent) {
  if (_initialImage && !inputHideOriginal.boolValue()) CGContextDrawImage(context, extent, _initialImage.get());
}

CGImageRef PCCocoaFilter::newDrawnBackdoorInContext(CGContextRef context, double resolution) {
  const double width = static_cast<double>(CGBitmapContextGetWidth(context));
  const double height = static_cast<double>(CGBitmapContextGetHeight(context));
  const CGRect frame = CGRectMake(0, 0, width, height);

  // Only a finite resolution above 0 with a finite reciprocal gives a scale
  // under which the content comes back into the bitmap; for any other the
  // host keeps its bitmap as it handed it, alpha unstretched.
  const bool drawable = resolution > 0 && std::isfinite(resolution) && std::isfinite(1 / resolution);
  if (!drawable) return CGBitmapContextCreateImage(context);

  Ref<CGImage> entry;
  const auto scan = tamsel::raster::snapshotAndScan(context, maximizeAlpha(), entry);
  const CGRect bounds = scan.bounds;
  if (CGRectIsEmpty(bounds)) return entry.leak();

  // Taken after the scan, so that the effect sees the stretched alpha. A
  // scan that changed no pixel leaves the bitmap as the entry snapshot holds
  // it, and images are immutable, so that snapshot serves.
  auto working = scan.stretched ? Ref<CGImage>::adopt(CGBitmapContextCreateImage(context)) : entry;
  CGContextClearRect(context, frame);
  // Unstretched, the cleared memory still holds the entry content, which a
  // base step drawn onto it unchanged then need not copy back.
  if (!scan.stretched) TamselBitmapContextKeepSnapshot(context, entry.get());
  CGContextSaveGState(context);
  CGContextScaleCTM(context, 1 / resolution, 1 / resolution);
  _initialImage = entry;
  try {
    performCoreFilter(context, working.get(), bounds, frame);
  } catch (...) {
    // The host's bitmap must not be left cleared and scaled by a failed effect.
    _initialImage.reset();
    CGContextRestoreGState(context);
    tamsel::raster::restorePixels(context, entry.get());
    throw;
  }
  _initialImage.reset();
  TamselBitmapContextKeepSnapshot(context, nullptr);
  CGContextRestoreGState(context);
  return entry.leak();
}

Ref<CIImage> PCCocoaFilter::outputImage() {
  CIImage* input = inputImage.imageValue();
  if (!input) return nullptr;
  const CGRect extent = input->extent();

  // Every byte of the working bitmap is written below, so its memory needs no clearing first.
  auto bitmap = Ref<CGContext>::adopt(tamsel::raster::createGenericRGBForOverwrite(extent));
  if (!bitmap) return Ref<CIImage>::retain(input);

  // The effect is told the bitmap's rectangle in whole pixels, whatever the
  // extent's origin or fractions, so that it draws where the content is.
  const double width = static_cast<double>(CGBitmapContextGetWidth(bitmap.get()));
  const double height = static_cast<double>(CGBitmapContextGetHeight(bitmap.get()));
  const CGRect frame = CGRectMake(0, 0, width, height);
  auto source = Ref<CGImage>::adopt(newCGImageFromCIImage(input));
  // The rendering covers the extent rounded outward to whole pixels; drawn at
  // its own size, with the extent's corner on the bitmap's, it is copied
  // rather than resampled, and what lies beyond the bitmap is cut away.
  const CGRect rendered = CGRectIntegral(extent);
  const CGRect placed = CGRectMake(rendered.origin.x - extent.origin.x, rendered.origin.y - extent.origin.y,
                                   static_cast<double>(CGImageGetWidth(source.get())),
                                   static_cast<double>(CGImageGetHeight(source.get())));
  // The content is the rendering itself when it lies as the bitmap does.
  const bool asRendered = !source || CGRectEqualToRect(placed, frame);
  // The alpha plane is kept by an image of the effect's own over the same
  // pixels, so that it goes with the effect rather than staying with the
  // caller's image, which the rendering may be.
  const bool keepAlpha = source && asRendered && readsContentAlpha();
  if (keepAlpha) source = Ref<CGImage>::adopt(CGImageCreateCopy(source.get()));
  auto scanned = tamsel::raster::fillWorkingBitmap(bitmap.get(), placed, source.get(), keepAlpha);
  // A rendering of another size or place than the bitmap's (a fractional
  // extent) would be squeezed into `frame` by every effect that draws it
  // there, so the effect gets the content as it now lies in the bitmap,
  // taken before the stretch.
  auto content = asRendered ? source : Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
  source.reset();
  const CGRect bounds = scanned ? scanned->finish(maximizeAlpha(), height).bounds
                                : PCPixelRectForBitmapContext(bitmap.get(), maximizeAlpha(), width, height);

  CGContextSaveGState(bitmap.get());
  performCoreFilter(bitmap.get(), content.get(), bounds, frame);
  CGContextRestoreGState(bitmap.get());
  content.reset();

  // The bitmap is released here, so its pixels can move into the snapshot uncopied.
  auto snapshot = Ref<CGImage>::adopt(TamselBitmapContextReleaseIntoImage(bitmap.leak()));
  return CIImage::imageWithCGImage(snapshot.get());
}
