// Inner shadow: a shadow thrown inward from the content's rim, as if the content were a hole cut into a surface.
#pragma once

#include "tamsel/PCCocoaFilter.h"

class PCInnerShadowEffectFilter : public PCCocoaFilter {
public:
  tamsel::Value inputColor;   // CIColor
  tamsel::Value inputAngle;   // radians
  tamsel::Value inputOffset;  // pixels
  tamsel::Value inputBlur;    // pixels

  PCInnerShadowEffectFilter();
  // Its shadow and its mask or clip both read the content's alpha.
  bool readsContentAlpha() const override { return true; }
  void performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) override;
};
