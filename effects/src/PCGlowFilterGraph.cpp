/*
 * Carries the steps from which both glows chain their cached filters: each glow makes a filter
 * once, sets its inputs on every call, passes its output on as the next one's input and draws the
 * last output. A null filter yields an unset Value instead of stopping the chain.
 */
#include "PCGlowFilterGraph.h"

#include "tamsel/Raster.h"

namespace tamsel::glow {

bool makeFilterIfMissing(Ref<CIFilter>& filter, std::string_view name) {
  if (filter) return false;
  filter = CIFilter::filterWithName(name);
  // After a failed lookup the filter stays null, so the next call tries again.
  return static_cast<bool>(filter);
}

void setFilterInput(const Ref<CIFilter>& filter, const Value& value, std::string_view key) {
  if (filter) filter->setValue(value, key);
}

Value filterOutput(const Ref<CIFilter>& filter) { return filter ? filter->valueForKey(kCIOutputImageKey) : Value(); }

Value vector(CGFloat x, CGFloat y, CGFloat z, CGFloat w) { return Value(CIVector::vectorWithX(x, y, z, w)); }

void setupBlurFilter(Ref<CIFilter>& blurFilter, const Value& size) {
  // The result is ignored because the radius is set on every call, not just on creation.
  makeFilterIfMissing(blurFilter, "CIGaussianBlur");
  setFilterInput(blurFilter, size, kCIInputRadiusKey);
}

CGRect blurRegionOf(const Ref<CIFilter>& blurFilter, int64_t sampler, CGRect destRect, const Value& userInfo) {
  return blurFilter ? blurFilter->regionOf(sampler, destRect, userInfo) : CGRectZero;
}

void setCoverageMaskVectors(CIFilter& alphaFilter) {
  // Red, green and blue each take the input's alpha; alpha is 1 from the bias.
  alphaFilter.setValue(vector(0, 0, 0, 1), kCIInputRVectorKey);
  // Input alpha 0.25, for example, gives (0.25, 0.25, 0.25, 1).
  alphaFilter.setValue(vector(0, 0, 0, 1), kCIInputGVectorKey);
  alphaFilter.setValue(vector(0, 0, 0, 1), kCIInputBVectorKey);
  alphaFilter.setValue(vector(0, 0, 0, 0), kCIInputAVectorKey);
  alphaFilter.setValue(vector(0, 0, 0, 1), kCIInputBiasVectorKey);
}

void drawGlow(const Value& glow, CGContextRef context, CGRect extent) {
  CIImage* image = glow.imageValue();
  if (!image) return;
  // Needs a bitmap context, whose own colour space is used for the drawing.
  PCDrawCIImageInContext(image, context, CGBitmapContextGetColorSpace(context), extent.size.width, extent.size.height,
                         1.0);
}

}  // namespace tamsel::glow
