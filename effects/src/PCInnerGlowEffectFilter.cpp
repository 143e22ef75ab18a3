// Inner glow: a soft glow in one colour along the inside of the content.
//
// The graph, rebuilt from the cached filters on every call:
//
//   source ─► CIColorMatrix (alpha → 1 − alpha) ─► CIFalseColor (colour, colour) ─► CIGaussianBlur (size) ─► glow
//
//   glow ───────────────────────────────────────────► image ─┐
//   source ─► CIColorMatrix (grey = alpha, opaque) ──► mask ─┼─► CIBlendWithMask
//   empty image ───────────────────────────────► background ─┘
//
// The inversion makes the area outside the shape opaque (beyond the image's
// extent too, where the content is transparent), so its colour bleeds inward
// across the edge under the blur, and the mask keeps it only where the
// content covers: each pixel gets the blurred glow weighted by its alpha.
#include "tamsel/effects/PCInnerGlowEffectFilter.h"

#include "PCGlowFilterGraph.h"

using namespace tamsel::glow;
using tamsel::Value;

PCInnerGlowEffectFilter::PCInnerGlowEffectFilter() { declareParameters(kGlowParameters<PCInnerGlowEffectFilter>); }

PCInnerGlowEffectFilter::~PCInnerGlowEffectFilter() {
  // The cached filters go in this order, before the base's teardown.
  invertFilter.reset();
  blurFilter.reset();
  colorFilter.reset();
  alphaFilter.reset();
  maskFilter.reset();
}

void PCInnerGlowEffectFilter::setupBlurFilter() { tamsel::glow::setupBlurFilter(blurFilter, inputSize); }

CGRect PCInnerGlowEffectFilter::regionOf(int64_t sampler, CGRect destRect, const Value& userInfo) {
  setupBlurFilter();
  return blurRegionOf(blurFilter, sampler, destRect, userInfo);
}

void PCInnerGlowEffectFilter::performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) {
  PCCocoaFilter::performCoreFilter(context, image, bounds, extent);
  const Value source(CIImage::imageWithCGImage(image));

  if (makeFilterIfMissing(invertFilter, "CIColorMatrix")) {
    // The identity keeps red, green and blue; only alpha is turned inside out.
    invertFilter->setDefaults();
    invertFilter->setValue(vector(0, 0, 0, -1), kCIInputAVectorKey);
    invertFilter->setValue(vector(0, 0, 0, 1), kCIInputBiasVectorKey);
  }
  setFilterInput(invertFilter, source, kCIInputImageKey);

  makeFilterIfMissing(colorFilter, "CIFalseColor");
  setFilterInput(colorFilter, filterOutput(invertFilter), kCIInputImageKey);
  setFilterInput(colorFilter, inputColor, kCIInputColor0Key);
  setFilterInput(colorFilter, inputColor, kCIInputColor1Key);

  setupBlurFilter();
  setFilterInput(blurFilter, filterOutput(colorFilter), kCIInputImageKey);

  if (makeFilterIfMissing(alphaFilter, "CIColorMatrix")) setCoverageMaskVectors(*alphaFilter);
  setFilterInput(alphaFilter, source, kCIInputImageKey);

  makeFilterIfMissing(maskFilter, "CIBlendWithMask");
  setFilterInput(maskFilter, Value(CIImage::emptyImage()), kCIInputBackgroundImageKey);
  setFilterInput(maskFilter, filterOutput(blurFilter), kCIInputImageKey);
  setFilterInput(maskFilter, filterOutput(alphaFilter), kCIInputMaskImageKey);

  drawGlow(filterOutput(maskFilter), context, extent);
}
