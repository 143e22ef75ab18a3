// The base of every effect filter: both result paths, the effect hook, the
// cached conversion context and the base parameters. An effect declares its
// own parameter table in its constructor, after this one's.
#pragma once

#include "tamsel/CoreGraphics.h"
#include "tamsel/CoreImage.h"

class PCCocoaFilter : public CIFilter {
public:
  // Parameters, set by key.
  tamsel::Value inputHideOriginal;  // boolean: "Hide Original Content"
  tamsel::Value inputImage;         // CIImage

  PCCocoaFilter();
  ~PCCocoaFilter() override;  // dealloc

  // A new image of `image`'s whole extent through the cached conversion
  // context; the caller releases it.
  virtual CGImageRef newCGImageFromCIImage(const CIImage* image);
  // Whether the opaque-bounds scan also stretches the alpha.
  virtual bool maximizeAlpha();
  // Whether the effect hook reads the content's alpha apart from its colours
  // (its shadow, a mask or clip of it): the image path then has the content
  // image keep its alpha as a plane of its own, made as the working bitmap
  // is filled (TamselImageMakeAlphaRows). No by default.
  virtual bool readsContentAlpha() const;
  // The effect hook. The base draws the host's entry content (host-bitmap
  // path, original not hidden) into `extent`, and nothing otherwise.
  virtual void performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent);
  // The host-bitmap path: repaints `context` and returns a new snapshot of
  // what it held on entry, which the caller releases.
  virtual CGImageRef newDrawnBackdoorInContext(CGContextRef context, double resolution);
  // The image path: the input with the effect drawn into it; null without input.
  tamsel::Ref<CIImage> outputImage() override;

protected:
  tamsel::Ref<CIContext> convertContext;  // null until the first conversion
  CGSize convertContextSize{0, 0};        // the extent size it was made for
  tamsel::Ref<CGImage> _initialImage;     // the entry snapshot, during newDrawnBackdoorInContext only
};

// The plug-in's registration class.
class TamselImageUnit final : public CIPlugInRegistration {
public:
  bool load(void* host) override;
};
