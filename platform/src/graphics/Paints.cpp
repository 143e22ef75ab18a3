#include "graphics/Paints.h"

#include <cstring>

#include "graphics/Affine.h"
#include "graphics/PixelMath.h"

namespace tamsel::graphics {
namespace {

// How close (pixels) a sampling position must be to a pixel centre for the
// draw to count as an exact copy.
constexpr double kExactTolerance = 1e-6;

inline std::int64_t clampIndex(std::int64_t i, std::size_t size) {
  return std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(size) - 1);
}

// v held to [−1, size], NaN (where huge terms of a position cancel) as −1,
// so that any position, however far off, converts to an index safely.
inline double held(double v, std::size_t size) {
  if (!(v > -1)) return -1;
  return std::min(v, static_cast<double>(size));
}

// floor(v) as an index.
inline std::int64_t floorIndex(double v, std::size_t size) {
  return static_cast<std::int64_t>(std::floor(held(v, size)));
}

// Whether v is within kExactTolerance of a whole number, and which.
inline bool nearWhole(double v, std::int64_t& whole) {
  if (!(std::fabs(v) < static_cast<double>(kFarAway))) return false;
  const double rounded = std::round(v);
  whole = static_cast<std::int64_t>(rounded);
  return std::fabs(v - rounded) <= kExactTolerance;
}

}  // namespace

const std::uint8_t* SolidPaint::row(std::int64_t, std::int64_t, std::size_t count, std::uint8_t* scratch) {
  for (std::size_t i = 0; i < count; ++i) std::memcpy(scratch + 4 * i, color_.data(), 4);
  return scratch;
}

// ---- Images ----

ImagePaint::ImagePaint(const CGImage& image, const CGAffineTransform& imageToRaster, Sampling sampling,
                       const Rgba8& tint)
    : rasterToImage_(CGAffineTransformInvert(imageToRaster)), sampling_(sampling), tint_(tint) {
  switch (image.layout) {
    case ImageLayout::RgbaPremultiplied:
    case ImageLayout::RgbaStraight:
      kind_ = Kind::Color;
      plane_ = image.premultipliedRgba();
      opaque_ = image.isOpaque();
      break;
    case ImageLayout::Gray:
      kind_ = Kind::Gray;
      plane_ = image.coverage();
      opaque_ = true;
      break;
    case ImageLayout::AlphaOnly:
    case ImageLayout::Mask:
      kind_ = Kind::Tinted;
      plane_ = image.coverage();
      opaque_ = tint[3] == 255 && image.isOpaque();
      break;
  }
  coverage_ = image.coverage();
  // Pixels land on pixels when the map is a whole-pixel offset with or
  // without flips: then every sampling gives the pixels themselves.
  const CGAffineTransform& m = rasterToImage_;
  std::int64_t column, row;
  exact_ = (m.a == 1 || m.a == -1) && (m.d == 1 || m.d == -1) && m.b == 0 && m.c == 0 &&
           nearWhole(m.a * 0.5 + m.tx - 0.5, column) && nearWhole(m.d * 0.5 + m.ty - 0.5, row);
  if (exact_) {
    // Positions are then exact whole numbers from here on.
    rasterToImage_.tx = static_cast<double>(column) + 0.5 - m.a * 0.5;
    rasterToImage_.ty = static_cast<double>(row) + 0.5 - m.d * 0.5;
  }
}

template <std::size_t kChannels>
void ImagePaint::sample(const PlaneView& plane, std::int64_t y, std::int64_t x, std::size_t count,
                        std::uint8_t* out) const {
  const CGAffineTransform& m = rasterToImage_;
  const auto pixel = [&](std::int64_t ix, std::int64_t iy) {
    return plane.data + static_cast<std::size_t>(iy) * plane.rowBytes + static_cast<std::size_t>(ix) * plane.pixelBytes;
  };
  const double cx = static_cast<double>(x) + 0.5, cy = static_cast<double>(y) + 0.5;
  const double u0 = m.a * cx + m.c * cy + m.tx, v0 = m.b * cx + m.d * cy + m.ty;
  if (exact_ || sampling_ == Sampling::Nearest) {
    for (std::size_t i = 0; i < count; ++i) {
      const double u = u0 + m.a * static_cast<double>(i), v = v0 + m.b * static_cast<double>(i);
      const std::uint8_t* p = pixel(clampIndex(floorIndex(u, plane.width), plane.width),
                                    clampIndex(floorIndex(v, plane.height), plane.height));
      for (std::size_t c = 0; c < kChannels; ++c) out[i * kChannels + c] = p[c];
    }
    return;
  }
  // Bilinear, weights in 1/256: a weight of 0 takes the one pixel exactly.
  for (std::size_t i = 0; i < count; ++i) {
    const double u = u0 + m.a * static_cast<double>(i) - 0.5, v = v0 + m.b * static_cast<double>(i) - 0.5;
    std::int64_t ix = floorIndex(u, plane.width), iy = floorIndex(v, plane.height);
    std::uint32_t wx = static_cast<std::uint32_t>((held(u, plane.width) - static_cast<double>(ix)) * 256 + 0.5);
    std::uint32_t wy = static_cast<std::uint32_t>((held(v, plane.height) - static_cast<double>(iy)) * 256 + 0.5);
    if (wx >= 256) ++ix, wx = 0;
    if (wy >= 256) ++iy, wy = 0;
    const std::int64_t x0 = clampIndex(ix, plane.width), x1 = clampIndex(ix + 1, plane.width);
    const std::int64_t y0 = clampIndex(iy, plane.height), y1 = clampIndex(iy + 1, plane.height);
    const std::uint8_t *p00 = pixel(x0, y0), *p10 = pixel(x1, y0), *p01 = pixel(x0, y1), *p11 = pixel(x1, y1);
    const std::uint32_t w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
    for (std::size_t c = 0; c < kChannels; ++c) {
      out[i * kChannels + c] =
          static_cast<std::uint8_t>((p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11 + 32768) >> 16);
    }
  }
}

void ImagePaint::expand(const std::uint8_t* values, std::size_t count, std::uint8_t* out) const {
  if (kind_ == Kind::Gray) {
    for (std::size_t i = 0; i < count; ++i) {
      out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = values[i];
      out[4 * i + 3] = 255;
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < 4; ++c) out[4 * i + c] = static_cast<std::uint8_t>(mul255(tint_[c], values[i]));
  }
}

const std::uint8_t* ImagePaint::row(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* scratch) {
  if (kind_ == Kind::Color) {
    // An unflipped whole-pixel row inside the image is the image's memory.
    if (exact_ && rasterToImage_.a == 1) {
      const std::int64_t ix = x + static_cast<std::int64_t>(rasterToImage_.tx);
      const std::int64_t iy =
          static_cast<std::int64_t>(std::floor(rasterToImage_.d * (static_cast<double>(y) + 0.5) + rasterToImage_.ty));
      if (ix >= 0 && ix + static_cast<std::int64_t>(count) <= static_cast<std::int64_t>(plane_.width) && iy >= 0 &&
          iy < static_cast<std::int64_t>(plane_.height)) {
        return plane_.data + static_cast<std::size_t>(iy) * plane_.rowBytes + static_cast<std::size_t>(ix) * 4;
      }
    }
    sample<4>(plane_, y, x, count, scratch);
    return scratch;
  }
  single_.resize(count);
  if (exact_) {
    copyExactRow(plane_, y, x, count, single_.data());
  } else {
    sample<1>(plane_, y, x, count, single_.data());
  }
  expand(single_.data(), count, scratch);
  return scratch;
}

void ImagePaint::coverageRow(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* out) {
  if (exact_) return copyExactRow(coverage_, y, x, count, out);
  sample<1>(coverage_, y, x, count, out);
}

void ImagePaint::copyExactRow(const PlaneView& plane, std::int64_t y, std::int64_t x, std::size_t count,
                              std::uint8_t* out) const {
  // Pixels on pixels: column x + i is image column first + step·i, held to
  // the image's edges like every other sampling, and the row is one row.
  const CGAffineTransform& m = rasterToImage_;
  const double cx = static_cast<double>(x) + 0.5, cy = static_cast<double>(y) + 0.5;
  const std::int64_t width = static_cast<std::int64_t>(plane.width);
  const std::int64_t first = static_cast<std::int64_t>(std::floor(m.a * cx + m.tx));
  const std::int64_t iy = clampIndex(floorIndex(m.d * cy + m.ty, plane.height), plane.height);
  const std::uint8_t* line = plane.data + static_cast<std::size_t>(iy) * plane.rowBytes;
  const std::size_t stride = plane.pixelBytes;
  const std::int64_t step = m.a == 1 ? 1 : -1;
  const std::int64_t last = first + step * (static_cast<std::int64_t>(count) - 1);
  // Columns [inFrom, inTo) of the row fall inside the image.
  const auto columnOf = [&](std::int64_t imageColumn) { return (imageColumn - first) * step; };
  std::int64_t inFrom = step == 1 ? columnOf(std::max<std::int64_t>(first, 0)) : columnOf(std::min(first, width - 1));
  std::int64_t inTo = (step == 1 ? columnOf(std::min(last, width - 1)) : columnOf(std::max<std::int64_t>(last, 0))) + 1;
  const std::int64_t n = static_cast<std::int64_t>(count);
  inFrom = std::clamp<std::int64_t>(inFrom, 0, n);
  inTo = std::clamp<std::int64_t>(inTo, inFrom, n);
  const auto at = [&](std::int64_t imageColumn) {
    return line[static_cast<std::size_t>(clampIndex(imageColumn, plane.width)) * stride];
  };
  for (std::int64_t i = 0; i < inFrom; ++i) out[i] = at(first + step * i);
  if (step == 1 && inTo > inFrom) {
    // Forward rows: a copy, or one byte of every pixel at a constant stride
    // (the alpha of RGBA), which the compiler can vectorise.
    const std::uint8_t* in = line + static_cast<std::size_t>(first + inFrom) * stride;
    const std::size_t length = static_cast<std::size_t>(inTo - inFrom);
    if (stride == 1) {
      std::memcpy(out + inFrom, in, length);
    } else if (stride == 4) {
      for (std::size_t i = 0; i < length; ++i) out[inFrom + static_cast<std::int64_t>(i)] = in[4 * i];
    } else {
      for (std::size_t i = 0; i < length; ++i) out[inFrom + static_cast<std::int64_t>(i)] = in[stride * i];
    }
  } else {
    for (std::int64_t i = inFrom; i < inTo; ++i) out[i] = line[static_cast<std::size_t>(first + step * i) * stride];
  }
  for (std::int64_t i = inTo; i < n; ++i) out[i] = at(first + step * i);
}

// ---- Gradients ----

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
