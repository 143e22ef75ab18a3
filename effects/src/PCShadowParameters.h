// The parameters of both shadows: the inner shadow has exactly these, and
// the drop shadow adds its clip switch. Ranges are advice to the host:
// nothing here clamps a value to them.
#pragma once

#include "tamsel/CoreImage.h"

namespace tamsel::effects {

// One table, instantiated for each shadow class, whose fields it names.
template <class Shadow>
static constexpr Parameter kShadowParameters[] = {
    {"inputColor", &Shadow::inputColor, {.defaultValue = ParameterConstant::color(0, 0, 0, 0.5)}},
    {"inputAngle",
     &Shadow::inputAngle,
     {.type = kCIAttributeTypeAngle,
      .minimum = 0,
      .maximum = 6.283185307179586,
      .sliderMinimum = 0,
      .sliderMaximum = 6.283185307179586,
      .defaultValue = 4.71238898038469}},
    {"inputOffset",
     &Shadow::inputOffset,
     {.displayName = "Offset",
      .type = kCIAttributeTypeDistance,
      .minimum = 0,
      .sliderMinimum = 0,
      .sliderMaximum = 100,
      .defaultValue = 3}},
    {"inputBlur",
     &Shadow::inputBlur,
     {.displayName = "Blur",
      .type = kCIAttributeTypeDistance,
      .minimum = 0,
      .sliderMinimum = 0,
      .sliderMaximum = 100,
      .defaultValue = 3}},
};

}  // namespace tamsel::effects
