// Shapes that need no rasteriser: an axis-aligned rectangle with exact
// (possibly fractional or infinite) edges, and the whole plane.
#pragma once

#include <memory>
#include <vector>

#include "graphics/OperationParts.h"

namespace tamsel::graphics {

// Area coverage of a rectangle in raster space. Without antialiasing a pixel
// is in when at least half of it is covered.
class RectShape final : public Shape {
public:
  RectShape(const RealBox& rect, bool antialias) : rect_(rect), antialias_(antialias) {}
  RealBox bounds() const override { return rect_; }
  void begin(const PixelBox& box) override;
  CoverageRow row(std::int64_t y) override;
  std::unique_ptr<Shape> copyForBand() const override { return std::make_unique<RectShape>(rect_, antialias_); }

private:
  RealBox rect_;
  bool antialias_;
  PixelBox box_;
  std::vector<std::uint8_t> buffer_;
};

// Everything: the shape of a gradient, which paints the whole clip.
class PlaneShape final : public Shape {
public:
  RealBox bounds() const override;
  void begin(const PixelBox& box) override { box_ = box; }
  CoverageRow row(std::int64_t) override { return {CoverageRow::Full, box_.x0, box_.x1, nullptr}; }
  std::unique_ptr<Shape> copyForBand() const override { return std::make_unique<PlaneShape>(); }

private:
  PixelBox box_;
};

// Nothing at all: what degenerate or non-finite geometry becomes.
class EmptyShape final : public Shape {
public:
  RealBox bounds() const override { return {}; }
  void begin(const PixelBox&) override {}
  CoverageRow row(std::int64_t) override { return CoverageRow::none(); }
  std::unique_ptr<Shape> copyForBand() const override { return std::make_unique<EmptyShape>(); }
};

// The shape of `rect` (user space) under `userToRaster`: a RectShape when the
// transformation keeps it axis-aligned, a path otherwise; nothing when the
// rectangle or the transformation is not finite or is degenerate.
std::unique_ptr<Shape> makeRectShape(CGRect rect, const CGAffineTransform& userToRaster, bool antialias);

// The exact box of `rect` under `m` when `m` keeps it axis-aligned (edges
// may be infinite); none when it does not, or when anything is NaN.
std::optional<RealBox> axisAlignedBox(CGRect rect, const CGAffineTransform& m);

// Whether `m` maps axis-aligned rectangles to axis-aligned rectangles.
bool keepsAxes(const CGAffineTransform& m) noexcept;
bool isFinite(const CGAffineTransform& m) noexcept;

}  // namespace tamsel::graphics
