#include "graphics/Compositor.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "graphics/PixelMath.h"

namespace tamsel::graphics {
namespace {

inline Rgba8 scaled(const std::uint8_t* s, std::uint32_t factor) {
  return {static_cast<std::uint8_t>(mul255(s[0], factor)), static_cast<std::uint8_t>(mul255(s[1], factor)),
          static_cast<std::uint8_t>(mul255(s[2], factor)), static_cast<std::uint8_t>(mul255(s[3], factor))};
}

inline bool isZero(const std::uint8_t* s) { return (s[0] | s[1] | s[2] | s[3]) == 0; }

// One premultiplied source pixel over one destination pixel of each format.
inline void overRgba(std::uint8_t* d, const std::uint8_t* s) {
  const std::uint32_t inverse = 255 - s[3];
  for (int c = 0; c < 4; ++c)
    d[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, s[c] + mul255(d[c], inverse)));
}
inline void overGray(std::uint8_t* d, const std::uint8_t* s) {
  *d = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, grayOf(s[0], s[1], s[2]) + mul255(*d, 255 - s[3])));
}
inline void overAlpha(std::uint8_t* d, const std::uint8_t* s) {
  *d = static_cast<std::uint8_t>(s[3] + mul255(*d, 255 - s[3]));
}

void fillRgba(std::uint8_t* destination, std::size_t count, const Rgba8& color) {
  std::uint32_t pattern;
  std::memcpy(&pattern, color.data(), 4);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(destination + 4 * i, &pattern, 4);
}

// Source over for one format, `Over` being its per-pixel step; the four
// loops are the four combinations of solid or per-pixel source and uniform
// or per-pixel factor.
template <std::size_t kPixelBytes, void (*Over)(std::uint8_t*, const std::uint8_t*)>
void compositeFormat(std::uint8_t* d, std::size_t count, const SpanSource& source) {
  if (!source.pixels) {
    if (!source.factors) {
      const Rgba8 s = scaled(source.solid.data(), source.uniform);
      if (isZero(s.data())) return;
      for (std::size_t i = 0; i < count; ++i) Over(d + i * kPixelBytes, s.data());
      return;
    }
    const bool opaque = source.solid[3] == 255;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t f = source.factors[i];
      if (f == 0) continue;
      if (f == 255) {
        if (opaque && kPixelBytes == 4) {
          std::memcpy(d + i * 4, source.solid.data(), 4);
        } else {
          Over(d + i * kPixelBytes, source.solid.data());
        }
        continue;
      }
      const Rgba8 s = scaled(source.solid.data(), f);
      Over(d + i * kPixelBytes, s.data());
    }
    return;
  }
  const std::uint8_t* s = source.pixels;
  if (!source.factors && source.uniform == 255) {
    for (std::size_t i = 0; i < count; ++i, s += 4) {
      if (kPixelBytes == 4 && s[3] == 255) {
        std::memcpy(d + i * 4, s, 4);
      } else if (!isZero(s)) {
        Over(d + i * kPixelBytes, s);
      }
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i, s += 4) {
    const std::uint8_t f = source.factors ? source.factors[i] : source.uniform;
    if (f == 0 || isZero(s)) continue;
    const Rgba8 scaledSource = scaled(s, f);
    Over(d + i * kPixelBytes, scaledSource.data());
  }
}

// The RGBA kernels work on blocks of pixels widened to 16-bit lanes, where
// the products of two 8-bit values and the exact divide by 255 fit: eight
// pixels per step with AVX2, four with SSE2 (every x86-64 processor), the
// set chosen once at run time. One text (CompositorKernels.inc) holds the
// kernels for both, so both give the per-pixel formula byte for byte.
#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {

struct Isa {
  static constexpr std::size_t kPixels = 8;
  using Raw = __m256i;
  // Pixels 0, 1, 4, 5 in `low` and 2, 3, 6, 7 in `high`: the order the
  // in-lane unpack gives and the in-lane pack takes back.
  struct Wide {
    __m256i low, high;
  };
  using FactorBits = std::uint64_t;

  static Raw load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(std::uint8_t* p, Raw bytes) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), bytes); }
  static Wide widen(Raw bytes) {
    const __m256i zero = _mm256_setzero_si256();
    return {_mm256_unpacklo_epi8(bytes, zero), _mm256_unpackhi_epi8(bytes, zero)};
  }
  static Raw narrow(const Wide& lanes) { return _mm256_packus_epi16(lanes.low, lanes.high); }
  static Wide splat(std::uint8_t value) {
    const __m256i lanes = _mm256_set1_epi16(value);
    return {lanes, lanes};
  }
  // Each of eight factors over its pixel's four lanes: the eight bytes in
  // both halves, spread by a byte shuffle (index −128 gives zero).
  static Wide factorsOf(const std::uint8_t* f) {
    const __m256i bytes = _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f)));
    constexpr char z = -128;
    const __m256i low = _mm256_setr_epi8(0, z, 0, z, 0, z, 0, z, 1, z, 1, z, 1, z, 1, z,  //
                                         4, z, 4, z, 4, z, 4, z, 5, z, 5, z, 5, z, 5, z);
    const __m256i high = _mm256_setr_epi8(2, z, 2, z, 2, z, 2, z, 3, z, 3, z, 3, z, 3, z,  //
                                          6, z, 6, z, 6, z, 6, z, 7, z, 7, z, 7, z, 7, z);
    return {_mm256_shuffle_epi8(bytes, low), _mm256_shuffle_epi8(bytes, high)};
  }
  static Wide repeat(const Rgba8& c) {
    const __m256i lanes = _mm256_setr_epi16(c[0], c[1], c[2], c[3], c[0], c[1], c[2], c[3],  //
                                            c[0], c[1], c[2], c[3], c[0], c[1], c[2], c[3]);
    return {lanes, lanes};
  }
  static Raw repeatRaw(const Rgba8& c) {
    std::int32_t pattern;
    std::memcpy(&pattern, c.data(), 4);
    return _mm256_set1_epi32(pattern);
  }
  // round(x · f / 255): (t + (t >> 8)) >> 8 with t = x · f + 128 is the
  // high half of t · 257.
  static __m256i scale(__m256i x, __m256i f) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, f), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
  }
  static Wide scale(const Wide& x, const Wide& f) { return {scale(x.low, f.low), scale(x.high, f.high)}; }
  static __m256i inverseAlphas(__m256i s) {
    const __m256i alphas = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
    return _mm256_sub_epi16(_mm256_set1_epi16(255), alphas);
  }
  static Wide inverseAlphas(const Wide& s) { return {inverseAlphas(s.low), inverseAlphas(s.high)}; }
  static void over(const Wide& s, const Wide& inverse, Wide& d) {
    d.low = _mm256_add_epi16(scale(d.low, inverse.low), s.low);
    d.high = _mm256_add_epi16(scale(d.high, inverse.high), s.high);
  }
  static bool isZero(Raw bytes) { return _mm256_testz_si256(bytes, bytes); }
  static bool isOpaque(Raw bytes) {
    return _mm256_testc_si256(bytes, _mm256_set1_epi32(static_cast<std::int32_t>(0xFF000000u)));
  }
};

#include "graphics/CompositorKernels.inc"

}  // namespace avx2
#pragma GCC pop_options

namespace sse2 {

struct Isa {
  static constexpr std::size_t kPixels = 4;
  using Raw = __m128i;
  struct Wide {
    __m128i low, high;  // pixels 0, 1 and 2, 3
  };
  using FactorBits = std::uint32_t;

  static Raw load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(std::uint8_t* p, Raw bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes); }
  static Wide widen(Raw bytes) {
    const __m128i zero = _mm_setzero_si128();
    return {_mm_unpacklo_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, zero)};
  }
  static Raw narrow(const Wide& lanes) { return _mm_packus_epi16(lanes.low, lanes.high); }
  static Wide splat(std::uint8_t value) {
    const __m128i lanes = _mm_set1_epi16(value);
    return {lanes, lanes};
  }
  // Each of four factors over its pixel's four bytes, by doubling twice.
  static Wide factorsOf(const std::uint8_t* f) {
    std::int32_t four;
    std::memcpy(&four, f, 4);
    __m128i bytes = _mm_cvtsi32_si128(four);
    bytes = _mm_unpacklo_epi8(bytes, bytes);
    return widen(_mm_unpacklo_epi16(bytes, bytes));
  }
  static Wide repeat(const Rgba8& c) {
    const __m128i lanes = _mm_setr_epi16(c[0], c[1], c[2], c[3], c[0], c[1], c[2], c[3]);
    return {lanes, lanes};
  }
  static Raw repeatRaw(const Rgba8& c) {
    std::int32_t pattern;
    std::memcpy(&pattern, c.data(), 4);
    return _mm_set1_epi32(pattern);
  }
  static __m128i scale(__m128i x, __m128i f) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, f), _mm_set1_epi16(128));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
  }
  static Wide scale(const Wide& x, const Wide& f) { return {scale(x.low, f.low), scale(x.high, f.high)}; }
  static __m128i inverseAlphas(__m128i s) {
    const __m128i alphas = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    return _mm_sub_epi16(_mm_set1_epi16(255), alphas);
  }
  static Wide inverseAlphas(const Wide& s) { return {inverseAlphas(s.low), inverseAlphas(s.high)}; }
  static void over(const Wide& s, const Wide& inverse, Wide& d) {
    d.low = _mm_add_epi16(scale(d.low, inverse.low), s.low);
    d.high = _mm_add_epi16(scale(d.high, inverse.high), s.high);
  }
  static bool isZero(Raw bytes) { return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) == 0xFFFF; }
  static bool isOpaque(Raw bytes) {
    const __m128i alphas = _mm_set1_epi32(static_cast<std::int32_t>(0xFF000000u));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, alphas), alphas)) == 0xFFFF;
  }
};

#include "graphics/CompositorKernels.inc"

}  // namespace sse2

using RgbaKernel = void (*)(std::uint8_t*, std::size_t, const SpanSource&);

void compositeRgba(std::uint8_t* d, std::size_t count, const SpanSource& source) {
  static const RgbaKernel kernel = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? RgbaKernel{avx2::compositeRgba} : RgbaKernel{sse2::compositeRgba};
  }();
  kernel(d, count, source);
}

#else

void compositeRgba(std::uint8_t* d, std::size_t count, const SpanSource& source) {
  compositeFormat<4, overRgba>(d, count, source);
}

#endif

// A per-pixel source at full strength over an alpha destination, which takes
// only the source's alpha: d' = sa + d·(255 − sa). Where sa is 0 that leaves
// d as it is, so the loop needs no tests and vectorises.
[[gnu::target_clones("avx2", "default")]] void overAlphaRow(std::uint8_t* d, std::size_t count, const std::uint8_t* s) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t alpha = s[4 * i + 3];
    d[i] = static_cast<std::uint8_t>(alpha + mul255(d[i], 255 - alpha));
  }
}

}  // namespace

void compositeSpan(PixelFormat format, std::uint8_t* destination, std::size_t count, const SpanSource& source) {
  switch (format) {
    case PixelFormat::Rgba:
      // An opaque source at full strength replaces what is there: a fill or
      // a row copy.
      if (!source.factors && source.uniform == 255) {
        if (!source.pixels && source.solid[3] == 255) return fillRgba(destination, count, source.solid);
        if (source.pixels && source.opaque) return void(std::memcpy(destination, source.pixels, count * 4));
      }
      return compositeRgba(destination, count, source);
    case PixelFormat::Gray:
      return compositeFormat<1, overGray>(destination, count, source);
    case PixelFormat::Alpha:
      if (source.pixels && !source.factors && source.uniform == 255)
        return overAlphaRow(destination, count, source.pixels);
      return compositeFormat<1, overAlpha>(destination, count, source);
  }
}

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
