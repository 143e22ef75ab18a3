// Reflection: the content mirrored about y = bounds.y − spacing / 2, drawn
// through a flipped transformation into the strip below top = bounds.y −
// spacing, where a fade mask lets it through from full strength at top down to
// nothing at top − height, at the global alpha inputOpacity. The base drawing
// step comes first, so the reflection lies over whatever the bitmap holds.
//
// The alpha is not stretched: the reflection copies the content's pixels with
// their own translucency. The graphics state is left as it is: the caller
// saves it before this hook and restores it after.
#include "tamsel/effects/PCReflectionEffectFilter.h"

#include "PCMaskImage.h"
#include "tamsel/Raster.h"

namespace {

// Ranges are advice to the host: nothing here clamps a value to them.
const tamsel::Parameter kParameters[] = {
    {"inputOpacity",
     &PCReflectionEffectFilter::inputOpacity,
     {.displayName = "Opacity",
      .type = kCIAttributeTypeScalar,
      .minimum = 0,
      .maximum = 1,
      .sliderMinimum = 0,
      .sliderMaximum = 1,
      .identity = 0,
      .defaultValue = 0.3}},
    {"inputHeight",
     &PCReflectionEffectFilter::inputHeight,
     {.displayName = "Height",
      .type = kCIAttributeTypeDistance,
      .minimum = 0,
      .sliderMinimum = 0,
      .sliderMaximum = 100,
      .defaultValue = 30}},
    {"inputSpacing",
     &PCReflectionEffectFilter::inputSpacing,
     {.displayName = "Spacing",
      .type = kCIAttributeTypeDistance,
      .minimum = 0,
      .sliderMinimum = 0,
      .sliderMaximum = 100,
      .defaultValue = 1}},
};

}  // namespace

PCReflectionEffectFilter::PCReflectionEffectFilter() { declareParameters(kParameters); }

bool PCReflectionEffectFilter::maximizeAlpha() { return false; }

void PCReflectionEffectFilter::performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) {
  PCCocoaFilter::performCoreFilter(context, image, bounds, extent);

  const double height = inputHeight.doubleValue();
  const double spacing = inputSpacing.doubleValue();
  const double top = bounds.origin.y - spacing;
  const CGRect area = CGRectMake(0, 0, extent.size.width, extent.size.height);

  // The fade: alpha 0 at and above top, rising linearly to 1 at top − height
  // and 1 below. As an image mask it admits the inverse.
  const auto gray = tamsel::Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
  {
    const auto fade = tamsel::Ref<CGContext>::adopt(PCBitmapContextCreateAlpha(area.size.width, area.size.height));
    {
      const CGColorRef colors[] = {CGColorGetConstantColor(kCGColorClear), CGColorGetConstantColor(kCGColorBlack)};
      const auto gradient = tamsel::Ref<CGGradient>::adopt(CGGradientCreateWithColors(gray.get(), colors, 2, nullptr));
      CGContextDrawLinearGradient(fade.get(), gradient.get(), CGPointMake(0, top), CGPointMake(0, top - height),
                                  kCGGradientDrawsAfterEndLocation);
    }
    const auto fadeMask = tamsel::effects::createMaskImage(fade.get());
    CGContextClipToMask(context, area, fadeMask.get());
  }
  CGContextClipToRect(context, CGRectMake(0, 0, extent.size.width, top));

  // In the flipped space the image's bottom edge, drawn at spacing − 2·bounds.y,
  // lands on top in the bitmap.
  CGContextScaleCTM(context, 1, -1);
  CGContextSetAlpha(context, inputOpacity.doubleValue());
  CGContextDrawImage(context, CGRectMake(0, spacing - 2 * bounds.origin.y, extent.size.width, extent.size.height),
                     image);
}
