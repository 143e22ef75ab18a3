// The base filter: the image path (`outputImage`), the host-bitmap path
// (`newDrawnBackdoorInContext`), the cached conversion context and the
// default drawing step that puts the host's content back.
#include "tamsel/PCCocoaFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "OpaqueScan.h"
#include "OverwriteBitmap.h"
#include "tamsel/Raster.h"

using tamsel::Ref;
using tamsel::raster::OpaqueBoundsScanner;
using tamsel::raster::OpaqueScan;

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

// Copies the pixels of `snapshot`, taken from `context` earlier, back into
// the context's memory byte for byte, whatever its transformation and clip.
void restorePixels(CGContextRef context, CGImageRef snapshot) {
  auto* pixels = static_cast<uint8_t*>(CGBitmapContextGetData(context));
  if (!pixels || !snapshot) return;
  auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(snapshot)));
  if (!data) return;
  const uint8_t* source = CFDataGetBytePtr(data.get());
  const size_t rows = std::min(CGImageGetHeight(snapshot), CGBitmapContextGetHeight(context));
  const size_t sourceStride = CGImageGetBytesPerRow(snapshot);
  const size_t targetStride = CGBitmapContextGetBytesPerRow(context);
  const size_t rowBytes = std::min(sourceStride, targetStride);
  if (sourceStride == 0 || CFDataGetLength(data.get()) / sourceStride < rows) return;
  for (size_t row = 0; row < rows; ++row)
    std::memcpy(pixels + row * targetStride, source + row * sourceStride, rowBytes);
}

// Clears every byte of `bitmap`'s memory, row padding included.
void clearMemory(CGContextRef bitmap) {
  if (void* pixels = CGBitmapContextGetData(bitmap))
    std::memset(pixels, 0, CGBitmapContextGetBytesPerRow(bitmap) * CGBitmapContextGetHeight(bitmap));
}

// Puts `source` at `placed` into `bitmap`, which the caller has just made for
// overwriting, with the default graphics state: afterwards every byte of its
// memory is written, and the pixels are those of `source` drawn onto a
// transparent bitmap. An 8-bit premultiplied RGBA source at a whole-pixel
// place drawn source-over onto transparent pixels leaves exactly its bytes,
// so its rows are copied straight into the bitmap's memory (zeros around
// them) and scanned for the opaque bounds while they are in cache; the
// scanner is returned. Anything else is drawn by the drawing service onto the
// cleared bitmap, and nothing is scanned.
std::optional<OpaqueBoundsScanner> fillWorkingBitmap(CGContextRef bitmap, CGRect placed, CGImageRef source) {
  if (!source) {
    clearMemory(bitmap);
    return std::nullopt;
  }
  const bool wholePixels = placed.origin.x == std::floor(placed.origin.x) &&
                           placed.origin.y == std::floor(placed.origin.y) &&
                           placed.size.width == static_cast<double>(CGImageGetWidth(source)) &&
                           placed.size.height == static_cast<double>(CGImageGetHeight(source));
  const bool premultipliedRgba =
      !CGImageIsMask(source) && CGImageGetBitsPerComponent(source) == 8 && CGImageGetBitsPerPixel(source) == 32 &&
      (CGImageGetBitmapInfo(source) & kCGBitmapAlphaInfoMask) == kCGImageAlphaPremultipliedLast;
  auto* pixels = static_cast<uint8_t*>(CGBitmapContextGetData(bitmap));
  auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(source)));
  const size_t sourceStride = CGImageGetBytesPerRow(source);
  const auto sourceWidth = static_cast<int64_t>(CGImageGetWidth(source));
  const auto sourceHeight = static_cast<int64_t>(CGImageGetHeight(source));
  if (!wholePixels || !premultipliedRgba || !pixels || !data || CGBitmapContextGetBitsPerPixel(bitmap) != 32 ||
      sourceStride < 4 * static_cast<size_t>(sourceWidth) ||
      CFDataGetLength(data.get()) < sourceStride * static_cast<size_t>(sourceHeight)) {
    clearMemory(bitmap);
    CGContextDrawImage(bitmap, placed, source);
    return std::nullopt;
  }
  // User space has y upwards and memory its top row first: source row i
  // lands on bitmap row (bitmap height − placed y − source height + i).
  const auto width = static_cast<int64_t>(CGBitmapContextGetWidth(bitmap));
  const auto height = static_cast<int64_t>(CGBitmapContextGetHeight(bitmap));
  const auto left = static_cast<int64_t>(placed.origin.x);
  const int64_t topRow = height - static_cast<int64_t>(placed.origin.y) - sourceHeight;
  const int64_t firstColumn = std::clamp<int64_t>(left, 0, width);
  const int64_t lastColumn = std::clamp<int64_t>(left + sourceWidth, firstColumn, width);
  const size_t targetStride = CGBitmapContextGetBytesPerRow(bitmap);
  const size_t before = 4 * static_cast<size_t>(firstColumn);
  const size_t inside = 4 * static_cast<size_t>(lastColumn - firstColumn);
  const uint8_t* bytes = CFDataGetBytePtr(data.get());
  OpaqueBoundsScanner scanner(pixels, static_cast<uint64_t>(width), static_cast<uint64_t>(height), targetStride);
  for (int64_t row = 0; row < height; ++row) {
    uint8_t* target = pixels + static_cast<size_t>(row) * targetStride;
    if (row < topRow || row >= topRow + sourceHeight || inside == 0) {
      std::memset(target, 0, targetStride);
      continue;
    }
    std::memset(target, 0, before);
    std::memcpy(target + before,
                bytes + static_cast<size_t>(row - topRow) * sourceStride + 4 * static_cast<size_t>(firstColumn - left),
                inside);
    std::memset(target + before + inside, 0, targetStride - before - inside);
    scanner.scanRow(static_cast<uint64_t>(row), static_cast<uint64_t>(firstColumn), static_cast<uint64_t>(lastColumn));
  }
  return scanner;
}

// The host's bitmap as it is now (`snapshot`, as CGBitmapContextCreateImage
// makes it) and the opaque-bounds scan of it over its own size, the stretch
// applied to the bitmap when `stretch` asks for it. For an RGBA bitmap of the
// makers' row layout both come from one pass: each row is scanned as it is
// copied, while it is in cache.
OpaqueScan snapshotAndScan(CGContextRef context, bool stretch, Ref<CGImage>& snapshot) {
  const size_t width = CGBitmapContextGetWidth(context), height = CGBitmapContextGetHeight(context);
  const size_t stride = CGBitmapContextGetBytesPerRow(context);
  auto* pixels = static_cast<uint8_t*>(CGBitmapContextGetData(context));
  Ref<CGContext> copy;
  if (pixels && CGBitmapContextGetBitsPerPixel(context) == 32 && stride == PCAlignedBytesPerRow(width, 4)) {
    copy = Ref<CGContext>::adopt(TamselBitmapContextCreateForOverwrite(
        width, height, 8, stride, CGBitmapContextGetColorSpace(context), CGBitmapContextGetBitmapInfo(context)));
  }
  if (!copy) {
    snapshot = Ref<CGImage>::adopt(CGBitmapContextCreateImage(context));
    return tamsel::raster::scanOpaqueBounds(context, stretch, static_cast<double>(width), static_cast<double>(height));
  }
  auto* target = static_cast<uint8_t*>(CGBitmapContextGetData(copy.get()));
  OpaqueBoundsScanner scanner(pixels, width, height, stride);
  for (size_t row = 0; row < height; ++row) {
    std::memcpy(target + row * stride, pixels + row * stride, stride);
    scanner.scanRow(row, 0, width);
  }
  snapshot = Ref<CGImage>::adopt(TamselBitmapContextReleaseIntoImage(copy.leak()));
  return scanner.finish(stretch, static_cast<double>(height));
}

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
  const auto scan = snapshotAndScan(context, maximizeAlpha(), entry);
  const CGRect bounds = scan.bounds;
  if (CGRectIsEmpty(bounds)) return entry.leak();

  // Taken after the scan, so that the effect sees the stretched alpha. A
  // scan that changed no pixel leaves the bitmap as the entry snapshot holds
  // it, and images are immutable, so that snapshot serves.
  auto working = scan.stretched ? Ref<CGImage>::adopt(CGBitmapContextCreateImage(context)) : entry;
  CGContextClearRect(context, frame);
  CGContextSaveGState(context);
  CGContextScaleCTM(context, 1 / resolution, 1 / resolution);
  _initialImage = entry;
  try {
    performCoreFilter(context, working.get(), bounds, frame);
  } catch (...) {
    // The host's bitmap must not be left cleared and scaled by a failed effect.
    _initialImage.reset();
    CGContextRestoreGState(context);
    restorePixels(context, entry.get());
    throw;
  }
  _initialImage.reset();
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
  auto scanned = fillWorkingBitmap(bitmap.get(), placed, source.get());
  // A rendering of another size or place than the bitmap's (a fractional
  // extent) would be squeezed into `frame` by every effect that draws it
  // there, so the effect gets the content as it now lies in the bitmap,
  // taken before the stretch.
  const bool asRendered = !source || CGRectEqualToRect(placed, frame);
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
