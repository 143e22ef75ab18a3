// The clip: an exact rectangle in raster space, times an 8-bit coverage mask
// only while a clip that is not a rectangle is in force. Masks are immutable
// and shared between saved states; narrowing the clip makes a new one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/OperationParts.h"

namespace tamsel::graphics {

struct ClipMask {
  // Row y admits values[x − begin] at columns x in [begin, end) and nothing
  // elsewhere (begin == end: nothing at all). Rows are only as wide as the
  // shape, so that nothing reads or paints the zeros either side of it.
  struct Row {
    std::int64_t begin = 0, end = 0;
    const std::uint8_t* values = nullptr;
    bool owned = false;  // values lie in this mask's own memory
  };
  PixelBox box;           // outside it the mask admits nothing
  std::vector<Row> rows;  // one per row of the box, top row first
  // What the rows point into: this mask's own memory, and the earlier mask's
  // own memory for rows that narrowing left as they were (never further
  // back, so that a mask keeps at most two alive).
  std::shared_ptr<const std::uint8_t[]> own, earlier;
};

class Clip {
public:
  explicit Clip(const PixelBox& bitmap);

  // Where the clip may admit anything (empty when it admits nothing).
  PixelBox pixels() const noexcept;
  // The box the clip lies in, with the rectangle's exact edges.
  RealBox bounds() const noexcept;
  bool isRectangular() const noexcept { return !mask_; }
  const RealBox& rect() const noexcept { return rect_; }

  // The clip's coverage of row y over columns [x0, x1) (within pixels()),
  // written to `buffer` (x1 − x0 bytes) when it is partial.
  CoverageRow row(std::int64_t y, std::int64_t x0, std::int64_t x1, std::uint8_t* buffer) const;

  // Narrows the clip to a rectangle (raster space, exact).
  void intersect(const RealBox& rect);
  // Narrows the clip by a coverage: the new clip admits old × coverage.
  void intersect(Shape& coverage);

private:
  RealBox rect_;
  std::shared_ptr<const ClipMask> mask_;
};

}  // namespace tamsel::graphics
