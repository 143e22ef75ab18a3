// Glass: dark ramps below and above a straight, domed or bowed horizon, and a light wash over the upper region.
#pragma once

#include "tamsel/PCCocoaFilter.h"

class PCGlassEffectFilter : public PCCocoaFilter {
public:
  tamsel::Value inputLightColor;  // CIColor
  tamsel::Value inputDarkColor;   // CIColor
  tamsel::Value inputHorizon;     // fraction of the bounds' height
  tamsel::Value inputCurve;       // 0 straight; else the ellipse is 1/curve times as wide as the bounds
  tamsel::Value inputFlipCurve;   // boolean: false dome, true bowl

  PCGlassEffectFilter();
  void performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) override;
};
