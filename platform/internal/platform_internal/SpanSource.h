// What one span composites, apart from the kernels that composite it.
#pragma once

#include <array>
#include <cstdint>

namespace tamsel::graphics {

// The source colour (a row of premultiplied RGBA, or one solid colour when
// `pixels` is null) and the factor that scales it (a row of 0..255, or one
// uniform factor when `factors` is null).
struct SpanSource {
  const std::uint8_t* pixels = nullptr;
  std::array<std::uint8_t, 4> solid{0, 0, 0, 0};
  bool opaque = false;  // every source alpha is 255
  const std::uint8_t* factors = nullptr;
  std::uint8_t uniform = 255;
};

}  // namespace tamsel::graphics
