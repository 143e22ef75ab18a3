// What the outer and inner glow share: their parameter table and the
// small wiring steps over built-in filters that each glow object makes once
// and keeps. A missing filter (a built-in that could not be made) behaves as
// a message to nothing: setting its inputs does nothing and it has no output
// image, so whatever depends on it is skipped.
#pragma once

#include <string_view>

#include "tamsel/CoreImage.h"

namespace tamsel::glow {

// The parameters of both glows, instantiated for each glow class, whose
// fields it names: the glow colour, opaque yellow unless the host says
// otherwise, and the blur radius in pixels, with no upper limit beyond the
// slider.
template <class Glow>
static constexpr Parameter kGlowParameters[] = {
    {"inputColor", &Glow::inputColor, {.defaultValue = ParameterConstant::color(1, 1, 0, 1)}},
    {"inputSize",
     &Glow::inputSize,
     {.displayName = "Size",
      .type = kCIAttributeTypeDistance,
      .minimum = 0,
      .sliderMinimum = 0,
      .sliderMaximum = 100,
      .defaultValue = 5}},
};

// Fills `filter` with a new built-in named `name` when it is null. True only
// when a filter was made by this call, so that the caller sets its constant
// inputs exactly once.
bool makeFilterIfMissing(Ref<CIFilter>& filter, std::string_view name);
// Sets `key` of `filter` to `value`; nothing when the filter is missing.
void setFilterInput(const Ref<CIFilter>& filter, const Value& value, std::string_view key);
// The filter's output image for the inputs set so far; nothing when missing.
Value filterOutput(const Ref<CIFilter>& filter);
// A constant colour-matrix vector.
Value vector(CGFloat x, CGFloat y, CGFloat z, CGFloat w);

// Makes the blur on first need and sets its radius to `size` as it stands:
// no arithmetic, no clamping, no default in place of an unset value.
void setupBlurFilter(Ref<CIFilter>& blurFilter, const Value& size);
// The blur's own region of interest, or the zero rectangle without a blur.
CGRect blurRegionOf(const Ref<CIFilter>& blurFilter, int64_t sampler, CGRect destRect, const Value& userInfo);
// The coverage mask's five vectors: opaque grey whose level is the input's alpha.
void setCoverageMaskVectors(CIFilter& alphaFilter);
// Draws `glow` (when there is one) over the bitmap `context` into
// (0, 0, extent width, extent height), from the same rectangle of the image.
void drawGlow(const Value& glow, CGContextRef context, CGRect extent);

}  // namespace tamsel::glow
