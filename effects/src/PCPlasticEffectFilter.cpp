// Plastic: one flat colour over the upper-left of the content's opaque
// bounds B, bounded below by a quarter ellipse.
//
// The ellipse is centred on B's bottom-right corner with semi-axes W and h·H;
// inside B it covers the lower-right quarter, so the even-odd clip of B and
// the ellipse leaves the part of B above the curve that rises from B's
// bottom-left corner to h·H on its right edge:
//
//   +-----------------+
//   |   highlight  ..'|  h·H
//   |        ..''     |
//   |  ..''           |
//   +-----------------+
#include "tamsel/effects/PCPlasticEffectFilter.h"

using tamsel::Ref;

namespace {

const tamsel::Parameter kParameters[] = {
    {"inputColor",
     &PCPlasticEffectFilter::inputColor,
     {.defaultValue = tamsel::ParameterConstant::color(1, 1, 1, 0.3)}},
    {"inputHorizon",
     &PCPlasticEffectFilter::inputHorizon,
     {.displayName = "Horizon",
      .type = kCIAttributeTypeScalar,
      .minimum = 0,
      .maximum = 1,
      .sliderMinimum = 0,
      .sliderMaximum = 1,
      .defaultValue = 0.5}},
};

}  // namespace

PCPlasticEffectFilter::PCPlasticEffectFilter() { declareParameters(kParameters); }

void PCPlasticEffectFilter::performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) {
  PCCocoaFilter::performCoreFilter(context, image, bounds, extent);
  const double horizon = inputHorizon.doubleValue();
  const double x = bounds.origin.x, y = bounds.origin.y;
  const double width = bounds.size.width, height = bounds.size.height;

  CGContextClipToMask(context, extent, image);
  // A missing colour paints nothing; the clips are set all the same.
  const Ref<CGColor> color = ZR_CGColor(inputColor.colorValue());
  if (color) CGContextSetFillColorWithColor(context, color.get());
  CGContextAddRect(context, bounds);
  CGContextAddEllipseInRect(context, CGRectMake(x, y - horizon * height, 2 * width, 2 * horizon * height));
  CGContextEOClip(context);
  if (color) CGContextFillRect(context, bounds);
}
