// Drop shadow: the content is drawn one full image height above the bitmap
// with a shadow set, so that only its shadow lands, displaced by (dx, dy);
// with the clip on, a mask of the content over the shadow rectangle knocks the
// shadow out under the content. The base drawing step comes last, so on the
// host-bitmap path the original content lies over its shadow.
#include "tamsel/effects/PCShadowEffectFilter.h"

#include "PCShadowGeometry.h"
#include "PCShadowParameters.h"

namespace {

const tamsel::Parameter kClipSwitch[] = {
    {"inputClipShadow",
     &PCShadowEffectFilter::inputClipShadow,
     {.displayName = "Clip Shadow with Content",
      .type = kCIAttributeTypeBoolean,
      .defaultValue = tamsel::ParameterConstant::boolean(true)}},
};

// Saves the graphics state and restores it when the scope ends, also when a
// bitmap maker raises on the way.
class SavedGraphicsState {
public:
  explicit SavedGraphicsState(CGContextRef context) : context_(context) { CGContextSaveGState(context_); }
  ~SavedGraphicsState() { CGContextRestoreGState(context_); }
  SavedGraphicsState(const SavedGraphicsState&) = delete;
  SavedGraphicsState& operator=(const SavedGraphicsState&) = delete;

private:
  CGContextRef context_;
};

}  // namespace

PCShadowEffectFilter::PCShadowEffectFilter() {
  declareParameters(tamsel::effects::kShadowParameters<PCShadowEffectFilter>);
  declareParameters(kClipSwitch);
}

void PCShadowEffectFilter::performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) {
  {
    const SavedGraphicsState saved(context);
    const CGAffineTransform ctm = CGContextGetCTM(context);
    const auto geometry = tamsel::effects::shadowGeometry(inputAngle.doubleValue(), inputOffset.doubleValue(),
                                                          inputBlur.doubleValue(), bounds, ctm);
    const auto color = ZR_CGColor(inputColor.colorValue());
    // The content goes up to just above the bitmap, whatever the scale, so
    // that only its shadow lands; the shadow comes down by as much.
    const double bitmapHeight = static_cast<double>(CGBitmapContextGetHeight(context));
    const auto lift =
        tamsel::effects::liftBy(ctm, bitmapHeight - CGRectGetMinY(CGRectApplyAffineTransform(extent, ctm)));
    CGContextSetShadowWithColor(context, CGSizeMake(geometry.dx, geometry.dy - lift.device), inputBlur.doubleValue(),
                                color.get());
    if (inputClipShadow.boolValue()) {
      const CGRect& shadowRect = geometry.shadowRect;
      const auto clip = tamsel::effects::createContentClip(image, shadowRect, extent);
      CGContextClipToMask(context, shadowRect, clip.get());
    }
    CGContextDrawImage(context,
                       CGRectMake(extent.origin.x + lift.user.width, extent.origin.y + lift.user.height,
                                  extent.size.width, extent.size.height),
                       image);
  }
  PCCocoaFilter::performCoreFilter(context, image, bounds, extent);
}
