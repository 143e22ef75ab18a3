// The opaque-bounds scan with what it found beside the rectangle, for the
// base filter, which can skip a second snapshot of a bitmap that the scan
// left as it was, and can scan rows as it writes them. Internal: in no
// public header; the base filter reaches it through WorkingBitmap.h.
#pragma once

#include <cstdint>

#include "tamsel/CoreGraphics.h"

namespace tamsel::raster {

struct OpaqueScan {
  CGRect bounds{};                 // as PCPixelRectForBitmapContext returns it
  std::uint8_t greatestAlpha = 0;  // over the scanned pixels; 0 when all are transparent
  bool stretched = false;          // whether the alpha stretch rewrote any pixel
};

// Exactly PCPixelRectForBitmapContext, reporting also the greatest alpha and
// whether the bitmap was changed.
OpaqueScan scanOpaqueBounds(CGContextRef context, bool stretch, double width, double height);

// The same scan fed one row at a time, in any order, by a caller that writes
// the rows itself and looks at each while it is still in cache. Rows never
// fed, and the columns of a row outside the part fed, must be transparent.
class OpaqueBoundsScanner {
public:
  // `columns` × `rows` RGBA pixels, rows `bytesPerRow` apart from `pixels`
  // (memory row 0 on top).
  OpaqueBoundsScanner(std::uint8_t* pixels, std::uint64_t columns, std::uint64_t rows, std::uint64_t bytesPerRow);

  // Columns [from, to) of memory row `row`.
  void scanRow(std::uint64_t row, std::uint64_t from, std::uint64_t to);
  // The same, read from `pixels` (column `from` first), a copy of what the
  // row holds there: a caller that streams the row into the bitmap scans
  // the source it has in cache.
  void scanRowCopy(std::uint64_t row, std::uint64_t from, std::uint64_t to, const std::uint8_t* pixels);

  // Takes in what `other`, a scanner of the same bitmap fed other rows, has
  // found, as if its rows had been fed to this one.
  void merge(const OpaqueBoundsScanner& other);

  // The result for a bitmap `height` units high, with the alpha stretch
  // applied to the pixels when `stretch` asks for it.
  OpaqueScan finish(bool stretch, double height);

private:
  std::uint8_t* pixels_;
  std::uint64_t bytesPerRow_;
  unsigned greatestAlpha_ = 0;
  std::uint64_t firstColumn_, lastColumn_ = 0, firstRow_, lastRow_ = 0;
};

}  // namespace tamsel::raster
