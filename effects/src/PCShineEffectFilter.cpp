// Shine: a straight band of light across the content's opaque bounds B, a
// linear gradient clear → colour → clear whose brightest line sits at the
// horizon's fraction along the axis.
//
// The lines of equal colour run along the angle a; the gradient axis is
// perpendicular to them, at a + π/2, and spans B exactly (its end points come
// from the gradient end points of B's rectangle), so every point of B,
// corners included, gets paint.
#include "tamsel/effects/PCShineEffectFilter.h"

#include <numbers>

#include "tamsel/AppKit.h"
#include "tamsel/Raster.h"

using tamsel::Ref;

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

const tamsel::Parameter kParameters[] = {
    {"inputColor", &PCShineEffectFilter::inputColor, {.defaultValue = tamsel::ParameterConstant::color(1, 1, 1, 0.3)}},
    {"inputAngle",
     &PCShineEffectFilter::inputAngle,
     {.type = kCIAttributeTypeAngle,
      .minimum = 0,
      .maximum = kTwoPi,
      .sliderMinimum = 0,
      .sliderMaximum = kTwoPi,
      .defaultValue = std::numbers::pi / 2}},
    {"inputHorizon",
     &PCShineEffectFilter::inputHorizon,
     {.displayName = "Horizon",
      .type = kCIAttributeTypeScalar,
      .minimum = 0,
      .maximum = 1,
      .sliderMinimum = 0,
      .sliderMaximum = 1,
      .defaultValue = 0.5}},
};

}  // namespace

PCShineEffectFilter::PCShineEffectFilter() { declareParameters(kParameters); }

void PCShineEffectFilter::performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) {
  PCCocoaFilter::performCoreFilter(context, image, bounds, extent);
  const Ref<CGColor> color = ZR_CGColor(inputColor.colorValue());
  const double horizon = inputHorizon.doubleValue();
  const double angle = inputAngle.doubleValue();

  CGContextClipToMask(context, extent, image);
  // Without a colour there is no band to draw; the clip is set all the same.
  if (!color) return;

  Ref<CGGradient> band;
  {
    const auto clear = Ref<CGColor>::adopt(CGColorCreateCopyWithAlpha(color.get(), 0.0));
    const CGColorRef colors[] = {clear.get(), color.get(), clear.get()};
    const CGFloat locations[] = {0.0, horizon, 1.0};
    band = Ref<CGGradient>::adopt(CGGradientCreateWithColors(CGColorGetColorSpace(color.get()), colors, 3, locations));
  }

  const Ref<NSBezierPath> outline = NSBezierPath::bezierPathWithRect(bounds);
  CGPoint start{0, 0}, end{0, 0};
  PCGetGradientPointsOnPathAtAngle(outline.get(), angle + std::numbers::pi / 2, 0.0, &start, &end);
  CGContextDrawLinearGradient(context, band.get(), start, end, 0);
}
