// The paint of a transformed image: exact copies for whole-pixel
// translations and axis flips, interpolated sampling otherwise.
#include <cstring>

#include "graphics/PixelMath.h"
#include "graphics/geometry/AffineInverse.h"
#include "graphics/paints/Paints.h"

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

ImagePaint::ImagePaint(const CGImage& image, const CGAffineTransform& imageToRaster, Sampling sampling,
                       const Rgba8& tint)
    : rasterToImage_(CGAffineTransformInvert(imageToRaster)), sampling_(sampling), tint_(tint), image_(&image) {
  switch (image.layout) {
    case ImageLayout::RgbaPremultiplied:
    case ImageLayout::RgbaStraight:
      kind_ = Kind::Color;
      plane_ = image.premultipliedRgba();
      break;
    case ImageLayout::Gray:
      kind_ = Kind::Gray;
      plane_ = image.coverage();
      break;
    case ImageLayout::AlphaOnly:
    case ImageLayout::Mask:
      kind_ = Kind::Tinted;
      plane_ = image.coverage();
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

bool ImagePaint::opaque() const {
  switch (kind_) {
    case Kind::Color:
      return image_->isOpaque();
    case Kind::Gray:
      return true;
    case Kind::Tinted:
      break;
  }
  return tint_[3] == 255 && image_->isOpaque();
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

const std::uint8_t* ImagePaint::alphaRow(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* scratch) {
  if (kind_ == Kind::Color) {
    // The alpha that `row` gives: each channel is sampled alike, so the
    // alpha plane sampled on its own gives the same bytes.
    const PlaneView alpha = keptAlpha();
    if (!alpha.data) return nullptr;
    if (exact_) {
      copyExactRow(alpha, y, x, count, scratch);
    } else {
      sample<1>(alpha, y, x, count, scratch);
    }
    return scratch;
  }
  if (kind_ != Kind::Tinted) return nullptr;
  if (exact_) {
    copyExactRow(plane_, y, x, count, scratch);
  } else {
    sample<1>(plane_, y, x, count, scratch);
  }
  // The alpha that `expand` gives: a full tint keeps each value (255 · v / 255 is v exactly).
  if (tint_[3] != 255) {
    for (std::size_t i = 0; i < count; ++i) scratch[i] = static_cast<std::uint8_t>(mul255(tint_[3], scratch[i]));
  }
  return scratch;
}

void ImagePaint::coverageRow(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* out) {
  const PlaneView alpha = kind_ == Kind::Color ? keptAlpha() : PlaneView{};
  const PlaneView& plane = alpha.data ? alpha : coverage_;
  if (exact_) return copyExactRow(plane, y, x, count, out);
  sample<1>(plane, y, x, count, out);
}

PlaneView ImagePaint::keptAlpha() const {
  const std::uint8_t* alpha = image_->keptAlpha();
  if (!alpha) return {};
  return {alpha, image_->width, image_->height, image_->width, 1};
}

const std::uint8_t* ImagePaint::coverageInPlace(std::int64_t y, std::int64_t x, std::size_t count) const {
  const CGAffineTransform& m = rasterToImage_;
  if (!exact_ || m.a != 1 || coverage_.pixelBytes != 1) return nullptr;
  const double cx = static_cast<double>(x) + 0.5, cy = static_cast<double>(y) + 0.5;
  const auto first = static_cast<std::int64_t>(std::floor(m.a * cx + m.tx));
  const auto width = static_cast<std::int64_t>(coverage_.width);
  if (first < 0 || first + static_cast<std::int64_t>(count) > width) return nullptr;
  const std::int64_t iy = clampIndex(floorIndex(m.d * cy + m.ty, coverage_.height), coverage_.height);
  return coverage_.data + static_cast<std::size_t>(iy) * coverage_.rowBytes + static_cast<std::size_t>(first);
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

}  // namespace tamsel::graphics
