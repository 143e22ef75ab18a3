// The bitmap makers: one core function fixes the format, the 16-byte row
// alignment, the rounding of sizes, the drawing settings and the failure
// report; the variants choose the colour model.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>

#include "raster_internal/WorkingBitmap.h"
#include "PixelCount.h"
#include "tamsel/Raster.h"

using tamsel::Ref;
using tamsel::raster::alignedBytesPerRow;
using tamsel::raster::wholePixelCount;

namespace {

// The reasons print their numbers as signed 64-bit values; larger counts
// show as the largest such value.
int64_t printable(uint64_t count) {
  return static_cast<int64_t>(std::min<uint64_t>(count, std::numeric_limits<int64_t>::max()));
}

[[noreturn]] void raise(const char* format, uint64_t width, uint64_t height, uint64_t bytesPerRow) {
  char reason[160];
  std::snprintf(reason, sizeof reason, format, printable(width), printable(height), printable(bytesPerRow));
  throw NSException(kPCBitmapContextCreateException, reason);
}

constexpr const char* kZeroSizeReason = "Unable to create zero size context (%" PRId64 ", %" PRId64 ", %" PRId64 ")";
constexpr const char* kRefusedReason = "Unable to create bitmap context (%" PRId64 ", %" PRId64 ", %" PRId64 ")";

// Whether the drawing service would refuse a bitmap of this size anyway; such
// a request is refused here before any memory is asked for.
bool beyondLimits(uint64_t width, uint64_t height, bool rowFits, uint64_t bytesPerRow) {
  if (!rowFits || width > kTamselMaxBitmapSide || height > kTamselMaxBitmapSide) return true;
  uint64_t bytes = 0;
  return __builtin_mul_overflow(bytesPerRow, height, &bytes) || bytes > kTamselMaxBitmapBytes;
}

Ref<CGColorSpace> namedSpace(const char* name) { return Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(name)); }

// The core maker: `create` is the drawing service's maker that gives the
// memory its initial content.
using BitmapMaker = CGContextRef (*)(void*, size_t, size_t, size_t, size_t, CGColorSpaceRef, CGBitmapInfo);

CGContextRef makeBitmap(CGBitmapInfo info, CGColorSpaceRef space, uint64_t bytesPerPixel, double width, double height,
                        BitmapMaker create) {
  const uint64_t wholeWidth = wholePixelCount(width);
  const uint64_t wholeHeight = wholePixelCount(height);
  uint64_t bytesPerRow = 0;
  const bool rowFits = alignedBytesPerRow(wholeWidth, bytesPerPixel, bytesPerRow);
  if (!rowFits) bytesPerRow = std::numeric_limits<uint64_t>::max();

  if (bytesPerRow == 0 || wholeHeight == 0) raise(kZeroSizeReason, wholeWidth, wholeHeight, bytesPerRow);
  if (beyondLimits(wholeWidth, wholeHeight, rowFits, bytesPerRow))
    raise(kRefusedReason, wholeWidth, wholeHeight, bytesPerRow);

  CGContextRef context = create(nullptr, wholeWidth, wholeHeight, 8, bytesPerRow, space, info);
  if (!context) raise(kRefusedReason, wholeWidth, wholeHeight, bytesPerRow);
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  CGContextSetShouldAntialias(context, true);
  return context;
}

CGContextRef createForOverwrite(void* /*data*/, size_t width, size_t height, size_t bitsPerComponent,
                                size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info) {
  return TamselBitmapContextCreateForOverwrite(width, height, bitsPerComponent, bytesPerRow, space, info);
}

}  // namespace

extern "C" {

uint64_t PCAlignedBytesPerRow(uint64_t width, uint64_t bytesPerPixel) {
  uint64_t bytesPerRow = 0;
  // A row too long for 64 bits answers the longest aligned length instead.
  if (!alignedBytesPerRow(width, bytesPerPixel, bytesPerRow)) return std::numeric_limits<uint64_t>::max() & ~15ull;
  return bytesPerRow;
}

CGContextRef PCBitmapContextCreate(CGBitmapInfo info, CGColorSpaceRef space, uint64_t bytesPerPixel, double width,
                                   double height) {
  return makeBitmap(info, space, bytesPerPixel, width, height, CGBitmapContextCreate);
}

CGContextRef PCBitmapContextCreateRGBWithColorSpace(CGColorSpaceRef space, double width, double height) {
  return PCBitmapContextCreate(kCGImageAlphaPremultipliedLast, space, 4, width, height);
}

CGContextRef PCBitmapContextCreateGenericRGB(double width, double height) {
  return PCBitmapContextCreateRGBWithColorSpace(namedSpace(kCGColorSpaceGenericRGB).get(), width, height);
}

CGContextRef PCBitmapContextCreateGenericGray(double width, double height) {
  return PCBitmapContextCreate(kCGImageAlphaNone, namedSpace(kCGColorSpaceGenericGray).get(), 1, width, height);
}

CGContextRef PCBitmapContextCreateAlpha(double width, double height) {
  return PCBitmapContextCreate(kCGImageAlphaOnly, nullptr, 1, width, height);
}

CGContextRef PCBitmapContextCreateGenericRGBWithFilterExtent(CGRect extent) {
  if (CGRectIsInfinite(extent) || CGRectIsEmpty(extent)) return nullptr;
  return PCBitmapContextCreateGenericRGB(extent.size.width, extent.size.height);
}

CGImageRef PCBitmapContextCreateMaskImage(CGContextRef context, const double* decode) {
  const auto* pixels = static_cast<const uint8_t*>(CGBitmapContextGetData(context));
  if (!pixels) return nullptr;
  const size_t width = CGBitmapContextGetWidth(context);
  const size_t height = CGBitmapContextGetHeight(context);
  const size_t bitsPerComponent = CGBitmapContextGetBitsPerComponent(context);
  const size_t bitsPerPixel = CGBitmapContextGetBitsPerPixel(context);
  const size_t bytesPerRow = CGBitmapContextGetBytesPerRow(context);
  size_t length = 0;
  if (__builtin_mul_overflow(bytesPerRow, height, &length)) return nullptr;

  // The mask is built on a copy, so that later drawing into the context leaves it as it is now.
  auto copy = Ref<CFData>::adopt(CFDataCreate(pixels, length));
  auto provider = Ref<CGDataProvider>::adopt(CGDataProviderCreateWithCFData(copy.get()));
  if (!provider) return nullptr;
  return CGImageMaskCreate(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, provider.get(), decode, false);
}

}  // extern "C"

CGContextRef tamsel::raster::createGenericRGBForOverwrite(CGRect extent) {
  if (CGRectIsInfinite(extent) || CGRectIsEmpty(extent)) return nullptr;
  return makeBitmap(kCGImageAlphaPremultipliedLast, namedSpace(kCGColorSpaceGenericRGB).get(), 4, extent.size.width,
                    extent.size.height, createForOverwrite);
}
