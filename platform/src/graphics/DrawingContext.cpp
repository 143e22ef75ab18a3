// Bitmap contexts, their snapshots, and the graphics-state functions.
#include "graphics/DrawingContext.h"

#include <cstring>

#include "graphics/PixelMath.h"
#include "graphics/SizeLimits.h"
#include "platform_internal/ParallelBytes.h"

using tamsel::Ref;
using tamsel::graphics::PixelFormat;

CGContext::CGContext(PixelFormat format, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                     tamsel::graphics::ByteBlock pixels, Ref<CGColorSpace> space, CGBitmapInfo bitmapInfo)
    : format(format),
      width(width),
      height(height),
      bytesPerRow(bytesPerRow),
      pixels(std::move(pixels)),
      space(std::move(space)),
      bitmapInfo(bitmapInfo),
      state(bounds()) {}

void CGContext::clearRowLater(std::int64_t y) {
  keptSnapshot_.reset();
  if (pendingClear_.empty()) pendingClear_.assign(height, 0);
  const auto index = static_cast<std::size_t>(y);
  if (pendingClear_[index]) return;
  pendingClear_[index] = 1;
  pendingClears_.fetch_add(1, std::memory_order_relaxed);
}

std::uint8_t* CGContext::memory() const noexcept {
  for (std::size_t y = 0; pendingClears_ != 0 && y < height; ++y) row(static_cast<std::int64_t>(y));
  keptSnapshot_.reset();
  return pixels.get();
}

namespace {

using tamsel::graphics::ImageLayout;

ImageLayout imageLayoutOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::Rgba:
      return ImageLayout::RgbaPremultiplied;
    case PixelFormat::Gray:
      return ImageLayout::Gray;
    case PixelFormat::Alpha:
      break;
  }
  return ImageLayout::AlphaOnly;
}

// An image of the context's layout over `data`.
CGImageRef imageOver(const CGContext& context, Ref<CFData> data) {
  auto provider = Ref<CGDataProvider>::adopt(new CGDataProvider(std::move(data)));
  return new CGImage(imageLayoutOf(context.format), context.width, context.height, context.bytesPerRow, context.space,
                     context.bitmapInfo, std::move(provider), {0, 1}, true);
}

tamsel::graphics::GraphicsState* stateOf(CGContextRef context) { return context ? &context->state : nullptr; }

enum class Memory { Zeroed, Unspecified };

CGContextRef newBitmapContext(size_t width, size_t height, size_t bitsPerComponent, size_t bytesPerRow,
                              CGColorSpaceRef space, CGBitmapInfo bitmapInfo, Memory memory) {
  if (bitsPerComponent != 8) return nullptr;
  const CGColorSpaceModel model = CGColorSpaceGetModel(space);
  PixelFormat format;
  if (bitmapInfo == kCGImageAlphaPremultipliedLast && model == kCGColorSpaceModelRGB) {
    format = PixelFormat::Rgba;
  } else if (bitmapInfo == kCGImageAlphaNone && model == kCGColorSpaceModelMonochrome) {
    format = PixelFormat::Gray;
  } else if (bitmapInfo == kCGImageAlphaOnly && !space) {
    format = PixelFormat::Alpha;
  } else {
    return nullptr;
  }
  // Refused before any memory is asked for.
  if (!tamsel::graphics::withinLimits(width, height, bytesPerRow, tamsel::graphics::bytesPerPixel(format))) {
    return nullptr;
  }
  const std::size_t size = bytesPerRow * height;
  auto pixels = memory == Memory::Zeroed ? tamsel::graphics::allocateZeroedBytes(size)
                                         : tamsel::graphics::allocateUninitialised(size);
  if (!pixels) return nullptr;
  return new CGContext(format, width, height, bytesPerRow, std::move(pixels), Ref<CGColorSpace>::retain(space),
                       bitmapInfo);
}

}  // namespace

extern "C" {

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, CGBitmapInfo bitmapInfo) {
  if (data) return nullptr;
  return newBitmapContext(width, height, bitsPerComponent, bytesPerRow, space, bitmapInfo, Memory::Zeroed);
}

CGContextRef TamselBitmapContextCreateForOverwrite(size_t width, size_t height, size_t bitsPerComponent,
                                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo) {
  return newBitmapContext(width, height, bitsPerComponent, bytesPerRow, space, bitmapInfo, Memory::Unspecified);
}

void* CGBitmapContextGetData(CGContextRef context) { return context ? context->memory() : nullptr; }
size_t CGBitmapContextGetWidth(CGContextRef context) { return context ? context->width : 0; }
size_t CGBitmapContextGetHeight(CGContextRef context) { return context ? context->height : 0; }
size_t CGBitmapContextGetBitsPerComponent(CGContextRef context) { return context ? 8 : 0; }
size_t CGBitmapContextGetBitsPerPixel(CGContextRef context) {
  return context ? tamsel::graphics::bytesPerPixel(context->format) * 8 : 0;
}
size_t CGBitmapContextGetBytesPerRow(CGContextRef context) { return context ? context->bytesPerRow : 0; }
CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef context) { return context ? context->space.get() : nullptr; }
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef context) { return context ? context->bitmapInfo : 0; }

CGImageRef CGBitmapContextCreateImage(CGContextRef context) {
  if (!context || !context->pixels) return nullptr;
  auto data = Ref<CFData>::adopt(CFDataCreate(context->memory(), context->bytesPerRow * context->height));
  if (!data) return nullptr;
  return imageOver(*context, std::move(data));
}

CGImageRef TamselBitmapContextReleaseIntoImage(CGContextRef context) {
  if (!context) return nullptr;
  auto owned = Ref<CGContext>::adopt(context);
  if (owned->retainCount() != 1 || !owned->pixels) return CGBitmapContextCreateImage(owned.get());
  owned->memory();
  const std::size_t length = owned->bytesPerRow * owned->height;
  auto data = Ref<CFData>::adopt(new CFData(std::move(owned->pixels), length));
  return imageOver(*owned, std::move(data));
}

void TamselBitmapContextKeepSnapshot(CGContextRef context, CGImageRef snapshot) {
  if (!context) return;
  const bool fits = snapshot && context->pixels && context->format == tamsel::graphics::PixelFormat::Rgba &&
                    snapshot->layout == ImageLayout::RgbaPremultiplied && snapshot->width == context->width &&
                    snapshot->height == context->height && snapshot->bytesPerRow == context->bytesPerRow;
  context->keepSnapshot(fits ? Ref<CGImage>::retain(snapshot) : nullptr);
}

CGContextRef CGContextRetain(CGContextRef context) {
  tamsel::refRetain(context);
  return context;
}

void CGContextRelease(CGContextRef context) { tamsel::refRelease(context); }

// ---- Graphics state ----

void CGContextSaveGState(CGContextRef context) {
  if (context) context->saved.push_back(context->state);
}

void CGContextRestoreGState(CGContextRef context) {
  if (!context || context->saved.empty()) return;
  context->state = std::move(context->saved.back());
  context->saved.pop_back();
}

void CGContextSetAlpha(CGContextRef context, CGFloat alpha) {
  if (auto* state = stateOf(context)) state->alpha = std::isnan(alpha) ? 0 : std::clamp(alpha, 0.0, 1.0);
}

void CGContextSetInterpolationQuality(CGContextRef context, CGInterpolationQuality quality) {
  if (auto* state = stateOf(context)) state->interpolation = quality;
}

CGInterpolationQuality CGContextGetInterpolationQuality(CGContextRef context) {
  return context ? context->state.interpolation : kCGInterpolationDefault;
}

void CGContextSetShouldAntialias(CGContextRef context, bool shouldAntialias) {
  if (auto* state = stateOf(context)) state->antialias = shouldAntialias;
}

void CGContextTranslateCTM(CGContextRef context, CGFloat tx, CGFloat ty) {
  if (auto* state = stateOf(context)) state->ctm = CGAffineTransformTranslate(state->ctm, tx, ty);
}

void CGContextScaleCTM(CGContextRef context, CGFloat sx, CGFloat sy) {
  if (auto* state = stateOf(context)) state->ctm = CGAffineTransformScale(state->ctm, sx, sy);
}

void CGContextRotateCTM(CGContextRef context, CGFloat angle) {
  if (auto* state = stateOf(context)) state->ctm = CGAffineTransformRotate(state->ctm, angle);
}

void CGContextConcatCTM(CGContextRef context, CGAffineTransform transform) {
  if (auto* state = stateOf(context)) state->ctm = CGAffineTransformConcat(transform, state->ctm);
}

CGAffineTransform CGContextGetCTM(CGContextRef context) {
  return context ? context->state.ctm : CGAffineTransformIdentity;
}

void CGContextSetShadowWithColor(CGContextRef context, CGSize offset, CGFloat blur, CGColorRef color) {
  auto* state = stateOf(context);
  if (!state) return;
  state->shadow.offset = offset;
  state->shadow.blur = blur;
  state->shadow.color = color ? tamsel::graphics::premultipliedPixel(tamsel::graphics::colorComponents(*color))
                              : tamsel::graphics::Rgba8{};
}

void CGContextSetShadow(CGContextRef context, CGSize offset, CGFloat blur) {
  auto* state = stateOf(context);
  if (!state) return;
  state->shadow.offset = offset;
  state->shadow.blur = blur;
  state->shadow.color = tamsel::graphics::premultipliedPixel({0, 0, 0, 1.0 / 3});
}

void CGContextSetFillColorWithColor(CGContextRef context, CGColorRef color) {
  if (auto* state = stateOf(context); state && color) state->fill = tamsel::graphics::colorComponents(*color);
}

void CGContextSetRGBFillColor(CGContextRef context, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  if (auto* state = stateOf(context)) state->fill = {red, green, blue, alpha};
}

void CGContextSetGrayFillColor(CGContextRef context, CGFloat gray, CGFloat alpha) {
  if (auto* state = stateOf(context)) state->fill = {gray, gray, gray, alpha};
}

}  // extern "C"
