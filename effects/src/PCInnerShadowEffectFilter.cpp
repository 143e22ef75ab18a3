// Inner shadow: the shadow of a sheet that covers the shadow rectangle except
// where the content is. The sheet is drawn one rectangle height above its
// place, so that only its shadow lands, displaced by (dx, dy); a clip to the
// content's own alpha keeps that shadow inside the content. The base drawing
// step comes first, so the shadow lies over the content.
//
// The graphics state is left as it is: the caller saves it before this hook
// and restores it after.
#include "tamsel/effects/PCInnerShadowEffectFilter.h"

#include "PCShadowGeometry.h"
#include "PCShadowParameters.h"

PCInnerShadowEffectFilter::PCInnerShadowEffectFilter() {
  declareParameters(tamsel::effects::kShadowParameters<PCInnerShadowEffectFilter>);
}

void PCInnerShadowEffectFilter::performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds,
                                                  CGRect extent) {
  PCCocoaFilter::performCoreFilter(context, image, bounds, extent);

  const CGAffineTransform ctm = CGContextGetCTM(context);
  const auto geometry = tamsel::effects::shadowGeometry(inputAngle.doubleValue(), inputOffset.doubleValue(),
                                                        inputBlur.doubleValue(), bounds, ctm);
  const CGRect& shadowRect = geometry.shadowRect;
  const auto color = ZR_CGColor(inputColor.colorValue());
  // The sheet goes up by the height it covers on the bitmap, clear of the
  // content inside it and of the content's resampled fringe, so the shadow
  // comes down by as much.
  const double fringe = tamsel::effects::copiesPixels(ctm) ? 0 : tamsel::effects::coveredSize(ctm, {1, 1}).height;
  const auto lift = tamsel::effects::liftBy(ctm, tamsel::effects::coveredSize(ctm, shadowRect.size).height + fringe);
  CGContextSetShadowWithColor(context, CGSizeMake(geometry.dx, geometry.dy - lift.device), inputBlur.doubleValue(),
                              color.get());
  CGContextClipToMask(context, extent, image);

  // Painted, the mask covers the rectangle with 1 − content alpha: the sheet.
  const auto sheet = tamsel::effects::createContentMask(image, shadowRect, extent);
  CGContextSetFillColorWithColor(context, CGColorGetConstantColor(kCGColorBlack));
  CGContextDrawImage(context,
                     CGRectMake(shadowRect.origin.x + lift.user.width, shadowRect.origin.y + lift.user.height,
                                shadowRect.size.width, shadowRect.size.height),
                     sheet.get());
}
