// Drop shadow: the content is drawn one full image height above the bitmap
// with a shadow set, so that only its shadow lands, displaced by (dx, dy);
// with the clip on, a mask of the content over the shadow rectangle knocks the
// shadow out under the content. The base drawing step comes last, so on the
// host-bitmap path the original content lies over its shadow.
#include "tamsel/effects/PCShadowEffectFilter.h"

#include "PCShadowGeometry.h"
#include "tamsel/PCParameters.h"

namespace {

// Ranges are advice to the host: nothing here clamps a value to them.
const PCParameter<PCShadowEffectFilter> kParameters[] = {
    {"inputColor", &PCShadowEffectFilter::inputColor, {.defaultValue = PCDefault::color(0, 0, 0, 0.5)}},
    {"inputAngle",
     &PCShadowEffectFilter::inputAngle,
     {.type = kCIAttributeTypeAngle,
      .minimum = 0,
      .maximum = 6.283185307179586,
      .sliderMinimum = 0,
      .sliderMaximum = 6.283185307179586,
      .defaultValue = PCDefault::number(4.71238898038469)}},
    {"inputOffset",
     &PCShadowEffectFilter::inputOffset,
     {.displayName = "Offset",
      .type = kCIAttributeTypeDistance,
      .minimum = 0,
      .sliderMinimum = 0,
      .sliderMaximum = 100,
      .defaultValue = PCDefault::number(3)}},
    {"inputBlur",
     &PCShadowEffectFilter::inputBlur,
     {.displayName = "Blur",
      .type = kCIAttributeTypeDistance,
      .minimum = 0,
      .sliderMinimum = 0,
      .sliderMaximum = 100,
      .defaultValue = PCDefault::number(3)}},
    {"inputClipShadow",
     &PCShadowEffectFilter::inputClipShadow,
     {.displayName = "Clip Shadow with Content",
      .type = kCIAttributeTypeBoolean,
      .defaultValue = PCDefault::boolean(true)}},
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

tamsel::Ref<tamsel::Dictionary> PCShadowEffectFilter::customAttributes() {
  return PCAddParameterDescriptions(*PCCocoaFilter::customAttributes(), kParameters);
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
      const auto mask = tamsel::effects::createContentMask(image, shadowRect, extent);
      CGContextClipToMask(context, shadowRect, mask.get());
    }
    CGContextDrawImage(context,
                       CGRectMake(extent.origin.x + lift.user.width, extent.origin.y + lift.user.height,
                                  extent.size.width, extent.size.height),
                       image);
  }
  PCCocoaFilter::performCoreFilter(context, image, bounds, extent);
}

tamsel::Value* PCShadowEffectFilter::slotForKey(std::string_view key) {
  if (auto* slot = PCFindParameterSlot(*this, kParameters, key)) return slot;
  return PCCocoaFilter::slotForKey(key);
}
