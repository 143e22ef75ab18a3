/*
 * Fills a row by repeating one stored RGBA colour in scratch; position plays no part.
 */
#include <cstring>

#include "graphics/paints/Paints.h"

namespace tamsel::graphics {

const std::uint8_t* SolidPaint::row(std::int64_t, std::int64_t, std::size_t count, std::uint8_t* scratch) {
  for (std::size_t i = 0; i < count; ++i) std::memcpy(scratch + 4 * i, color_.data(), 4);
  return scratch;
}

}  // namespace tamsel::graphics
