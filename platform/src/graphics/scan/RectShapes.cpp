/*
 * Turns a rectangle and a transformation into a shape, then yields that shape's coverage row by
 * row. Where the transformation keeps the sides on the axes, coverage comes straight from the
 * exact edges; otherwise the rectangle becomes a path for PathShape. A RectShape needs begin
 * before row, since begin stores the box that clips each row and sizes the buffer that partial
 * rows point into.
 */
#include "graphics/scan/RectShapes.h"

#include <cstring>

#include "graphics/PixelMath.h"
#include "graphics/scan/PathCoverage.h"

namespace tamsel::graphics {
namespace {

inline double overlap(double from, double low, double high) {
  return std::max(0.0, std::min(high, from + 1) - std::max(low, from));
}

inline bool finite(double v) { return std::isfinite(v); }

// The range a·v + t takes for v in [v0, v1], without forming 0·∞: the value
// itself may be infinite (an infinite rectangle) but never NaN.
inline std::pair<double, double> mappedRange(double a, double t, double v0, double v1) {
  if (a == 0) return {t, t};
  const double p = a * v0 + t, q = a * v1 + t;
  // A negative a reverses the ends: a = -1, t = 10 over [2, 5] gives 8 and 5, returned as {5, 8}.
  return {std::min(p, q), std::max(p, q)};
}

}  // namespace

void RectShape::begin(const PixelBox& box) {
  box_ = box;
  buffer_.resize(static_cast<std::size_t>(std::max<std::int64_t>(box.width(), 0)));
}

CoverageRow RectShape::row(std::int64_t y) {
  double yCoverage = overlap(static_cast<double>(y), rect_.y0, rect_.y1);
  if (!antialias_) yCoverage = yCoverage >= 0.5 ? 1 : 0;
  if (yCoverage <= 0) return CoverageRow::none();
  const std::int64_t x0 = std::max(box_.x0, floorToPixel(rect_.x0));
  const std::int64_t x1 = std::min(box_.x1, ceilToPixel(rect_.x1));
  if (x1 <= x0) return CoverageRow::none();
  // Columns in [fullFrom, fullTo) lie wholly inside the rectangle. For edges 1.25 and 3.5 in a
  // wide enough box, x0 = 1, x1 = 4, fullFrom = 2 and fullTo = 3, so on a fully covered row
  // columns 1 and 3 get areas 0.75 and 0.5.
  const std::int64_t fullFrom = std::max(x0, ceilToPixel(rect_.x0));
  const std::int64_t fullTo = std::min(x1, floorToPixel(rect_.x1));
  if (yCoverage >= 1 && fullFrom == x0 && fullTo == x1) return {CoverageRow::Full, x0, x1, nullptr};

  std::uint8_t* out = buffer_.data();
  const std::uint8_t rowLevel = unitToByte(yCoverage);
  for (std::int64_t x = x0; x < x1; ++x) {
    std::uint8_t level = rowLevel;
    if (x < fullFrom || x >= fullTo) {
      const double area = overlap(static_cast<double>(x), rect_.x0, rect_.x1) * yCoverage;
      level = antialias_ ? unitToByte(area) : (area >= 0.5 ? 255 : 0);
    }
    out[x - x0] = level;
  }
  return {CoverageRow::Partial, x0, x1, out};
}

RealBox PlaneShape::bounds() const {
  const double far = static_cast<double>(kFarAway);
  return {-far, -far, far, far};
}

bool keepsAxes(const CGAffineTransform& m) noexcept { return (m.b == 0 && m.c == 0) || (m.a == 0 && m.d == 0); }

bool isFinite(const CGAffineTransform& m) noexcept {
  return finite(m.a) && finite(m.b) && finite(m.c) && finite(m.d) && finite(m.tx) && finite(m.ty);
}

std::optional<RealBox> axisAlignedBox(CGRect rect, const CGAffineTransform& m) {
  if (CGRectIsNull(rect) || !isFinite(m) || !keepsAxes(m)) return std::nullopt;
  const double x0 = CGRectGetMinX(rect), x1 = CGRectGetMaxX(rect);
  const double y0 = CGRectGetMinY(rect), y1 = CGRectGetMaxY(rect);
  if (std::isnan(x0) || std::isnan(x1) || std::isnan(y0) || std::isnan(y1)) return std::nullopt;
  // The edges stay exact; an infinite rectangle stays infinite and is cut to
  // the box when it is scanned.
  if (m.b == 0 && m.c == 0) {
    const auto [rx0, rx1] = mappedRange(m.a, m.tx, x0, x1);
    const auto [ry0, ry1] = mappedRange(m.d, m.ty, y0, y1);
    return RealBox{rx0, ry0, rx1, ry1};
  }
  // Here a and d are zero, so raster x depends on the rectangle's y alone and raster y on its x.
  const auto [rx0, rx1] = mappedRange(m.c, m.tx, y0, y1);
  const auto [ry0, ry1] = mappedRange(m.b, m.ty, x0, x1);
  return RealBox{rx0, ry0, rx1, ry1};
}

std::unique_ptr<Shape> makeRectShape(CGRect rect, const CGAffineTransform& m, bool antialias) {
  if (const auto box = axisAlignedBox(rect, m)) return std::make_unique<RectShape>(*box, antialias);
  // An empty result above can also mean a null rectangle or non-finite transformation, which must
  // not reach the path.
  if (CGRectIsNull(rect) || !isFinite(m)) return std::make_unique<EmptyShape>();
  PathData path;
  path.addRect(rect, &m);
  // The path was given m in addRect, so a null transformation here keeps it from being applied
  // twice.
  return std::make_unique<PathShape>(path, nullptr, FillRule::NonZero, antialias);
}

}  // namespace tamsel::graphics
