#include "image/SpanKernels.h"

#include <algorithm>

#include "image/Lanes.h"
#include "image/Node.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tamsel::image {

namespace {

// v·255 + 0.5 truncates to the rounding half away from zero of v·255, since it is not negative.
inline std::uint8_t byteOne(float value) {
  const float unit = std::max(0.0f, std::min(value, 1.0f));
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(unit * 255.0f + 0.5f));
}

}  // namespace

void straightLuminance(const float* planes, std::size_t count, float* luma) {
  const float* red = planes;
  const float* green = planes + kSpanPixels;
  const float* blue = planes + 2 * kSpanPixels;
  const float* alpha = planes + 3 * kSpanPixels;
  mapSpan(count, [&]<class T>(std::size_t i) {
    const T premultiplied =
        kLumaRed * load<T>(red + i) + kLumaGreen * load<T>(green + i) + kLumaBlue * load<T>(blue + i);
    store(luma + i, clampUnit(premultiplied * reciprocalAlpha(load<T>(alpha + i))));
  });
}

namespace {

constexpr float kByteToUnit = 1.0f / 255.0f;

#if defined(__SSE2__)
// Byte `shift` / 8 of each 32-bit pixel of `pixels`, as a float / 255.
inline __m128 unitChannel(__m128i pixels, int shift) {
  const __m128i byte = _mm_and_si128(_mm_srli_epi32(pixels, shift), _mm_set1_epi32(0xFF));
  return _mm_mul_ps(_mm_cvtepi32_ps(byte), _mm_set1_ps(kByteToUnit));
}
#endif

}  // namespace

// The SSE2 paths read a pixel as a little-endian 32-bit word: red in its low byte, alpha in its high one.
void loadRgba8(const std::uint8_t* rgba, std::size_t count, float* red, float* green, float* blue, float* alpha) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * i));
    _mm_storeu_ps(red + i, unitChannel(pixels, 0));
    _mm_storeu_ps(green + i, unitChannel(pixels, 8));
    _mm_storeu_ps(blue + i, unitChannel(pixels, 16));
    _mm_storeu_ps(alpha + i, unitChannel(pixels, 24));
  }
#endif
  for (; i < count; ++i) {
    red[i] = rgba[4 * i] * kByteToUnit;
    green[i] = rgba[4 * i + 1] * kByteToUnit;
    blue[i] = rgba[4 * i + 2] * kByteToUnit;
    alpha[i] = rgba[4 * i + 3] * kByteToUnit;
  }
}

#if defined(__x86_64__)
namespace {

// The alpha of eight pixels at a time; where the baseline form reads four.
[[gnu::target("avx2")]] std::size_t loadAlphaOfRgba8Avx2(const std::uint8_t* rgba, std::size_t count, float* alpha) {
  const __m256 toUnit = _mm256_set1_ps(kByteToUnit);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    _mm256_storeu_ps(alpha + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(pixels, 24)), toUnit));
  }
  return i;
}

}  // namespace
#endif

void loadAlphaOfRgba8(const std::uint8_t* rgba, std::size_t count, float* alpha) {
  std::size_t i = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = loadAlphaOfRgba8Avx2(rgba, count, alpha);
#endif
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * i));
    _mm_storeu_ps(alpha + i, unitChannel(pixels, 24));
  }
#endif
  for (; i < count; ++i) alpha[i] = rgba[4 * i + 3] * kByteToUnit;
}

void storeRgba8(const float* planes, std::size_t count, std::uint8_t* out) {
  const float* red = planes;
  const float* green = planes + kSpanPixels;
  const float* blue = planes + 2 * kSpanPixels;
  const float* alpha = planes + 3 * kSpanPixels;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(255.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  // max(v, 0) answers its second operand for NaN, so NaN becomes 0.
  auto toIntegers = [&](const float* values) {
    const __m128 unit = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(values), zero), one);
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(unit, scale), half));
  };
  for (; i + 4 <= count; i += 4) {
    // Bytes r0 r1 r2 r3 g0 .. g3 b0 .. b3 a0 .. a3, then interleaved twice:
    // r0 b0 r1 b1 .. g0 a0 g1 a1 .., then r0 g0 b0 a0 r1 g1 b1 a1 ..
    const __m128i planar = _mm_packus_epi16(_mm_packs_epi32(toIntegers(red + i), toIntegers(green + i)),
                                            _mm_packs_epi32(toIntegers(blue + i), toIntegers(alpha + i)));
    const __m128i paired = _mm_unpacklo_epi8(planar, _mm_srli_si128(planar, 8));
    const __m128i pixels = _mm_unpacklo_epi8(paired, _mm_srli_si128(paired, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), pixels);
  }
#endif
  for (; i < count; ++i) {
    out[4 * i] = byteOne(red[i]);
    out[4 * i + 1] = byteOne(green[i]);
    out[4 * i + 2] = byteOne(blue[i]);
    out[4 * i + 3] = byteOne(alpha[i]);
  }
}

namespace {

template <class T>
inline T alphaMatrixLuminanceOf(const float* weight, const float* bias, T alpha) {
  const T a = positivePart(alpha);
  return clampUnit(kLumaRed * clampUnit(weight[0] * a + bias[0]) + kLumaGreen * clampUnit(weight[1] * a + bias[1]) +
                   kLumaBlue * clampUnit(weight[2] * a + bias[2]));
}

#if defined(__x86_64__)
// clamp(v, 0, 1) as clampUnit has it: min(1, v) answers v for NaN, max(.., 0) then 0.
[[gnu::target("avx2"), gnu::always_inline]] inline void clampUnitAvx2(__m256& v) {
  v = _mm256_max_ps(_mm256_min_ps(_mm256_set1_ps(1.0f), v), _mm256_setzero_ps());
}

// alphaMatrixLuminanceOf of eight alphas, with its operations in the same
// order; no fused multiply-add is enabled, so both round alike.
[[gnu::target("avx2"), gnu::always_inline]] inline void alphaMatrixLuminanceOfAvx2(const float* weight,
                                                                                   const float* bias,
                                                                                   const __m256& alpha, float* luma) {
  const __m256 a = _mm256_max_ps(alpha, _mm256_setzero_ps());
  __m256 channels[3];
  for (int c = 0; c < 3; ++c) {
    channels[c] = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(weight[c]), a), _mm256_set1_ps(bias[c]));
    clampUnitAvx2(channels[c]);
  }
  __m256 result = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kLumaRed), channels[0]),
                                              _mm256_mul_ps(_mm256_set1_ps(kLumaGreen), channels[1])),
                                _mm256_mul_ps(_mm256_set1_ps(kLumaBlue), channels[2]));
  clampUnitAvx2(result);
  _mm256_storeu_ps(luma, result);
}

[[gnu::target("avx2")]] std::size_t alphaMatrixLuminanceAvx2(const float* weight, const float* bias, std::size_t count,
                                                             float* values) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) alphaMatrixLuminanceOfAvx2(weight, bias, _mm256_loadu_ps(values + i), values + i);
  return i;
}

// alphaMatrixAlpha of the alphas, read as loadAlphaOfRgba8Avx2 reads them,
// with the operations of the baseline form in the same order.
[[gnu::target("avx2")]] std::size_t alphaMatrixAlphaOfRgba8Avx2(const std::uint8_t* rgba, float weight, float bias,
                                                                std::size_t count, float* alpha) {
  const __m256 toUnit = _mm256_set1_ps(kByteToUnit);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    const __m256 a =
        _mm256_max_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(pixels, 24)), toUnit), _mm256_setzero_ps());
    __m256 result = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(weight), a), _mm256_set1_ps(bias));
    clampUnitAvx2(result);
    _mm256_storeu_ps(alpha + i, result);
  }
  return i;
}

// The alphas read as loadAlphaOfRgba8Avx2 reads them.
[[gnu::target("avx2")]] std::size_t alphaMatrixLuminanceOfRgba8Avx2(const std::uint8_t* rgba, const float* weight,
                                                                    const float* bias, std::size_t count, float* luma) {
  const __m256 toUnit = _mm256_set1_ps(kByteToUnit);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    const __m256 alpha = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(pixels, 24)), toUnit);
    alphaMatrixLuminanceOfAvx2(weight, bias, alpha, luma + i);
  }
  return i;
}
#endif

}  // namespace

void alphaMatrixLuminance(const float* weight, const float* bias, std::size_t count, float* values) {
  std::size_t i = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = alphaMatrixLuminanceAvx2(weight, bias, count, values);
#endif
  mapSpan(count - i, [&]<class T>(std::size_t j) {
    store(values + i + j, alphaMatrixLuminanceOf(weight, bias, load<T>(values + i + j)));
  });
}

void alphaMatrixLuminanceOfRgba8(const std::uint8_t* rgba, const float* weight, const float* bias, std::size_t count,
                                 float* luma) {
  std::size_t i = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = alphaMatrixLuminanceOfRgba8Avx2(rgba, weight, bias, count, luma);
#endif
  loadAlphaOfRgba8(rgba + 4 * i, count - i, luma + i);
  alphaMatrixLuminance(weight, bias, count - i, luma + i);
}

void alphaMatrixAlpha(float weight, float bias, std::size_t count, float* values) {
  mapSpan(count, [&]<class T>(std::size_t i) {
    store(values + i, clampUnit(weight * positivePart(load<T>(values + i)) + bias));
  });
}

void alphaMatrixAlphaOfRgba8(const std::uint8_t* rgba, float weight, float bias, std::size_t count, float* alpha) {
  std::size_t i = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = alphaMatrixAlphaOfRgba8Avx2(rgba, weight, bias, count, alpha);
#endif
  loadAlphaOfRgba8(rgba + 4 * i, count - i, alpha + i);
  alphaMatrixAlpha(weight, bias, count - i, alpha + i);
}

namespace {

// Bytes (color[c] · coverage) · factor, one pixel at a time.
void storeMaskedColorOne(const float* color, float coverage, float factor, std::uint8_t* out) {
  for (int c = 0; c < 4; ++c) out[c] = byteOne(color[c] * coverage * factor);
}

#if defined(__x86_64__)
// round(clamp(value, 0, 1) · 255) of eight floats, as 32-bit integers; max(v,
// 0) answers its second operand for NaN, so NaN becomes 0. Vectors pass by
// reference so that no AVX value crosses a call in the baseline ABI.
[[gnu::target("avx2"), gnu::always_inline]] inline void levelsAvx2(const __m256& value, __m256i& levels) {
  const __m256 unit = _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  levels = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(unit, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// Eight pixels at a time. Each 128-bit half of the packed bytes holds four
// pixels channel by channel (r0 .. r3 g0 .. g3 b0 .. b3 a0 .. a3), which one
// byte shuffle per half interleaves. No fused multiply-add is enabled, so the
// products round exactly as in the one-pixel form.
[[gnu::target("avx2")]] std::size_t storeMaskedColorAvx2(const float* color, const float* coverage, const float* weight,
                                                         MaskWeight factor, std::size_t count, std::uint8_t* out) {
  const bool complement = factor == MaskWeight::Complement;
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                              9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 covered = _mm256_loadu_ps(coverage + i);
    const __m256 m = _mm256_loadu_ps(weight + i);
    const __m256 keep = complement ? _mm256_sub_ps(_mm256_set1_ps(1.0f), m) : m;
    // A weight of 0 (the inside of the shape for an outer glow, the outside
    // for an inner one) gives 0 whatever the coverage: NaN becomes 0 too.
    if (_mm256_movemask_ps(_mm256_cmp_ps(keep, _mm256_setzero_ps(), _CMP_EQ_OQ)) == 0xFF) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_setzero_si256());
      continue;
    }
    __m256i levels[4];
    for (int c = 0; c < 4; ++c)
      levelsAvx2(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(color[c]), covered), keep), levels[c]);
    const __m256i planar =
        _mm256_packus_epi16(_mm256_packs_epi32(levels[0], levels[1]), _mm256_packs_epi32(levels[2], levels[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(planar, interleave));
  }
  return i;
}
#endif

}  // namespace

void storeMaskedColorRgba8(const float* color, const float* coverage, const float* weight, MaskWeight factor,
                           std::size_t count, std::uint8_t* out) {
  std::size_t i = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = storeMaskedColorAvx2(color, coverage, weight, factor, count, out);
#endif
  const bool complement = factor == MaskWeight::Complement;
  for (; i < count; ++i) {
    storeMaskedColorOne(color, coverage[i], complement ? 1.0f - weight[i] : weight[i], out + 4 * i);
  }
}

}  // namespace tamsel::image
