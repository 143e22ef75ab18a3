// The clip: an exact rectangle in raster space, times an 8-bit coverage mask
// only while a clip that is not a rectangle is in force. Masks are shared
// between saved states; each row is made once, when a paint first needs it,
// and never changes after; narrowing the clip makes a new mask.
#pragma once

#include <atomic>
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
  // What rows that the coverage lent as they are point into (an image's
  // coverage, pixels on pixels), so that they take none of `own`.
  std::shared_ptr<const void> lent;

  // Rows are made when first needed, so that a paint under the clip reads
  // each while it is still in cache: until every row is made, the coverage
  // (a band's shape, copied for each run of rows) and the mask it narrows.
  std::unique_ptr<Shape> maker;
  std::shared_ptr<ClipMask> narrowed;
  std::vector<std::uint8_t> made;  // per row; rows of disjoint runs may be made at once
  std::atomic<std::int64_t> unmade = 0;
  std::atomic<bool> sharesEarlier = false;
  // The calling thread's pass over the rows from cursorRow down, so that rows
  // made top to bottom there take one shape rather than one per run.
  std::unique_ptr<Shape> cursor;
  std::int64_t cursorRow = 0;

  // Makes the rows of [y0, y1) not made yet (and first those of the mask it
  // narrows). Threads may make disjoint runs at once; `onCallingThread`
  // runs go through the cursor.
  void makeRows(std::int64_t y0, std::int64_t y1, bool onCallingThread);
  // Rows [y0, y1) from `shape`, begun for them: each row exactly once.
  void makeRowsFrom(Shape& shape, std::int64_t y0, std::int64_t y1);
  // Every row, in bands on the pool's threads.
  void makeAll();
  // Once every row is made, lets go of the coverage and the narrowed mask
  // (keeping the memory shared rows point into). Calling thread only.
  void settle();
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

  // Whether some rows of the mask are made only when first needed.
  bool pending() const noexcept { return mask_ && mask_->maker; }
  // Makes rows [y0, y1) of the mask ready for row(): called before rows are
  // read, on any thread, for disjoint runs at once.
  void prepareRows(std::int64_t y0, std::int64_t y1) const;
  // The same on the calling thread alone, for runs that go down the bitmap.
  void prepareNextRows(std::int64_t y0, std::int64_t y1) const;
  // After a pass that prepared rows: lets go of what made them once all
  // are made. Calling thread only.
  void settle() const;

private:
  RealBox rect_;
  std::shared_ptr<ClipMask> mask_;
};

}  // namespace tamsel::graphics
