// What the drop shadow and the inner shadow share: the shadow's displacement,
// the rectangle it may cover, the content's alpha over that rectangle, and
// the lift that keeps the shape that casts the shadow out of sight.
//
// The shadow's offset and blur are device pixels whatever the context's
// transformation (CTM), while the rectangles are user space: under the base
// filter's 1 / resolution scale one device pixel is not one user unit, so
// everything that mixes the two goes through the CTM. Under the identity
// every conversion below is exact, and gives the lengths unchanged.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "PCMaskImage.h"
#include "tamsel/CoreGraphics.h"
#include "tamsel/Raster.h"

namespace tamsel::effects {

// |k| × length, and nothing for a coefficient of 0, so that a length of
// infinity or NaN on an axis that does not contribute stays out of the sum.
inline double scaledLength(double k, double length) { return k == 0 ? 0 : std::fabs(k) * length; }

// The width and height of the box that a box of `size` covers under the
// linear part of `transform`.
inline CGSize coveredSize(CGAffineTransform transform, CGSize size) {
  return {scaledLength(transform.a, size.width) + scaledLength(transform.c, size.height),
          scaledLength(transform.b, size.width) + scaledLength(transform.d, size.height)};
}

struct ShadowGeometry {
  double dx = 0;  // displacement of the shadow in device pixels, unrounded
  double dy = 0;
  CGRect shadowRect{};  // user space: the bounds grown by the margins, rounded outward to whole units
};

// The margins are |⌈d⌉| + blur device pixels: the ceiling comes before the
// absolute value, so a negative component rounds towards zero (−2.5 counts
// as 2). They grow the user-space bounds by as much as they cover there
// under `ctm`. The angle goes through cos and sin as it is, without reduction.
inline ShadowGeometry shadowGeometry(double angle, double offset, double blur, CGRect bounds, CGAffineTransform ctm) {
  const double dx = std::cos(angle) * offset;
  const double dy = std::sin(angle) * offset;
  const double marginX = std::fabs(std::ceil(dx)) + blur;
  const double marginY = std::fabs(std::ceil(dy)) + blur;
  const CGSize margins = coveredSize(CGAffineTransformInvert(ctm), CGSizeMake(marginX, marginY));
  return {dx, dy, CGRectIntegral(CGRectInset(bounds, -margins.width, -margins.height))};
}

// A shape drawn `device` whole device pixels higher than its place, and the
// user-space translation that puts it there. Its shadow comes back to the
// place when the shadow's offset is lowered by `device`; whole pixels keep
// the shape's raster as it would be at its place.
struct Lift {
  double device = 0;
  CGSize user{};
};

inline Lift liftBy(CGAffineTransform ctm, double devicePixels) {
  const double device = std::ceil(devicePixels);
  return {device, CGSizeApplyAffineTransform(CGSizeMake(0, device), CGAffineTransformInvert(ctm))};
}

// Whether an image drawn under `ctm` is copied pixel for pixel (a
// translation by whole pixels). Under any other transformation it is
// resampled, and the alpha it paints reaches up to one user unit beyond the
// edges of its content.
inline bool copiesPixels(CGAffineTransform ctm) {
  return ctm.a == 1 && ctm.b == 0 && ctm.c == 0 && ctm.d == 1 && ctm.tx == std::floor(ctm.tx) &&
         ctm.ty == std::floor(ctm.ty);
}

// An image mask of shadowRect's size whose samples are the content's alpha
// over shadowRect, the image's lower-left corner taken at (0, 0); the part of
// shadowRect outside the image holds 0. Raises PCBitmapContextCreateException
// when the rectangle floors to zero pixels or the drawing service refuses it.
inline Ref<CGImage> createContentMask(CGImageRef image, CGRect shadowRect, CGRect extent) {
  const auto alpha = Ref<CGContext>::adopt(PCBitmapContextCreateAlpha(shadowRect.size.width, shadowRect.size.height));
  CGContextDrawImage(alpha.get(),
                     CGRectMake(-shadowRect.origin.x, -shadowRect.origin.y, extent.size.width, extent.size.height),
                     image);
  return createMaskImage(alpha.get());
}

// What a clip to createContentMask's mask admits, as an alpha-only image
// that a clip reads as it is: 255 − the content's alpha over shadowRect (255
// outside the image). The alpha bitmap's memory moves into the image, so the
// clip holds one copy of the content's alpha rather than the bitmap's, the
// mask's and the mask's complement. Raises as createContentMask does.
inline Ref<CGImage> createContentClip(CGImageRef image, CGRect shadowRect, CGRect extent) {
  auto alpha = Ref<CGContext>::adopt(PCBitmapContextCreateAlpha(shadowRect.size.width, shadowRect.size.height));
  auto* pixels = static_cast<std::uint8_t*>(CGBitmapContextGetData(alpha.get()));
  if (!pixels) raiseBitmapRefused(alpha.get());
  CGContextDrawImage(alpha.get(),
                     CGRectMake(-shadowRect.origin.x, -shadowRect.origin.y, extent.size.width, extent.size.height),
                     image);
  const std::size_t width = CGBitmapContextGetWidth(alpha.get());
  const std::size_t height = CGBitmapContextGetHeight(alpha.get());
  const std::size_t bytesPerRow = CGBitmapContextGetBytesPerRow(alpha.get());
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = pixels + y * bytesPerRow;
    for (std::size_t x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(255 - row[x]);
  }
  const auto released = Ref<CGImage>::adopt(TamselBitmapContextReleaseIntoImage(alpha.leak()));
  // Not interpolated, as the mask is not.
  auto clip = Ref<CGImage>::adopt(CGImageCreate(width, height, 8, 8, bytesPerRow, nullptr, kCGImageAlphaOnly,
                                                CGImageGetDataProvider(released.get()), nullptr, false,
                                                kCGRenderingIntentDefault));
  if (!clip) raiseBitmapRefused(nullptr);
  return clip;
}

}  // namespace tamsel::effects
