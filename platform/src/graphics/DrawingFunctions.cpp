// The painting and clipping operations: each builds its shape and paint for
// the pipeline in compositing/PaintPipeline.cpp.
#include <cmath>

#include "graphics/DrawingContext.h"
#include "graphics/PixelMath.h"
#include "graphics/compositing/PaintPipeline.h"
#include "graphics/geometry/AffineInverse.h"
#include "graphics/paints/Paints.h"
#include "graphics/scan/PathCoverage.h"
#include "graphics/scan/RectShapes.h"

using namespace tamsel::graphics;

namespace {

// Finiteness is tested first, so inverseOf sees only finite matrices. A transform that flattens an
// axis, such as a scale of 0, has no inverse and is refused.
bool invertible(const CGAffineTransform& m) { return isFinite(m) && inverseOf(m).has_value(); }

// Lets a builder passed to paintOperation give up while still returning a complete Operation: the
// shape covers no pixel, so the transparent paint beside it never shows.
Operation nothing() { return {std::make_unique<EmptyShape>(), std::make_unique<SolidPaint>(Rgba8{})}; }

// Filling consumes the current path. Its points are already in device space, so only
// deviceToRaster is applied; changing the transformation after building the path does not move it.
void fillPath(CGContextRef context, FillRule rule) {
  if (!context) return;
  const PathData path = std::move(context->path);
  // A moved-from path has no guaranteed contents, so it is emptied explicitly before the next path
  // is begun.
  context->path.clear();
  const Rgba8 color = premultipliedPixel(context->state.fill);
  const bool antialias = context->state.antialias;
  paintOperation(*context, [&](const CGAffineTransform& deviceToRaster) {
    return Operation{std::make_unique<PathShape>(path, &deviceToRaster, rule, antialias),
                     std::make_unique<SolidPaint>(color)};
  });
}

// Consumes the current path as a fill does, but narrows the clip instead of painting. The clip is
// kept in raster space, hence the device-to-raster mapping.
void clipToPath(CGContextRef context, FillRule rule) {
  if (!context) return;
  const CGAffineTransform deviceToRaster = context->deviceToRaster();
  PathShape shape(context->path, &deviceToRaster, rule, context->state.antialias);
  context->path.clear();
  context->state.clip.intersect(shape);
}

// The rectangle `rect` (user space) onto which an image is drawn: image pixel
// coordinates (x right, y down from the first row) to user space.
CGAffineTransform imageToUser(const CGImage& image, CGRect rect) {
  // Standardizing turns negative sizes positive, so a rectangle given backwards covers the same
  // area and does not mirror the image.
  const CGRect r = CGRectStandardize(rect);
  // A 200 × 100 image in the rectangle (10, 20, 100, 50) gives scales 0.5 and −0.5 and translation
  // (10, 70): image row 0 maps to the top edge at y 70, and y 100 to the bottom edge at 20.
  return {r.size.width / static_cast<double>(image.width),    0,          0,
          -r.size.height / static_cast<double>(image.height), r.origin.x, r.origin.y + r.size.height};
}

// Either the graphics state or the image itself can turn smoothing off; every other interpolation
// quality gives the same bilinear sampling.
Sampling samplingFor(const GraphicsState& state, const CGImage& image) {
  return state.interpolation == kCGInterpolationNone || !image.shouldInterpolate ? Sampling::Nearest
                                                                                 : Sampling::Bilinear;
}

// A rectangle's coverage times an image's coverage stretched over it: the
// shape of a clip to an image. It keeps the image alive, since the clip's
// rows may be made after the caller has let go of it.
class ImageCoverageShape final : public Shape {
public:
  ImageCoverageShape(std::unique_ptr<Shape> rect, std::unique_ptr<ImagePaint> paint, tamsel::Ref<CGImage> image)
      : rect_(std::move(rect)), paint_(std::move(paint)), image_(std::move(image)) {}
  RealBox bounds() const override { return rect_->bounds(); }
  // Can be split into bands only if the rectangle can. Each copy has its own paint and row buffer,
  // while the image is shared by reference.
  std::unique_ptr<Shape> copyForBand() const override {
    auto rect = rect_->copyForBand();
    if (!rect) return nullptr;
    return std::make_unique<ImageCoverageShape>(std::move(rect), std::make_unique<ImagePaint>(*paint_), image_);
  }
  // Must run before row(): it makes the buffer as wide as the box, and since spans stay within the
  // box, row() can write a span without checking its size.
  void begin(const PixelBox& box) override {
    rect_->begin(box);
    values_.resize(static_cast<std::size_t>(box.width()));
  }
  CoverageRow row(std::int64_t y) override {
    const CoverageRow rect = rect_->row(y);
    if (rect.kind == CoverageRow::Empty) return rect;
    const std::size_t count = static_cast<std::size_t>(rect.end - rect.begin);
    // Where the rectangle covers the span fully, the image's own coverage bytes can be handed out
    // unmultiplied and uncopied. The row is marked lent, so whoever keeps the values past the next
    // row must hold lender().
    if (rect.kind == CoverageRow::Full)
      if (const std::uint8_t* values = paint_->coverageInPlace(y, rect.begin, count))
        return {CoverageRow::Partial, rect.begin, rect.end, values, true};
    paint_->coverageRow(y, rect.begin, count, values_.data());
    if (rect.kind == CoverageRow::Partial) {
      // Edge pixels get the product of both coverages: rectangle 128 and image 128 give about 64,
      // and a rectangle value of 255 leaves the image's value as it is.
      for (std::size_t i = 0; i < count; ++i)
        values_[i] = static_cast<std::uint8_t>(mul255(values_[i], rect.values[i]));
    }
    // These values sit in values_, which the next row overwrites, so the row is not marked lent.
    return {CoverageRow::Partial, rect.begin, rect.end, values_.data()};
  }
  // Takes an extra reference to the image and gives it to the shared pointer, whose deleter
  // releases it. Lent rows therefore stay valid even after this shape is destroyed.
  std::shared_ptr<const void> lender() const override {
    return {tamsel::Ref<CGImage>(image_).leak(),
            [](const void* image) { CGImageRelease(const_cast<CGImage*>(static_cast<const CGImage*>(image))); }};
  }

private:
  std::unique_ptr<Shape> rect_;
  std::unique_ptr<ImagePaint> paint_;
  tamsel::Ref<CGImage> image_;
  std::vector<std::uint8_t> values_;
};

}  // namespace

extern "C" {

void CGContextFillPath(CGContextRef context) { fillPath(context, FillRule::NonZero); }

// Differs from the non-zero rule where outlines overlap: of two nested squares drawn in the same
// direction, the inner one becomes a hole here but is filled by CGContextFillPath.
void CGContextEOFillPath(CGContextRef context) { fillPath(context, FillRule::EvenOdd); }

// Leaves the current path alone, unlike the path fills.
void CGContextFillRect(CGContextRef context, CGRect rect) {
  if (!context) return;
  const Rgba8 color = premultipliedPixel(context->state.fill);
  const bool antialias = context->state.antialias;
  const CGAffineTransform ctm = context->state.ctm;
  paintOperation(*context, [&](const CGAffineTransform& deviceToRaster) {
    return Operation{makeRectShape(rect, CGAffineTransformConcat(ctm, deviceToRaster), antialias),
                     std::make_unique<SolidPaint>(color)};
  });
}

// The ellipse is built in user space in a local path, so the current transformation is applied
// here, which fillPath must not do. The context's own path stays untouched.
void CGContextFillEllipseInRect(CGContextRef context, CGRect rect) {
  if (!context) return;
  PathData ellipse;
  ellipse.addEllipse(rect, nullptr);
  const Rgba8 color = premultipliedPixel(context->state.fill);
  const bool antialias = context->state.antialias;
  const CGAffineTransform ctm = context->state.ctm;
  paintOperation(*context, [&](const CGAffineTransform& deviceToRaster) {
    const CGAffineTransform userToRaster = CGAffineTransformConcat(ctm, deviceToRaster);
    return Operation{std::make_unique<PathShape>(ellipse, &userToRaster, FillRule::NonZero, antialias),
                     std::make_unique<SolidPaint>(color)};
  });
}

// Goes to clearShape rather than paintOperation, so no paint is built from the fill colour; the
// clip is passed along to limit the clear.
void CGContextClearRect(CGContextRef context, CGRect rect) {
  if (!context) return;
  const auto shape = makeRectShape(rect, context->userToRaster(), context->state.antialias);
  clearShape(*context, *shape, context->state.clip);
}

void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image) {
  if (!context || !image || CGRectIsEmpty(rect)) return;
  const GraphicsState& state = context->state;
  const CGAffineTransform ctm = state.ctm;
  const CGAffineTransform toUser = imageToUser(*image, rect);
  const Sampling sampling = samplingFor(state, *image);
  // A mask has no colour of its own and is painted in the current fill colour; other layouts get
  // opaque black as the tint.
  const Rgba8 tint = image->layout == ImageLayout::Mask ? premultipliedPixel(state.fill) : Rgba8{0, 0, 0, 255};
  const bool antialias = state.antialias;
  paintOperation(*context, [&](const CGAffineTransform& deviceToRaster) {
    const CGAffineTransform userToRaster = CGAffineTransformConcat(ctm, deviceToRaster);
    const CGAffineTransform imageToRaster = CGAffineTransformConcat(toUser, userToRaster);
    // A transformation that collapses the image to a line or point, or is not finite, draws
    // nothing.
    if (!invertible(imageToRaster)) return nothing();
    return Operation{makeRectShape(rect, userToRaster, antialias),
                     std::make_unique<ImagePaint>(*image, imageToRaster, sampling, tint)};
  });
}

// The gradient is laid over the whole plane, so the clip is what bounds it. The two options decide
// whether it continues before the start point and after the end point.
void CGContextDrawLinearGradient(CGContextRef context, CGGradientRef gradient, CGPoint startPoint, CGPoint endPoint,
                                 CGGradientDrawingOptions options) {
  if (!context || !gradient) return;
  // NaN or infinite points define no usable axis, so the call ends before any paint is built.
  if (!std::isfinite(startPoint.x) || !std::isfinite(startPoint.y) || !std::isfinite(endPoint.x) ||
      !std::isfinite(endPoint.y)) {
    return;
  }
  const bool before = options & kCGGradientDrawsBeforeStartLocation;
  const bool after = options & kCGGradientDrawsAfterEndLocation;
  const CGAffineTransform ctm = context->state.ctm;
  paintOperation(*context, [&](const CGAffineTransform& deviceToRaster) {
    const CGAffineTransform userToRaster = CGAffineTransformConcat(ctm, deviceToRaster);
    if (!invertible(userToRaster)) return nothing();
    return Operation{std::make_unique<PlaneShape>(),
                     std::make_unique<GradientPaint>(*gradient, startPoint, endPoint, userToRaster, before, after)};
  });
}

// ---- Clipping ----

void CGContextClip(CGContextRef context) { clipToPath(context, FillRule::NonZero); }

void CGContextEOClip(CGContextRef context) { clipToPath(context, FillRule::EvenOdd); }

void CGContextClipToRect(CGContextRef context, CGRect rect) {
  if (!context) return;
  const CGAffineTransform userToRaster = context->userToRaster();
  // A rectangle that axisAlignedBox can express as a box narrows the clip directly, without
  // building a shape; others go through their coverage.
  if (const auto box = axisAlignedBox(rect, userToRaster)) return context->state.clip.intersect(*box);
  const auto shape = makeRectShape(rect, userToRaster, context->state.antialias);
  context->state.clip.intersect(*shape);
}

void CGContextClipToMask(CGContextRef context, CGRect rect, CGImageRef mask) {
  if (!context || !mask) return;
  const CGAffineTransform userToRaster = context->userToRaster();
  const CGAffineTransform imageToRaster = CGAffineTransformConcat(imageToUser(*mask, rect), userToRaster);
  // Here a degenerate rectangle or transformation empties the clip, so later drawing is shut out,
  // whereas a null mask returns earlier and leaves the clip unchanged.
  if (CGRectIsEmpty(rect) || !invertible(imageToRaster)) {
    EmptyShape nothingAdmitted;
    return context->state.clip.intersect(nothingAdmitted);
  }
  ImageCoverageShape shape(
      makeRectShape(rect, userToRaster, context->state.antialias),
      std::make_unique<ImagePaint>(*mask, imageToRaster, samplingFor(context->state, *mask), Rgba8{255, 255, 255, 255}),
      tamsel::Ref<CGImage>::retain(mask));
  context->state.clip.intersect(shape);
}

// Reports the clip's bounds in user space, and CGRectNull when the clip is empty or there is no
// context.
CGRect CGContextGetClipBoundingBox(CGContextRef context) {
  if (!context) return CGRectNull;
  const RealBox box = context->state.clip.bounds();
  if (box.empty()) return CGRectNull;
  const double height = static_cast<double>(context->height);
  // Flips raster rows back to y upwards: in a 100-row bitmap, rows 10 to 30 become a device
  // rectangle at y 70, 20 high.
  const CGRect device = CGRectMake(box.x0, height - box.y1, box.x1 - box.x0, box.y1 - box.y0);
  // Without an inverse there is no way back to user space, so the device rectangle is returned
  // instead.
  if (!invertible(context->state.ctm)) return device;
  // Under a rotation this is the upright box around the turned rectangle, so it can be larger than
  // the clip itself.
  return CGRectApplyAffineTransform(device, CGAffineTransformInvert(context->state.ctm));
}

}  // extern "C"
