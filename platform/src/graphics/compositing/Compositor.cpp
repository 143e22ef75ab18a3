/*
 * Blends one row of premultiplied source pixels, or one solid colour, over a destination row, each
 * source pixel first scaled by a factor of 0..255. compositeSpan picks the path by destination
 * format: opaque RGBA at full strength becomes a fill or a copy, other RGBA goes to the kernels,
 * and the one-byte formats share one template. clearSpan works the other way, scaling down what
 * the destination holds. The only state kept between calls is the choice of kernels.
 */
#include "graphics/compositing/Compositor.h"

#include <cstring>

#include "graphics/PixelMath.h"
#include "platform_internal/CompositorKernels.h"
#include "simd/Dispatch.h"

namespace tamsel::graphics {
namespace {

// Alpha is scaled with the colours, so the result stays premultiplied: (128, 0, 0, 255) by 128
// gives (64, 0, 0, 128).
inline Rgba8 scaled(const std::uint8_t* s, std::uint32_t factor) {
  return {static_cast<std::uint8_t>(mul255(s[0], factor)), static_cast<std::uint8_t>(mul255(s[1], factor)),
          static_cast<std::uint8_t>(mul255(s[2], factor)), static_cast<std::uint8_t>(mul255(s[3], factor))};
}

// Tests the colours as well as alpha, since a pixel with alpha 0 but some colour would still add
// to a gray destination.
inline bool isZero(const std::uint8_t* s) { return (s[0] | s[1] | s[2] | s[3]) == 0; }

// One premultiplied source pixel over one destination pixel of each one-byte
// format.
inline void overGray(std::uint8_t* d, const std::uint8_t* s) {
  *d = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, grayOf(s[0], s[1], s[2]) + mul255(*d, 255 - s[3])));
}
// Needs no clamp: the second term is at most 255 - s[3], so the sum stays within 255.
inline void overAlpha(std::uint8_t* d, const std::uint8_t* s) {
  *d = static_cast<std::uint8_t>(s[3] + mul255(*d, 255 - s[3]));
}

void fillRgba(std::uint8_t* destination, std::size_t count, const Rgba8& color) {
  std::uint32_t pattern;
  std::memcpy(&pattern, color.data(), 4);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(destination + 4 * i, &pattern, 4);
}

// Source over for a one-byte format, `Over` being its per-pixel step; the
// four loops are the four combinations of solid or per-pixel source and
// uniform or per-pixel factor.
template <void (*Over)(std::uint8_t*, const std::uint8_t*)>
void compositeOneByte(std::uint8_t* d, std::size_t count, const SpanSource& source) {
  if (!source.pixels) {
    if (!source.factors) {
      // One factor serves the whole row, so the colour is scaled once, outside the loop.
      const Rgba8 s = scaled(source.solid.data(), source.uniform);
      if (isZero(s.data())) return;
      for (std::size_t i = 0; i < count; ++i) Over(d + i, s.data());
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t f = source.factors[i];
      if (f == 0) continue;
      // Scaling by 255 returns the same bytes, so it can be skipped.
      if (f == 255) {
        Over(d + i, source.solid.data());
        continue;
      }
      const Rgba8 s = scaled(source.solid.data(), f);
      Over(d + i, s.data());
    }
    return;
  }
  const std::uint8_t* s = source.pixels;
  if (!source.factors && source.uniform == 255) {
    for (std::size_t i = 0; i < count; ++i, s += 4) {
      if (!isZero(s)) Over(d + i, s);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i, s += 4) {
    // Factors, when present, replace the uniform value; the two are not multiplied.
    const std::uint8_t f = source.factors ? source.factors[i] : source.uniform;
    if (f == 0 || isZero(s)) continue;
    const Rgba8 scaledSource = scaled(s, f);
    Over(d + i, scaledSource.data());
  }
}

// The RGBA kernels and the alpha row have a form per instruction set, which
// gives the per-pixel formula byte for byte (CompositorKernels.inc).
const CompositorKernels& kernels() {
  static const CompositorKernels& chosen = simd::choose(sse2::kCompositorKernels, avx2::kCompositorKernels);
  return chosen;
}

}  // namespace

void compositeSpan(PixelFormat format, std::uint8_t* destination, std::size_t count, const SpanSource& source) {
  switch (format) {
    case PixelFormat::Rgba:
      // An opaque source at full strength replaces what is there: a fill or
      // a row copy.
      if (!source.factors && source.uniform == 255) {
        // Alpha 255 leaves 255 - 255 = 0 of the destination, so blending would give the source
        // itself.
        if (!source.pixels && source.solid[3] == 255) return fillRgba(destination, count, source.solid);
        if (source.pixels && source.opaque) return void(std::memcpy(destination, source.pixels, count * 4));
      }
      return kernels().compositeRgba(destination, count, source);
    case PixelFormat::Gray:
      return compositeOneByte<overGray>(destination, count, source);
    case PixelFormat::Alpha:
      // This kernel call passes no factor, so scaled rows take the template instead.
      if (source.pixels && !source.factors && source.uniform == 255)
        return kernels().overAlphaRow(destination, count, source.pixels);
      return compositeOneByte<overAlpha>(destination, count, source);
  }
}

void overAlphaSpan(std::uint8_t* destination, std::size_t count, const std::uint8_t* alphas) {
  kernels().overAlphaBytes(destination, count, alphas);
}

// A factor says how much to remove: 64 keeps 191/255, turning 200 into 150. As in compositing,
// factors override uniform.
void clearSpan(PixelFormat format, std::uint8_t* destination, std::size_t count, const std::uint8_t* factors,
               std::uint8_t uniform) {
  const std::size_t pixelBytes = bytesPerPixel(format);
  if (!factors && uniform == 255) return void(std::memset(destination, 0, count * pixelBytes));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t keep = 255 - (factors ? factors[i] : uniform);
    std::uint8_t* d = destination + i * pixelBytes;
    for (std::size_t c = 0; c < pixelBytes; ++c) d[c] = static_cast<std::uint8_t>(mul255(d[c], keep));
  }
}

}  // namespace tamsel::graphics
