// One filter applied to one image on either result path, the way a host
// drives it.
#pragma once

#include <functional>

#include "tamsel/sdk/Bundle.h"
#include "tamsel/sdk/PngFile.h"

namespace tamsel::sdk {

enum class ResultPath { Image, Bitmap };

// A rendered image kept where the rendering left it, the drawing service's
// image or the plug-in's bitmap, so that a writer takes its rows without a
// copy of the whole; an image of another layout than premultiplied RGBA is
// converted once. Empty (no rows) when there is none.
class RenderedImage {
public:
  RenderedImage() = default;
  explicit RenderedImage(Ref<CGImage> image);
  explicit RenderedImage(Ref<CGContext> bitmap);
  // Its rows point into it: moved, they stay valid; copied, they would not.
  RenderedImage(RenderedImage&&) noexcept = default;
  RenderedImage& operator=(RenderedImage&&) noexcept = default;
  RenderedImage(const RenderedImage&) = delete;
  RenderedImage& operator=(const RenderedImage&) = delete;

  const RgbaRows& rows() const { return rows_; }
  // A copy of its pixels, for a caller that keeps them.
  RgbaImage copy() const;

private:
  Ref<CFData> data_;
  Ref<CGContext> bitmap_;
  RgbaImage converted_;
  RgbaRows rows_;
};

struct Rendering {
  RenderedImage result;    // the output image, or the repainted bitmap
  RenderedImage snapshot;  // the bitmap path's returned snapshot (empty on the image path)
};

// Image path: `input` written into an image's memory and set as the
// filter's inputImage, its outputImage rendered through a CIContext over the
// image's extent. Bitmap path: `input` written into a bitmap made by the
// plug-in, repainted by newDrawnBackdoorInContext at `resolution`. The
// library's named exception becomes Failure(LibraryException) with the line
// "<name>: <reason>"; memory that the system cannot give for the input's
// pixels, Failure(InputOutput) saying how much it needs.
Rendering render(const Bundle& bundle, CIFilter& filter, PixelSource& input, ResultPath path, double resolution);
Rendering render(const Bundle& bundle, CIFilter& filter, const RgbaImage& input, ResultPath path, double resolution);

// While it lives, the calling thread handles its inputs one after another
// and keeps their large buffers for the next one (the drawing service's
// cached memory, which the PNG reader's buffers come from too) instead of
// giving them back to the system after each: for a batch's workers, so that
// their page faults do not grow with the batch. Scopes nest.
class KeepingBuffersBetweenInputs {
public:
  KeepingBuffersBetweenInputs() noexcept;
  KeepingBuffersBetweenInputs(const KeepingBuffersBetweenInputs&) = delete;
  KeepingBuffersBetweenInputs& operator=(const KeepingBuffersBetweenInputs&) = delete;
  ~KeepingBuffersBetweenInputs();

  // Whether the calling thread is inside such a scope.
  static bool active() noexcept;

private:
  bool previous_;
};

}  // namespace tamsel::sdk
