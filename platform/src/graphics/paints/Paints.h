// Paints: what colour each pixel of a shape gets, premultiplied RGBA.
#pragma once

#include <vector>

#include "graphics/OperationParts.h"

namespace tamsel::graphics {

class SolidPaint final : public Paint {
public:
  explicit SolidPaint(const Rgba8& color) : color_(color) {}
  const std::uint8_t* row(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* scratch) override;
  std::optional<Rgba8> solid() const override { return color_; }
  bool opaque() const override { return color_[3] == 255; }
  std::unique_ptr<Paint> copyForBand() const override { return std::make_unique<SolidPaint>(*this); }

private:
  Rgba8 color_;
};

enum class Sampling {
  Nearest,   // the pixel under each centre
  Bilinear,  // the four pixels around each centre, weighted by distance
};

// An image mapped onto the raster by an affine transformation, sampled at
// pixel centres; beyond the image's edges its edge pixels continue (the
// image's shape, not its paint, stops at its rectangle). Colour images give
// their colour; alpha-only images and masks give `tint` scaled by their
// coverage (black for alpha-only images, the fill colour for masks).
//
// A transformation that moves pixels onto pixels (whole-pixel offsets, axis
// flips) copies them exactly, whatever the sampling.
class ImagePaint final : public Paint {
public:
  // `imageToRaster` maps image pixel coordinates (x right, y down from the
  // first row) to raster space; it must be invertible.
  ImagePaint(const CGImage& image, const CGAffineTransform& imageToRaster, Sampling sampling, const Rgba8& tint);

  const std::uint8_t* row(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* scratch) override;
  // Answered when first asked, since it takes a scan of an opaque image.
  bool opaque() const override;
  // Alpha-only images and masks: the tint's alpha scaled by the coverage;
  // RGBA images: their alpha, where the image keeps it as a plane of its own
  // (CGImage::keptAlpha).
  const std::uint8_t* alphaRow(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* scratch) override;
  std::unique_ptr<Paint> copyForBand() const override { return std::make_unique<ImagePaint>(*this); }

  // Sampling of the image's coverage plane only (see CGImage::coverage):
  // `count` 8-bit values, for clipping to the image.
  void coverageRow(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* out);
  // The same values where they lie in the image's coverage plane as they
  // are (pixels on pixels, forward, one byte a pixel, the whole span inside
  // the image), valid while the image lives; null elsewhere.
  const std::uint8_t* coverageInPlace(std::int64_t y, std::int64_t x, std::size_t count) const;

private:
  enum class Kind { Color, Gray, Tinted };
  template <std::size_t kChannels>
  void sample(const PlaneView& plane, std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* out) const;
  // `sample` of a one-channel plane when pixels land on pixels (exact_).
  void copyExactRow(const PlaneView& plane, std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* out) const;
  void expand(const std::uint8_t* values, std::size_t count, std::uint8_t* out) const;
  // The image's kept alpha plane, or an empty view.
  PlaneView keptAlpha() const;

  Kind kind_;
  PlaneView plane_;     // what `row` samples: RGBA, gray levels or coverage
  PlaneView coverage_;  // what `coverageRow` samples
  CGAffineTransform rasterToImage_;
  Sampling sampling_;
  bool exact_ = false;  // pixel centres land on pixel centres
  Rgba8 tint_;
  const CGImage* image_;
  std::vector<std::uint8_t> single_;  // one-channel samples before expansion
};

// Interpolated colour along a linear gradient. t = 0 at the start point and
// 1 at the end point; beyond them the end colours continue when extended and
// nothing is painted otherwise.
class GradientPaint final : public Paint {
public:
  // `userToRaster` maps the gradient's user space; it must be invertible.
  GradientPaint(const CGGradient& gradient, CGPoint start, CGPoint end, const CGAffineTransform& userToRaster,
                bool extendBefore, bool extendAfter);
  const std::uint8_t* row(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* scratch) override;
  // The one colour of pixels [x, x + count) of row y when they all have it
  // (an axis along y, or a row wholly before or beyond the axis): such a
  // row composites as a solid colour, with nothing to build.
  std::optional<Rgba8> rowColor(std::int64_t y, std::int64_t x, std::size_t count) const override;
  std::unique_ptr<Paint> copyForBand() const override { return std::make_unique<GradientPaint>(*this); }

private:
  // The table entry of t.
  static std::size_t entryOf(double t);
  // Entries across 0..1: a step of 1/kSteps changes no component by more
  // than a quarter of a level for stops a full range apart.
  static constexpr std::size_t kSteps = 1024;
  // Premultiplied colours: what lies before the start, kSteps + 1 steps
  // across 0..1, what lies after the end.
  std::vector<Rgba8> table_;
  // t = tx·x + ty·y + t0 at raster point (x, y).
  double tx_ = 0, ty_ = 0, t0_ = 0;
  // A zero-length axis: one colour everywhere.
  std::optional<Rgba8> uniform_;
};

}  // namespace tamsel::graphics
