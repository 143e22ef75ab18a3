// Reflection: a mirrored copy of the content below it, fading out over a height.
#pragma once

#include "tamsel/PCCocoaFilter.h"

class PCReflectionEffectFilter : public PCCocoaFilter {
public:
  tamsel::Value inputOpacity;  // 0..1
  tamsel::Value inputHeight;   // pixels
  tamsel::Value inputSpacing;  // pixels

  PCReflectionEffectFilter();
  void performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) override;
  bool maximizeAlpha() override;
};
