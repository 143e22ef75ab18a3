// Glass: a horizon across the content's opaque bounds B splits them into a
// lower and an upper region; each gets a vertical ramp of the dark colour,
// and the upper one a wash of the light colour, all within the content's
// coverage.
//
// The horizon is straight, or the upper half of an ellipse (a dome) or,
// flipped, the lower half of one (a bowl), 1/curve times as wide as B:
//
//        dome                          bowl
//   +-----------------+          +-----.......-----+
//   |     upper       |          |  .   upper   .  |
//   |   .---------.   |  h·H     | .-------------. | h·H (lowest point)
//   |.'   lower     '.|          |     lower       |
//   +-----------------+          +-----------------+
//
// L1 is the height of the lower region's highest point above B's bottom edge
// and L2 the depth of the upper region's lowest point below B's top edge, so
// that each ramp spans its region exactly. Lengths are user-space units.
#include "tamsel/effects/PCGlassEffectFilter.h"

#include <cmath>

#include "tamsel/Raster.h"

using tamsel::Ref;
using tamsel::Value;

namespace {

const tamsel::Parameter kParameters[] = {
    {"inputLightColor",
     &PCGlassEffectFilter::inputLightColor,
     {.displayName = "Light Color", .defaultValue = tamsel::ParameterConstant::color(1, 1, 1, 0.3)}},
    {"inputDarkColor",
     &PCGlassEffectFilter::inputDarkColor,
     {.displayName = "Dark Color", .defaultValue = tamsel::ParameterConstant::color(0, 0, 0, 0.5)}},
    {"inputHorizon",
     &PCGlassEffectFilter::inputHorizon,
     {.displayName = "Horizon",
      .type = kCIAttributeTypeScalar,
      .minimum = 0,
      .maximum = 1,
      .sliderMinimum = 0,
      .sliderMaximum = 1,
      .defaultValue = 0.7}},
    {"inputCurve",
     &PCGlassEffectFilter::inputCurve,
     {.displayName = "Curve",
      .type = kCIAttributeTypeScalar,
      .minimum = 0,
      .maximum = 1,
      .sliderMinimum = 0,
      .sliderMaximum = 1,
      .defaultValue = 0.5}},
    {"inputFlipCurve",
     &PCGlassEffectFilter::inputFlipCurve,
     {.displayName = "Flip Curve",
      .type = kCIAttributeTypeBoolean,
      .defaultValue = tamsel::ParameterConstant::boolean(false)}},
};

// The horizon shape (the lower region's outline, or for a bowl the bowl
// and B, whose even-odd fill is the lower region) and the two ramp lengths.
struct Horizon {
  Ref<CGPath> path;
  double lowerHeight = 0;  // L1
  double upperDepth = 0;   // L2
};

Horizon buildHorizon(CGRect bounds, double horizon, double curve, const Value& flipCurve) {
  const double x = bounds.origin.x, y = bounds.origin.y;
  const double width = bounds.size.width, height = bounds.size.height;
  // Above 1 in magnitude this has no real value: the NaN lengths then give
  // the ramps that use them nothing to draw.
  const double sideFactor = std::sqrt(1 - curve * curve);

  Horizon result{Ref<CGPath>::adopt(CGPathCreateMutable())};
  if (ZRFloatEqual(curve, 0)) {
    CGPathAddRect(result.path.get(), nullptr, CGRectMake(x, y, width, horizon * height));
    result.lowerHeight = horizon * height;
    result.upperDepth = height - horizon * height * sideFactor;
    return result;
  }
  // Centred on B horizontally, and for curves below 1 wider than B.
  const double ellipseWidth = width / curve;
  const double ellipseLeft = x + (ellipseWidth - width) * -0.5;
  if (!flipCurve.boolValue()) {
    CGPathAddEllipseInRect(result.path.get(), nullptr,
                           CGRectMake(ellipseLeft, y - horizon * height, ellipseWidth, 2 * horizon * height));
    result.lowerHeight = horizon * height;
    result.upperDepth = height - horizon * height * sideFactor;
  } else {
    CGPathAddEllipseInRect(result.path.get(), nullptr,
                           CGRectMake(ellipseLeft, y + horizon * height, ellipseWidth, 2 * (1 - horizon) * height));
    CGPathAddRect(result.path.get(), nullptr, bounds);
    result.lowerHeight = height - sideFactor * (1 - horizon) * height;
    result.upperDepth = (1 - horizon) * height;
  }
  return result;
}

}  // namespace

PCGlassEffectFilter::PCGlassEffectFilter() { declareParameters(kParameters); }

void PCGlassEffectFilter::performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) {
  PCCocoaFilter::performCoreFilter(context, image, bounds, extent);
  const double horizon = inputHorizon.doubleValue();
  const double curve = inputCurve.doubleValue();
  const double x = bounds.origin.x, y = bounds.origin.y;
  const double width = bounds.size.width, height = bounds.size.height;

  // Kept for the rest of the call: nothing is painted outside the content.
  CGContextClipToMask(context, extent, image);
  const Horizon shape = buildHorizon(bounds, horizon, curve, inputFlipCurve);

  // Lower region: transparent at its highest point, full dark at B's bottom.
  CGContextSaveGState(context);
  CGContextAddPath(context, shape.path.get());
  CGContextEOClip(context);
  // The dark ramp, clear at location 0 and the dark colour at 1, serves both
  // regions. A missing colour leaves both unpainted; the clips still apply.
  const Ref<CGColor> dark = ZR_CGColor(inputDarkColor.colorValue());
  Ref<CGGradient> ramp;
  if (dark) {
    const auto clear = Ref<CGColor>::adopt(CGColorCreateCopyWithAlpha(dark.get(), 0.0));
    const CGColorRef colors[] = {clear.get(), dark.get()};
    ramp = Ref<CGGradient>::adopt(CGGradientCreateWithColors(CGColorGetColorSpace(dark.get()), colors, 2, nullptr));
    const double lowerTop = CGRectGetMaxY(CGRectMake(x, y, width, shape.lowerHeight));
    CGContextDrawLinearGradient(context, ramp.get(), CGPointMake(x, lowerTop), CGPointMake(x, y), 0);
  }
  CGContextRestoreGState(context);

  // Upper region, the part of B outside the lower one: transparent at B's
  // top, full dark at its lowest point. This clip stays for the light wash.
  CGContextAddPath(context, shape.path.get());
  CGContextAddRect(context, bounds);
  CGContextEOClip(context);
  if (ramp) {
    const double upperTop = CGRectGetMaxY(CGRectMake(x, y + height - shape.upperDepth, width, shape.upperDepth));
    CGContextDrawLinearGradient(context, ramp.get(), CGPointMake(x, upperTop),
                                CGPointMake(x, y + height - shape.upperDepth), 0);
  }
  ramp.reset();

  if (const Ref<CGColor> light = ZR_CGColor(inputLightColor.colorValue())) {
    CGContextSetFillColorWithColor(context, light.get());
    CGContextFillRect(context, bounds);
  }
}
