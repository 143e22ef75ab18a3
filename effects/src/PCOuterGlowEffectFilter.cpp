// Outer glow: a soft glow in one colour around the outside of the content.
//
// The graph, rebuilt from the cached filters on every call:
//
//   source ─► CIFalseColor (colour, colour) ─► CIGaussianBlur (size) ──► background ─┐
//   source ─► CIColorMatrix (grey = alpha, opaque) ──────────────────────────► mask ─┼─► CIBlendWithMask
//   empty image ────────────────────────────────────────────────────────────► image ─┘
//
// Both ends of the false-colour ramp are the glow colour, so the coloured
// image is that colour times the content's coverage. The mask is white where
// the content is opaque, so each pixel gets the blurred glow weighted by
// (1 − the content's alpha): the glow shows only outside the shape.
#include "tamsel/effects/PCOuterGlowEffectFilter.h"

#include "PCGlowFilterGraph.h"

using namespace tamsel::glow;
using tamsel::Value;

PCOuterGlowEffectFilter::PCOuterGlowEffectFilter() { declareParameters(kGlowParameters<PCOuterGlowEffectFilter>); }

PCOuterGlowEffectFilter::~PCOuterGlowEffectFilter() {
  // The cached filters go in this order, before the base's teardown.
  blurFilter.reset();
  colorFilter.reset();
  alphaFilter.reset();
  maskFilter.reset();
}

void PCOuterGlowEffectFilter::setupBlurFilter() { tamsel::glow::setupBlurFilter(blurFilter, inputSize); }

CGRect PCOuterGlowEffectFilter::regionOf(int64_t sampler, CGRect destRect, const Value& userInfo) {
  setupBlurFilter();
  return blurRegionOf(blurFilter, sampler, destRect, userInfo);
}

void PCOuterGlowEffectFilter::performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) {
  PCCocoaFilter::performCoreFilter(context, image, bounds, extent);
  const Value source(CIImage::imageWithCGImage(image));

  makeFilterIfMissing(colorFilter, "CIFalseColor");
  setFilterInput(colorFilter, source, kCIInputImageKey);
  setFilterInput(colorFilter, inputColor, kCIInputColor0Key);
  setFilterInput(colorFilter, inputColor, kCIInputColor1Key);

  setupBlurFilter();
  setFilterInput(blurFilter, filterOutput(colorFilter), kCIInputImageKey);

  if (makeFilterIfMissing(alphaFilter, "CIColorMatrix")) setCoverageMaskVectors(*alphaFilter);
  setFilterInput(alphaFilter, source, kCIInputImageKey);

  makeFilterIfMissing(maskFilter, "CIBlendWithMask");
  setFilterInput(maskFilter, Value(CIImage::emptyImage()), kCIInputImageKey);
  setFilterInput(maskFilter, filterOutput(blurFilter), kCIInputBackgroundImageKey);
  setFilterInput(maskFilter, filterOutput(alphaFilter), kCIInputMaskImageKey);

  drawGlow(filterOutput(maskFilter), context, extent);
}
