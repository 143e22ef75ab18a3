/*
 * Feeds an image's pixels to the compositor as they are generated, and wraps finished pixel memory
 * as an image without copying it. Callers test a draw with drawLandsPixelForPixel first;
 * drawRowsPixelForPixel relies on that result without repeating the test. It pairs a rectangle
 * shape with a paint that forwards each requested span to the RowSource, finding the source pixel
 * by subtraction alone.
 */
#include "graphics/DrawingForFilters.h"

#include <cmath>

#include "graphics/DrawingContext.h"
#include "graphics/compositing/PaintPipeline.h"
#include "graphics/scan/RectShapes.h"

namespace tamsel::graphics {

namespace {

// The rows of a RowSource laid with image pixel (0, 0) at raster pixel
// (`left`, `top`): what an ImagePaint of a whole-pixel offset gives, its
// pixels themselves, without the image.
class RowSourcePaint final : public Paint {
public:
  // Holds the source by reference, so it must outlive the draw and every band copy.
  RowSourcePaint(RowSource& rows, std::int64_t left, std::int64_t top) : rows_(rows), left_(left), top_(top) {}

  // With left 5 and top 10, raster pixel (8, 12) is column 3 of row 2. Pixels left of or above the
  // image would wrap to huge unsigned indices, so spans must stay inside the target.
  const std::uint8_t* row(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* scratch) override {
    rows_.fillRow(static_cast<std::size_t>(y - top_), static_cast<std::size_t>(x - left_), count, scratch);
    return scratch;
  }
  // The copy shares the same RowSource, which is why fillRow has to bear calls from several
  // threads.
  std::unique_ptr<Paint> copyForBand() const override { return std::make_unique<RowSourcePaint>(*this); }

private:
  RowSource& rows_;
  std::int64_t left_, top_;
};

}  // namespace

bool drawLandsPixelForPixel(CGContextRef context, CGRect target, std::size_t width, std::size_t height) {
  const CGAffineTransform& m = context->state.ctm;
  if (m.a != 1 || m.b != 0 || m.c != 0 || m.d != 1 || context->state.shadow.casts()) return false;
  const double x = target.origin.x + m.tx, y = target.origin.y + m.ty;
  // Only the translated origin must be whole: origin 10.5 with a translation of 0.5 gives 11 and
  // passes.
  return x == std::floor(x) && y == std::floor(y) && target.size.width == static_cast<double>(width) &&
         target.size.height == static_cast<double>(height);
}

void drawRowsPixelForPixel(CGContextRef context, CGRect target, std::size_t width, std::size_t height,
                           RowSource& rows) {
  if (!context || width == 0 || height == 0) return;
  const CGAffineTransform ctm = context->state.ctm;
  const bool antialias = context->state.antialias;
  paintOperation(*context, [&](const CGAffineTransform& deviceToRaster) {
    // User y points up, so the image's top row lies at origin.y + height. Under an identity
    // transform in a 100-row bitmap, a target at y 20 and 30 high starts at raster row 100 − 50 =
    // 50.
    const CGAffineTransform userToRaster = CGAffineTransformConcat(ctm, deviceToRaster);
    // The image's top-left corner: whole numbers, as the draw lands pixel for pixel.
    const CGPoint corner =
        CGPointApplyAffineTransform(CGPointMake(target.origin.x, target.origin.y + target.size.height), userToRaster);
    return Operation{makeRectShape(target, userToRaster, antialias),
                     std::make_unique<RowSourcePaint>(rows, std::llround(corner.x), std::llround(corner.y))};
  });
}

CGImageRef createRgbaImageOwning(ByteBlock pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                 CGColorSpaceRef space) {
  auto data = Ref<CFData>::adopt(new CFData(std::move(pixels), bytesPerRow * height));
  auto provider = Ref<CGDataProvider>::adopt(CGDataProviderCreateWithCFData(data.get()));
  // Interpolation is off, so samplingFor picks Nearest when this image is drawn. The caller owns
  // the returned reference.
  return CGImageCreate(width, height, 8, 32, bytesPerRow, space, kCGImageAlphaPremultipliedLast, provider.get(),
                       nullptr, false, kCGRenderingIntentDefault);
}

}  // namespace tamsel::graphics
