// The paint of an axial gradient, read from a table of premultiplied steps.
#include <cmath>

#include "graphics/PixelMath.h"
#include "graphics/geometry/AffineInverse.h"
#include "graphics/paints/Paints.h"

namespace tamsel::graphics {

namespace {

ColorComponents gradientColor(const std::vector<CGGradient::Stop>& stops, double t) {
  if (t <= stops.front().location) return stops.front().color;
  if (t >= stops.back().location) return stops.back().color;
  std::size_t i = 1;
  while (stops[i].location < t) ++i;
  const CGGradient::Stop &a = stops[i - 1], &b = stops[i];
  const double f = (t - a.location) / (b.location - a.location);
  const auto mix = [f](double p, double q) { return p + (q - p) * f; };
  return {mix(a.color.red, b.color.red), mix(a.color.green, b.color.green), mix(a.color.blue, b.color.blue),
          mix(a.color.alpha, b.color.alpha)};
}

}  // namespace

GradientPaint::GradientPaint(const CGGradient& gradient, CGPoint start, CGPoint end,
                             const CGAffineTransform& userToRaster, bool extendBefore, bool extendAfter) {
  table_.resize(kSteps + 3);
  for (std::size_t i = 0; i <= kSteps; ++i) {
    table_[i + 1] = premultipliedPixel(gradientColor(gradient.stops, static_cast<double>(i) / kSteps));
  }
  if (extendBefore) table_.front() = table_[1];
  if (extendAfter) table_.back() = table_[kSteps + 1];

  // t along the unit axis, over the axis's length: no square of a length
  // that could leave the double range.
  const double vx = end.x - start.x, vy = end.y - start.y;
  const double length = std::hypot(vx, vy);
  const auto inverse = inverseOf(userToRaster);
  if (!(length > 0) || !std::isfinite(length) || !inverse) {
    // No axis, so no direction to tell before from after: an extended end
    // colour fills everything, else an extended start colour, else nothing.
    uniform_ = extendAfter ? table_.back() : table_.front();
    return;
  }
  const double ux = vx / length, uy = vy / length;
  const CGAffineTransform& m = *inverse;
  tx_ = (m.a * ux + m.b * uy) / length;
  ty_ = (m.c * ux + m.d * uy) / length;
  t0_ = ((m.tx - start.x) * ux + (m.ty - start.y) * uy) / length;
  // An axis so short against the transformation that t leaves the double
  // range: as degenerate as no axis, and nothing is painted.
  if (!std::isfinite(tx_) || !std::isfinite(ty_) || !std::isfinite(t0_)) uniform_ = Rgba8{0, 0, 0, 0};
}

std::size_t GradientPaint::entryOf(double t) {
  if (!(t >= 0)) return 0;  // NaN too, where huge terms cancel
  if (t > 1) return kSteps + 2;
  return static_cast<std::size_t>(t * kSteps + 0.5) + 1;
}

std::optional<Rgba8> GradientPaint::rowColor(std::int64_t y, std::int64_t x, std::size_t count) const {
  if (uniform_) return *uniform_;
  const double first = tx_ * (static_cast<double>(x) + 0.5) + ty_ * (static_cast<double>(y) + 0.5) + t0_;
  const double last = first + tx_ * static_cast<double>(count - 1);
  if (std::max(first, last) < 0) return table_.front();
  if (std::min(first, last) > 1) return table_.back();
  if (tx_ == 0) return table_[entryOf(first)];
  return std::nullopt;
}

const std::uint8_t* GradientPaint::row(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* scratch) {
  if (const std::optional<Rgba8> color = rowColor(y, x, count)) {
    for (std::size_t i = 0; i < count; ++i) std::memcpy(scratch + 4 * i, color->data(), 4);
    return scratch;
  }
  const double first = tx_ * (static_cast<double>(x) + 0.5) + ty_ * (static_cast<double>(y) + 0.5) + t0_;
  const double last = first + tx_ * static_cast<double>(count - 1);

  // Where t and its step stay within ±2^20 across the row (a one-pixel row
  // bounds no step), step it in fixed point (32 fraction bits: the error
  // over a row is far below one table step), in three runs: before the
  // axis, along it, beyond it (in the order the row meets them).
  constexpr double kOne = 4294967296.0;  // 2^32
  constexpr std::int64_t kOneFixed = std::int64_t{1} << 32;
  if (std::fabs(first) < 1048576 && std::fabs(last) < 1048576 && std::fabs(tx_) < 1048576) {
    std::int64_t t = std::llround(first * kOne);
    const std::int64_t step = std::llround(tx_ * kOne);
    std::int64_t entry = t * std::int64_t{kSteps} + kOneFixed / 2;
    const std::int64_t entryStep = step * std::int64_t{kSteps};
    const Rgba8* table = table_.data();
    const Rgba8& near = step > 0 ? table_.front() : table_.back();
    const Rgba8& far = step > 0 ? table_.back() : table_.front();
    const auto outside = [&](std::int64_t v) { return step > 0 ? v < 0 : v > kOneFixed; };
    std::size_t i = 0;
    for (; i < count && outside(t); ++i, t += step, entry += entryStep) std::memcpy(scratch + 4 * i, near.data(), 4);
    // Along the axis: as many pixels as t takes to leave 0..1, counted first
    // so that the loop holds no test.
    if (t >= 0 && t <= kOneFixed) {
      const std::size_t inside =
          step == 0
              ? count - i
              : std::min(count - i, static_cast<std::size_t>(step > 0 ? (kOneFixed - t) / step + 1 : t / -step + 1));
      std::uint8_t* out = scratch + 4 * i;
      std::size_t k = 0;
      // Four pixels per store: fewer stores to collide with the table's loads.
      for (; k + 4 <= inside; k += 4) {
        std::uint32_t four[4];
        for (std::size_t j = 0; j < 4; ++j, entry += entryStep) {
          std::memcpy(&four[j], table[(entry >> 32) + 1].data(), 4);
        }
        std::memcpy(out + 4 * k, four, 16);
      }
      for (; k < inside; ++k, entry += entryStep) std::memcpy(out + 4 * k, table[(entry >> 32) + 1].data(), 4);
      i += inside;
      t += static_cast<std::int64_t>(inside) * step;
    }
    for (; i < count; ++i) std::memcpy(scratch + 4 * i, far.data(), 4);
    return scratch;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(scratch + 4 * i, table_[entryOf(first + tx_ * static_cast<double>(i))].data(), 4);
  }
  return scratch;
}

}  // namespace tamsel::graphics
