// The compositor's kernels with SSE2, which every x86-64 processor has: four
// RGBA pixels per step, widened to 16-bit lanes.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform_internal/CompositorKernels.h"

namespace tamsel::graphics::sse2 {
namespace {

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
    // Interleaving with zero turns each byte into a 16-bit lane of the same value, which leaves
    // headroom for the products and sums that follow.
    const __m128i zero = _mm_setzero_si128();
    return {_mm_unpacklo_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, zero)};
  }
  // The pack clamps to 0..255, so a sum such as 300 from `over` comes out as 255 instead of
  // wrapping to 44.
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
    // Factors a b c d become aabbccdd here, and aaaabbbbccccdddd after the 16-bit unpack, one
    // factor for each byte of a pixel.
    bytes = _mm_unpacklo_epi8(bytes, bytes);
    return widen(_mm_unpacklo_epi16(bytes, bytes));
  }
  static Wide repeat(const std::uint8_t* c) {
    const __m128i lanes = _mm_setr_epi16(c[0], c[1], c[2], c[3], c[0], c[1], c[2], c[3]);
    return {lanes, lanes};
  }
  static Raw repeatRaw(const std::uint8_t* c) {
    std::int32_t pattern;
    std::memcpy(&pattern, c, 4);
    return _mm_set1_epi32(pattern);
  }
  static __m128i scale(__m128i x, __m128i f) {
    // round(x · f / 255): t is at most 255 · 255 + 128 = 65153, which fits a lane only as
    // unsigned, hence the unsigned high multiply. For 200 and 128, t is 25728 and the high half of
    // t · 257 is 100.
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, f), _mm_set1_epi16(128));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
  }
  static Wide scale(const Wide& x, const Wide& f) { return {scale(x.low, f.low), scale(x.high, f.high)}; }
  static __m128i inverseAlphas(__m128i s) {
    // 0xFF picks lane 3 of each half, so a pixel's alpha fills all four of its lanes.
    const __m128i alphas = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    return _mm_sub_epi16(_mm_set1_epi16(255), alphas);
  }
  static Wide inverseAlphas(const Wide& s) { return {inverseAlphas(s.low), inverseAlphas(s.high)}; }
  static void over(const Wide& s, const Wide& inverse, Wide& d) {
    // The sum can pass 255 but not 510, so it stays in its lane until `narrow` clamps it.
    d.low = _mm_add_epi16(scale(d.low, inverse.low), s.low);
    d.high = _mm_add_epi16(scale(d.high, inverse.high), s.high);
  }
  static bool isZero(Raw bytes) { return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) == 0xFFFF; }
  static bool isOpaque(Raw bytes) {
    // In little-endian order the top byte of each 32-bit pixel is its byte 3, the alpha.
    const __m128i alphas = _mm_set1_epi32(static_cast<std::int32_t>(0xFF000000u));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, alphas), alphas)) == 0xFFFF;
  }
};

}  // namespace

#include "graphics/compositing/CompositorKernels.inc"

}  // namespace tamsel::graphics::sse2
