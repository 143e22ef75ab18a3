// The building blocks of every paint operation, in raster space: x to the
// right and y downwards in pixels, pixel (x, y) covering [x, x+1) × [y, y+1),
// row y being memory row y of the bitmap. (Device space has y upwards; the
// context maps one to the other.)
//
// A paint operation is a Shape (how much of each pixel it covers) times a
// Paint (premultiplied colour per pixel), times the clip's coverage and the
// global alpha, composited source-over. Shapes and paints work on any box,
// inside the bitmap or not, since shadows render them off the bitmap too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "graphics/OpaqueTypes.h"

namespace tamsel::graphics {

// A box of whole pixels, [x0, x1) × [y0, y1).
struct PixelBox {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool empty() const noexcept { return x1 <= x0 || y1 <= y0; }
  std::int64_t width() const noexcept { return x1 - x0; }
  std::int64_t height() const noexcept { return y1 - y0; }
  PixelBox intersect(const PixelBox& o) const noexcept {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
};

// A box in raster space with real edges; edges may be infinite.
struct RealBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool empty() const noexcept { return !(x1 > x0) || !(y1 > y0); }
  RealBox intersect(const RealBox& o) const noexcept {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
};

// Far beyond any bitmap, yet safe to add bitmap-sized numbers to.
inline constexpr std::int64_t kFarAway = std::int64_t{1} << 52;

inline std::int64_t floorToPixel(double v) noexcept {
  if (!(v > -static_cast<double>(kFarAway))) return -kFarAway;
  if (v >= static_cast<double>(kFarAway)) return kFarAway;
  return static_cast<std::int64_t>(std::floor(v));
}
inline std::int64_t ceilToPixel(double v) noexcept {
  if (!(v > -static_cast<double>(kFarAway))) return -kFarAway;
  if (v >= static_cast<double>(kFarAway)) return kFarAway;
  return static_cast<std::int64_t>(std::ceil(v));
}

// The whole pixels a real box touches (an empty box for an empty one).
inline PixelBox pixelsTouched(const RealBox& box) noexcept {
  if (box.empty()) return {};
  return {floorToPixel(box.x0), floorToPixel(box.y0), ceilToPixel(box.x1), ceilToPixel(box.y1)};
}

// Coverage of one row over columns [begin, end): nothing, everything, or
// values[x − begin] (0..255) for each column x.
struct CoverageRow {
  enum Kind { Empty, Full, Partial };
  Kind kind = Empty;
  std::int64_t begin = 0;
  std::int64_t end = 0;
  const std::uint8_t* values = nullptr;
  // The values lie in memory that the shape's lender() keeps as it is, not in
  // memory of the shape's own that the next row reuses.
  bool lent = false;

  static CoverageRow none() noexcept { return {}; }
};

class Shape {
public:
  virtual ~Shape() = default;
  // Where coverage may be non-zero (may be infinite; empty for nothing).
  virtual RealBox bounds() const = 0;
  // Starts a pass over `box`; rows are then asked for top to bottom, each
  // at most once, and their spans stay within the box.
  virtual void begin(const PixelBox& box) = 0;
  // The coverage of row y; valid until the next call.
  virtual CoverageRow row(std::int64_t y) = 0;
  // A shape of its own that gives the same rows, for a pass over a band of
  // rows on another thread; null where rows come only in order, from one
  // pass over the whole box (a rasterised path).
  virtual std::unique_ptr<Shape> copyForBand() const { return nullptr; }
  // The same for a pass whose bands all lie in `whole`: a shape that can
  // give a band's rows only by knowing the pass's box (a rasterised path,
  // whose coverage is reckoned from the box's corner) gives one here.
  virtual std::unique_ptr<Shape> copyForBandOf(const PixelBox& /*whole*/) const { return copyForBand(); }
  // What keeps the values of its lent rows alive; null for a shape that
  // lends none.
  virtual std::shared_ptr<const void> lender() const { return nullptr; }
};

class Paint {
public:
  virtual ~Paint() = default;
  // Premultiplied RGBA of pixels [x, x + count) of row y, in `scratch`
  // (4·count bytes) or in memory of the paint's own.
  virtual const std::uint8_t* row(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* scratch) = 0;
  // The one colour of a paint that is the same everywhere.
  virtual std::optional<Rgba8> solid() const { return std::nullopt; }
  // The one colour of pixels [x, x + count) of row y, where the paint knows
  // them to be one colour though it is not the same everywhere.
  virtual std::optional<Rgba8> rowColor(std::int64_t /*y*/, std::int64_t /*x*/, std::size_t /*count*/) const {
    return std::nullopt;
  }
  // Whether every colour the paint gives has alpha 255.
  virtual bool opaque() const { return false; }
  // The alpha alone of pixels [x, x + count) of row y, one byte each, in
  // `scratch` (count bytes) or in memory of the paint's own, for a paint
  // that has them without building its colours; null otherwise.
  virtual const std::uint8_t* alphaRow(std::int64_t /*y*/, std::int64_t /*x*/, std::size_t /*count*/,
                                       std::uint8_t* /*scratch*/) {
    return nullptr;
  }
  // A paint of its own that gives the same colours, for a band of rows on
  // another thread; null where it cannot.
  virtual std::unique_ptr<Paint> copyForBand() const { return nullptr; }
};

}  // namespace tamsel::graphics
