// The 8-bit arithmetic every pixel operation shares. All values are 0..255;
// "round" is half away from zero, computed exactly in integers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tamsel::graphics {

// round(x / 255) for x in 0..65025 (the product of two 8-bit values).
constexpr std::uint32_t div255(std::uint32_t x) noexcept { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// round(a · b / 255).
constexpr std::uint32_t mul255(std::uint32_t a, std::uint32_t b) noexcept { return div255(a * b); }

// round(a · b · c / 255²), one rounding for the three factors.
constexpr std::uint32_t mul255x3(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
  return (a * b * c + 32512) / 65025;
}

// A 0..1 value as 8 bits: clamped, NaN as 0, round(v · 255).
inline std::uint8_t unitToByte(double value) noexcept {
  if (!(value > 0)) return 0;
  if (value >= 1) return 255;
  return static_cast<std::uint8_t>(value * 255 + 0.5);
}

// Gray level of premultiplied colour by the Rec. 709 weights (in 1/65536).
constexpr std::uint32_t grayOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue) noexcept {
  return (red * 13933 + green * 46871 + blue * 4732 + 32768) >> 16;
}

// Scans of rows of 8-bit values (coverage, factors), 32 bytes at a time,
// then byte by byte. Whether the 32 bytes at p are all 0 / all 255 (four
// separate loads, which stay in registers):
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline bool zero32(const std::uint8_t* p) { return (load64(p) | load64(p + 8) | load64(p + 16) | load64(p + 24)) == 0; }
inline bool full32(const std::uint8_t* p) {
  return (load64(p) & load64(p + 8) & load64(p + 16) & load64(p + 24)) == ~std::uint64_t{0};
}

// How many of the first / last bytes of values[0, count) are 0.
inline std::size_t zerosFromStart(const std::uint8_t* values, std::size_t count) {
  std::size_t i = 0;
  while (i + 32 <= count && zero32(values + i)) i += 32;
  while (i < count && values[i] == 0) ++i;
  return i;
}
inline std::size_t zerosFromEnd(const std::uint8_t* values, std::size_t count) {
  std::size_t i = count;
  while (i >= 32 && zero32(values + i - 32)) i -= 32;
  while (i > 0 && values[i - 1] == 0) --i;
  return count - i;
}

// Whether values[0, count) are all 255.
inline bool allFull(const std::uint8_t* values, std::size_t count) {
  std::size_t i = 0;
  while (i + 32 <= count && full32(values + i)) i += 32;
  while (i < count && values[i] == 255) ++i;
  return i == count;
}

}  // namespace tamsel::graphics
