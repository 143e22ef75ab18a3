// Inner glow: the area outside the content's shape filled with a colour, blurred inward, and kept where the content is.
#pragma once

#include "tamsel/PCCocoaFilter.h"

class PCInnerGlowEffectFilter : public PCCocoaFilter {
public:
  tamsel::Value inputColor;  // CIColor
  tamsel::Value inputSize;   // blur radius, pixels

  PCInnerGlowEffectFilter();
  void performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) override;
  ~PCInnerGlowEffectFilter() override;
  void setupBlurFilter();
  CGRect regionOf(int64_t sampler, CGRect destRect, const tamsel::Value& userInfo) override;

protected:
  // Built-in filters, made on first need and reused.
  tamsel::Ref<CIFilter> invertFilter;  // CIColorMatrix
  tamsel::Ref<CIFilter> colorFilter;   // CIFalseColor
  tamsel::Ref<CIFilter> blurFilter;    // CIGaussianBlur
  tamsel::Ref<CIFilter> alphaFilter;   // CIColorMatrix
  tamsel::Ref<CIFilter> maskFilter;    // CIBlendWithMask
};
