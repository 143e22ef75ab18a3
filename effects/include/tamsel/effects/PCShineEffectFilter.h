// Shine: a straight band of light across the content at an angle.
#pragma once

#include "tamsel/PCCocoaFilter.h"

class PCShineEffectFilter : public PCCocoaFilter {
public:
  tamsel::Value inputColor;    // CIColor
  tamsel::Value inputAngle;    // radians
  tamsel::Value inputHorizon;  // brightest line, fraction along the gradient axis

  PCShineEffectFilter();
  void performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) override;
};
