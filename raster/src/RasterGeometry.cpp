// Rectangle helpers and the mapping between points and the pixels of a grid.
//
// The grid is that of the bitmaps: ZRFloatFloor(height) rows, row 0 on top,
// ZRFloatFloor(width) columns, column 0 on the left. Points are in a y-up
// space with the origin at the grid's bottom-left corner, `resolution` pixels
// per unit.
#include <cmath>
#include <cstdint>
#include <limits>

#include "tamsel/Raster.h"

namespace {

// A whole double as a row or column. Values beyond the signed 64-bit range
// saturate and NaN gives the least value, as the processor's own conversion
// does, so that no input is undefined behaviour.
int64_t toGridIndex(double value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) return std::numeric_limits<int64_t>::min();
  if (value >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (value < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

extern "C" {

CGRect PCRectFromPoints(CGPoint a, CGPoint b) {
  const double x = std::fmin(a.x, b.x), y = std::fmin(a.y, b.y);
  return CGRectMake(x, y, std::fmax(a.x, b.x) - x, std::fmax(a.y, b.y) - y);
}

CGPoint PCRectCornerPoint(uint64_t corner, CGRect rect) {
  const bool left = corner == 0 || corner == 3;
  const bool bottom = corner == 0 || corner == 1;
  return CGPointMake(left ? CGRectGetMinX(rect) : CGRectGetMaxX(rect),
                     bottom ? CGRectGetMinY(rect) : CGRectGetMaxY(rect));
}

CGRect PCScaleRect(CGRect rect, double scale) {
  return CGRectMake(rect.origin.x * scale, rect.origin.y * scale, rect.size.width * scale, rect.size.height * scale);
}

bool PCValidateRowAndColumn(int64_t* row, int64_t* column, CGSize size) {
  // Nothing to correct through a missing reference.
  if (!row || !column) return false;
  bool valid = true;
  if (*row < 0) *row = 0, valid = false;
  if (*column < 0) *column = 0, valid = false;
  const double rows = ZRFloatFloor(size.height);
  const double columns = ZRFloatFloor(size.width);
  if (static_cast<double>(*row) >= rows) *row = toGridIndex(rows - 1), valid = false;
  if (static_cast<double>(*column) >= columns) *column = toGridIndex(columns - 1), valid = false;
  return valid;
}

bool PCGetRowAndColumnForPoint(int64_t* row, int64_t* column, bool validate, CGPoint point, CGSize size,
                               double resolution) {
  if (!row || !column) return false;
  // std::round takes halves away from zero: a point on a grid line belongs to
  // the pixel right of it and below it.
  *row = toGridIndex(std::round(ZRFloatFloor(size.height) - (point.y * resolution + 0.5)));
  *column = toGridIndex(std::round(point.x * resolution - 0.5));
  return validate ? PCValidateRowAndColumn(row, column, size) : true;
}

CGPoint PCPointForRowAndColumn(int64_t row, int64_t column, CGSize size, double resolution) {
  const double x = (static_cast<double>(column) + 0.5) / resolution;
  const double y = (ZRFloatFloor(size.height) - static_cast<double>(row) - 0.5) / resolution;
  return CGPointMake(x, y);
}

}  // extern "C"
