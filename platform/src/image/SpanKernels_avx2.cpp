// The span kernels' AVX2 forms (compiled with -mavx2; see simd/Dispatch.h).
#include "platform_internal/SpanKernels_avx2.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace tamsel::image::avx2 {
namespace {

constexpr float kByteToUnit = 1.0f / 255.0f;

// The alpha of eight pixels at a time, where the baseline form reads four.
std::size_t loadAlphaOfRgba8(const std::uint8_t* rgba, std::size_t count, float* alpha) {
  const __m256 toUnit = _mm256_set1_ps(kByteToUnit);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    _mm256_storeu_ps(alpha + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(pixels, 24)), toUnit));
  }
  return i;
}

// The alpha bytes of eight pixels: bytes 3, 7, 11 and 15 of each half
// gathered into its first four, the two halves' then side by side.
[[gnu::always_inline]] inline void storeAlphaBytes(const __m256i& pixels, std::uint8_t* alphas) {
  const __m256i gather = _mm256_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 7, 11, 15,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i packed =
      _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, gather), _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(alphas), _mm256_castsi256_si128(packed));
}

std::size_t loadAlphaAndBytesOfRgba8(const std::uint8_t* rgba, std::size_t count, float* alpha, std::uint8_t* alphas) {
  const __m256 toUnit = _mm256_set1_ps(kByteToUnit);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    _mm256_storeu_ps(alpha + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(pixels, 24)), toUnit));
    storeAlphaBytes(pixels, alphas + i);
  }
  return i;
}

// clamp(v, 0, 1) as clampUnit (Lanes.h) has it: min(1, v) answers v for NaN,
// max(.., 0) then 0.
[[gnu::always_inline]] inline void clampToUnit(__m256& v) {
  v = _mm256_max_ps(_mm256_min_ps(_mm256_set1_ps(1.0f), v), _mm256_setzero_ps());
}

// The colour matrix's weights and biases of red, green and blue, each in
// every lane, loaded once per span: the stores of the results could alias
// them, so a loop that read them from memory would read them at every step.
struct ColorMatrixLanes {
  ColorMatrixLanes(const float* weight, const float* bias) {
    for (int c = 0; c < 3; ++c) {
      weights[c] = _mm256_set1_ps(weight[c]);
      biases[c] = _mm256_set1_ps(bias[c]);
    }
  }
  __m256 weights[3], biases[3];
};

// alphaMatrixLuminanceOf of eight alphas, with its operations in the same
// order; no fused multiply-add is enabled, so both round alike.
[[gnu::always_inline]] inline void alphaMatrixLuminanceOfEight(const ColorMatrixLanes& matrix, const __m256& alpha,
                                                               float* luma) {
  const __m256 a = _mm256_max_ps(alpha, _mm256_setzero_ps());
  __m256 channels[3];
  for (int c = 0; c < 3; ++c) {
    channels[c] = _mm256_add_ps(_mm256_mul_ps(matrix.weights[c], a), matrix.biases[c]);
    clampToUnit(channels[c]);
  }
  __m256 result = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kLumaRed), channels[0]),
                                              _mm256_mul_ps(_mm256_set1_ps(kLumaGreen), channels[1])),
                                _mm256_mul_ps(_mm256_set1_ps(kLumaBlue), channels[2]));
  clampToUnit(result);
  _mm256_storeu_ps(luma, result);
}

std::size_t alphaMatrixLuminance(const float* weight, const float* bias, std::size_t count, float* values) {
  const ColorMatrixLanes matrix(weight, bias);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) alphaMatrixLuminanceOfEight(matrix, _mm256_loadu_ps(values + i), values + i);
  return i;
}

// alphaMatrixAlpha of the alphas, read as loadAlphaOfRgba8 reads them,
// with the operations of the baseline form in the same order.
[[gnu::always_inline]] inline void alphaMatrixAlphaOfEight(const __m256i& pixels, float weight, float bias,
                                                           __m256& result) {
  const __m256 a =
      _mm256_max_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(pixels, 24)), _mm256_set1_ps(kByteToUnit)),
                    _mm256_setzero_ps());
  result = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(weight), a), _mm256_set1_ps(bias));
  clampToUnit(result);
}

std::size_t alphaMatrixAlphaOfRgba8(const std::uint8_t* rgba, float weight, float bias, std::size_t count,
                                    float* alpha) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    __m256 result;
    alphaMatrixAlphaOfEight(pixels, weight, bias, result);
    _mm256_storeu_ps(alpha + i, result);
  }
  return i;
}

std::size_t alphaMatrixAlphaAndBytesOfRgba8(const std::uint8_t* rgba, float weight, float bias, std::size_t count,
                                            float* alpha, std::uint8_t* alphas) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    __m256 result;
    alphaMatrixAlphaOfEight(pixels, weight, bias, result);
    _mm256_storeu_ps(alpha + i, result);
    storeAlphaBytes(pixels, alphas + i);
  }
  return i;
}

// The alphas read as loadAlphaOfRgba8 reads them.
std::size_t alphaMatrixLuminanceOfRgba8(const std::uint8_t* rgba, const float* weight, const float* bias,
                                        std::size_t count, float* luma) {
  const __m256 toUnit = _mm256_set1_ps(kByteToUnit);
  const ColorMatrixLanes matrix(weight, bias);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    const __m256 alpha = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(pixels, 24)), toUnit);
    alphaMatrixLuminanceOfEight(matrix, alpha, luma + i);
  }
  return i;
}

// The same of alpha bytes, one a pixel, read as loadAlpha8 reads them.
std::size_t alphaMatrixLuminanceOfAlpha8(const std::uint8_t* alphas, const float* weight, const float* bias,
                                         std::size_t count, float* luma) {
  const __m256 toUnit = _mm256_set1_ps(kByteToUnit);
  const ColorMatrixLanes matrix(weight, bias);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i bytes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alphas + i)));
    alphaMatrixLuminanceOfEight(matrix, _mm256_mul_ps(_mm256_cvtepi32_ps(bytes), toUnit), luma + i);
  }
  return i;
}

// round(clamp(value, 0, 1) · 255) of eight floats, as 32-bit integers; max(v,
// 0) answers its second operand for NaN, so NaN becomes 0. Vectors pass by
// reference so that no AVX value crosses a call in the baseline ABI.
[[gnu::always_inline]] inline void toLevels(const __m256& value, __m256i& levels) {
  const __m256 unit = _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  levels = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(unit, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// Eight pixels at a time. Each 128-bit half of the packed bytes holds four
// pixels channel by channel (r0 .. r3 g0 .. g3 b0 .. b3 a0 .. a3), which one
// byte shuffle per half interleaves. No fused multiply-add is enabled, so the
// products round exactly as in the one-pixel form.
std::size_t storeMaskedColorRgba8(const float* color, const float* coverage, const float* weight, MaskWeight factor,
                                  std::size_t count, std::uint8_t* out) {
  const bool complement = factor == MaskWeight::Complement;
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                              9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  // Loaded once: the byte stores could alias `color`.
  const __m256 colors[4] = {_mm256_set1_ps(color[0]), _mm256_set1_ps(color[1]), _mm256_set1_ps(color[2]),
                            _mm256_set1_ps(color[3])};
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
    for (int c = 0; c < 4; ++c) toLevels(_mm256_mul_ps(_mm256_mul_ps(colors[c], covered), keep), levels[c]);
    const __m256i planar =
        _mm256_packus_epi16(_mm256_packs_epi32(levels[0], levels[1]), _mm256_packs_epi32(levels[2], levels[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(planar, interleave));
  }
  return i;
}

// storeMaskedColorRgba8's blocks with factors looked up by alpha byte: one
// lookup for a block of one alpha, eight where it changes.
std::size_t storeMaskedColorOfAlphas(const float* color, const float* coverage, const std::uint8_t* alphas,
                                     const float* factorOf, std::size_t count, std::uint8_t* out) {
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                              9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256 colors[4] = {_mm256_set1_ps(color[0]), _mm256_set1_ps(color[1]), _mm256_set1_ps(color[2]),
                            _mm256_set1_ps(color[3])};
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t bytes;
    std::memcpy(&bytes, alphas + i, sizeof bytes);
    __m256 keep;
    if (bytes == (bytes & 0xFF) * std::uint64_t{0x0101010101010101}) {
      const float factor = factorOf[bytes & 0xFF];
      // A factor of 0 gives 0 whatever the coverage, NaN included.
      if (factor == 0.0f) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_setzero_si256());
        continue;
      }
      keep = _mm256_set1_ps(factor);
    } else {
      const std::uint8_t* a = alphas + i;
      keep = _mm256_setr_ps(factorOf[a[0]], factorOf[a[1]], factorOf[a[2]], factorOf[a[3]], factorOf[a[4]],
                            factorOf[a[5]], factorOf[a[6]], factorOf[a[7]]);
    }
    const __m256 covered = _mm256_loadu_ps(coverage + i);
    __m256i levels[4];
    for (int c = 0; c < 4; ++c) toLevels(_mm256_mul_ps(_mm256_mul_ps(colors[c], covered), keep), levels[c]);
    const __m256i planar =
        _mm256_packus_epi16(_mm256_packs_epi32(levels[0], levels[1]), _mm256_packs_epi32(levels[2], levels[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(planar, interleave));
  }
  return i;
}

}  // namespace

extern const WideSpanKernels kSpanKernels{.loadAlphaOfRgba8 = loadAlphaOfRgba8,
                                          .loadAlphaAndBytesOfRgba8 = loadAlphaAndBytesOfRgba8,
                                          .alphaMatrixAlphaAndBytesOfRgba8 = alphaMatrixAlphaAndBytesOfRgba8,
                                          .alphaMatrixLuminance = alphaMatrixLuminance,
                                          .alphaMatrixLuminanceOfRgba8 = alphaMatrixLuminanceOfRgba8,
                                          .alphaMatrixLuminanceOfAlpha8 = alphaMatrixLuminanceOfAlpha8,
                                          .alphaMatrixAlphaOfRgba8 = alphaMatrixAlphaOfRgba8,
                                          .storeMaskedColorRgba8 = storeMaskedColorRgba8,
                                          .storeMaskedColorOfAlphas = storeMaskedColorOfAlphas};

}  // namespace tamsel::image::avx2
