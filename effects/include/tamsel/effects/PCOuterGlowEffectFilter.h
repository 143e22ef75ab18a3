// Outer glow: the content's shape filled with a colour, blurred, and cut away where the content is.
#pragma once

#include "tamsel/PCCocoaFilter.h"

class PCOuterGlowEffectFilter : public PCCocoaFilter {
public:
  tamsel::Value inputColor;  // CIColor
  tamsel::Value inputSize;   // blur radius, pixels

  PCOuterGlowEffectFilter();
  void performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) override;
  ~PCOuterGlowEffectFilter() override;
  void setupBlurFilter();
  CGRect regionOf(int64_t sampler, CGRect destRect, const tamsel::Value& userInfo) override;

protected:
  // Built-in filters, made on first need and reused.
  tamsel::Ref<CIFilter> colorFilter;  // CIFalseColor
  tamsel::Ref<CIFilter> blurFilter;   // CIGaussianBlur
  tamsel::Ref<CIFilter> alphaFilter;  // CIColorMatrix
  tamsel::Ref<CIFilter> maskFilter;   // CIBlendWithMask
};
