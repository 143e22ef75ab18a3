// The compositor's kernels with AVX2: eight RGBA pixels per step, widened
// to 16-bit lanes. Compiled with -mavx2; see simd/Dispatch.h.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform_internal/CompositorKernels.h"

namespace tamsel::graphics::avx2 {
namespace {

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
  static Wide repeat(const std::uint8_t* c) {
    const __m256i lanes = _mm256_setr_epi16(c[0], c[1], c[2], c[3], c[0], c[1], c[2], c[3],  //
                                            c[0], c[1], c[2], c[3], c[0], c[1], c[2], c[3]);
    return {lanes, lanes};
  }
  static Raw repeatRaw(const std::uint8_t* c) {
    std::int32_t pattern;
    std::memcpy(&pattern, c, 4);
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

}  // namespace

#include "graphics/compositing/CompositorKernels.inc"

}  // namespace tamsel::graphics::avx2
