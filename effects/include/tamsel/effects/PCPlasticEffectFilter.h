// Plastic: a flat highlight over the upper-left of the content, bounded below by a quarter ellipse.
#pragma once

#include "tamsel/PCCocoaFilter.h"

class PCPlasticEffectFilter : public PCCocoaFilter {
public:
  tamsel::Value inputColor;    // CIColor
  tamsel::Value inputHorizon;  // fraction of the bounds' height at the right edge

  PCPlasticEffectFilter();
  void performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) override;
};
