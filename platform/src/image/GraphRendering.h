// Rendering a rectangle of a graph into 8-bit premultiplied RGBA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/Node.h"

namespace tamsel::image {

// Writes `rect` (finite, not empty) of `node` into `pixels`: rect.height()
// rows of rect.width() RGBA pixels, `bytesPerRow` apart, the top row first.
// Float results are clamped to 0 .. 1 and rounded once, half away from zero.
// Raises the bitmap makers' named exception when a plane would exceed the
// service's limits or the pixel memory limit.
void renderRgba8(const Node& node, const PixelRect& rect, std::uint8_t* pixels, std::size_t bytesPerRow);

// The same rendering made a band of rows at a time, for a caller that puts
// each band elsewhere before the next is made, so the whole rendering never
// has to exist at once. Bands are asked for from the top of `rect` down, in
// order, with no row twice; pixels (renderPixels) in any order.
class BandRenderer {
public:
  BandRenderer(const Node& node, const PixelRect& rect);
  ~BandRenderer();
  // Rows y = top, top − 1, .., top − rows + 1 of the rect (y upwards), as
  // renderRgba8 writes them.
  void render(std::int64_t top, std::size_t rows, std::uint8_t* pixels, std::size_t bytesPerRow);
  // Pixels x .. x + count − 1 of row y of the rect, the same bytes as render
  // writes there: the stage is asked for the same spans, so a pixel never
  // depends on where a request starts. Any row, from several threads at once.
  void renderPixels(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* out);

private:
  PixelRect rect_;
  std::unique_ptr<Stage> stage_;
};

}  // namespace tamsel::image
