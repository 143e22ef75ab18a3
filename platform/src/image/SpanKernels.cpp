#include "platform_internal/SpanKernels.h"

#include <algorithm>

#include "image/Lanes.h"
#include "image/Node.h"
#include "platform_internal/SpanKernels_avx2.h"
#include "simd/Dispatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamsel::image {

namespace {

// v·255 + 0.5 truncates to the rounding half away from zero of v·255, since it is not negative.
inline std::uint8_t byteOne(float value) {
  const float unit = std::max(0.0f, std::min(value, 1.0f));
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(unit * 255.0f + 0.5f));
}

// The AVX2 forms wherever a wider set than the baseline is chosen (AVX-512
// included), else null.
const WideSpanKernels* wideKernels() {
  static const WideSpanKernels* const chosen =
      simd::instructionSet() != simd::InstructionSet::Sse2 ? &avx2::kSpanKernels : nullptr;
  return chosen;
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

void loadAlphaOfRgba8(const std::uint8_t* rgba, std::size_t count, float* alpha) {
  std::size_t i = 0;
  if (const WideSpanKernels* wide = wideKernels()) i = wide->loadAlphaOfRgba8(rgba, count, alpha);
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * i));
    _mm_storeu_ps(alpha + i, unitChannel(pixels, 24));
  }
#endif
  for (; i < count; ++i) alpha[i] = rgba[4 * i + 3] * kByteToUnit;
}

void alphaBytesOfRgba8(const std::uint8_t* rgba, std::size_t count, std::uint8_t* alphas) {
  std::size_t i = 0;
#if defined(__SSE2__)
  auto alphaWords = [&](std::size_t at) {
    return _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * at)), 24);
  };
  for (; i + 16 <= count; i += 16) {
    const __m128i low = _mm_packs_epi32(alphaWords(i), alphaWords(i + 4));
    const __m128i high = _mm_packs_epi32(alphaWords(i + 8), alphaWords(i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(alphas + i), _mm_packus_epi16(low, high));
  }
#endif
  for (; i < count; ++i) alphas[i] = rgba[4 * i + 3];
}

void loadAlphaAndBytesOfRgba8(const std::uint8_t* rgba, std::size_t count, float* alpha, std::uint8_t* alphas) {
  std::size_t i = 0;
  if (const WideSpanKernels* wide = wideKernels()) i = wide->loadAlphaAndBytesOfRgba8(rgba, count, alpha, alphas);
  loadAlphaOfRgba8(rgba + 4 * i, count - i, alpha + i);
  alphaBytesOfRgba8(rgba + 4 * i, count - i, alphas + i);
}

void alphaMatrixAlphaAndBytesOfRgba8(const std::uint8_t* rgba, float weight, float bias, std::size_t count,
                                     float* alpha, std::uint8_t* alphas) {
  std::size_t i = 0;
  if (const WideSpanKernels* wide = wideKernels())
    i = wide->alphaMatrixAlphaAndBytesOfRgba8(rgba, weight, bias, count, alpha, alphas);
  alphaMatrixAlphaOfRgba8(rgba + 4 * i, weight, bias, count - i, alpha + i);
  alphaBytesOfRgba8(rgba + 4 * i, count - i, alphas + i);
}

void loadAlpha8(const std::uint8_t* alphas, std::size_t count, float* alpha) {
  for (std::size_t i = 0; i < count; ++i) alpha[i] = alphas[i] * kByteToUnit;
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

}  // namespace

void alphaMatrixLuminance(const float* weight, const float* bias, std::size_t count, float* values) {
  std::size_t i = 0;
  if (const WideSpanKernels* wide = wideKernels()) i = wide->alphaMatrixLuminance(weight, bias, count, values);
  mapSpan(count - i, [&]<class T>(std::size_t j) {
    store(values + i + j, alphaMatrixLuminanceOf(weight, bias, load<T>(values + i + j)));
  });
}

void alphaMatrixLuminanceOfRgba8(const std::uint8_t* rgba, const float* weight, const float* bias, std::size_t count,
                                 float* luma) {
  std::size_t i = 0;
  if (const WideSpanKernels* wide = wideKernels())
    i = wide->alphaMatrixLuminanceOfRgba8(rgba, weight, bias, count, luma);
  loadAlphaOfRgba8(rgba + 4 * i, count - i, luma + i);
  alphaMatrixLuminance(weight, bias, count - i, luma + i);
}

void alphaMatrixLuminanceOfAlpha8(const std::uint8_t* alphas, const float* weight, const float* bias, std::size_t count,
                                  float* luma) {
  std::size_t i = 0;
  if (const WideSpanKernels* wide = wideKernels())
    i = wide->alphaMatrixLuminanceOfAlpha8(alphas, weight, bias, count, luma);
  loadAlpha8(alphas + i, count - i, luma + i);
  alphaMatrixLuminance(weight, bias, count - i, luma + i);
}

void alphaMatrixAlpha(float weight, float bias, std::size_t count, float* values) {
  mapSpan(count, [&]<class T>(std::size_t i) {
    store(values + i, clampUnit(weight * positivePart(load<T>(values + i)) + bias));
  });
}

void alphaMatrixAlphaOfRgba8(const std::uint8_t* rgba, float weight, float bias, std::size_t count, float* alpha) {
  std::size_t i = 0;
  if (const WideSpanKernels* wide = wideKernels()) i = wide->alphaMatrixAlphaOfRgba8(rgba, weight, bias, count, alpha);
  loadAlphaOfRgba8(rgba + 4 * i, count - i, alpha + i);
  alphaMatrixAlpha(weight, bias, count - i, alpha + i);
}

namespace {

// Bytes (color[c] · coverage) · factor, one pixel at a time.
void storeMaskedColorOne(const float* color, float coverage, float factor, std::uint8_t* out) {
  for (int c = 0; c < 4; ++c) out[c] = byteOne(color[c] * coverage * factor);
}

}  // namespace

void storeMaskedColorRgba8(const float* color, const float* coverage, const float* weight, MaskWeight factor,
                           std::size_t count, std::uint8_t* out) {
  std::size_t i = 0;
  if (const WideSpanKernels* wide = wideKernels())
    i = wide->storeMaskedColorRgba8(color, coverage, weight, factor, count, out);
  const bool complement = factor == MaskWeight::Complement;
  for (; i < count; ++i) {
    storeMaskedColorOne(color, coverage[i], complement ? 1.0f - weight[i] : weight[i], out + 4 * i);
  }
}

void storeMaskedColorOfAlphas(const float* color, const float* coverage, const std::uint8_t* alphas,
                              const float* factorOf, std::size_t count, std::uint8_t* out) {
  std::size_t i = 0;
  if (const WideSpanKernels* wide = wideKernels())
    i = wide->storeMaskedColorOfAlphas(color, coverage, alphas, factorOf, count, out);
  for (; i < count; ++i) storeMaskedColorOne(color, coverage[i], factorOf[alphas[i]], out + 4 * i);
}

}  // namespace tamsel::image
