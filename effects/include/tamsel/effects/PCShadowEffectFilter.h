// Drop shadow: a soft, coloured shadow of the content's shape, cast at an angle and distance and optionally knocked out
// under the content.
#pragma once

#include "tamsel/PCCocoaFilter.h"

class PCShadowEffectFilter : public PCCocoaFilter {
public:
  tamsel::Value inputColor;       // CIColor
  tamsel::Value inputAngle;       // radians
  tamsel::Value inputOffset;      // pixels
  tamsel::Value inputBlur;        // pixels
  tamsel::Value inputClipShadow;  // boolean

  PCShadowEffectFilter();
  // Its shadow and its mask or clip both read the content's alpha.
  bool readsContentAlpha() const override { return true; }
  void performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) override;
};
