// The tolerance helpers, single-pixel access and the opaque-bounds scan.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "PixelCount.h"
#include "RowBands.h"
#include "raster_internal/OpaqueScan.h"
#include "tamsel/Raster.h"

using tamsel::raster::wholePixelCount;

namespace {

constexpr double kTolerance = 0.0001;

// A value for a byte: truncated toward zero. Callers keep values in
// [0, 256); anything outside is held to the byte's range rather than wrapped.
uint8_t truncatedByte(double value) {
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<uint8_t>(value);
}

// Whether the four RGBA pixels at `pixels` all have alpha 0.
bool transparentFour(const uint8_t* pixels) {
  static constexpr uint8_t kAlphaBytes[8] = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
  uint64_t alphaMask, low, high;
  std::memcpy(&alphaMask, kAlphaBytes, sizeof alphaMask);
  std::memcpy(&low, pixels, sizeof low);
  std::memcpy(&high, pixels + 8, sizeof high);
  return ((low | high) & alphaMask) == 0;
}

uint8_t* pixelAddress(int64_t row, int64_t column, void* data, uint64_t width, uint64_t height,
                      uint64_t bytesPerPixel) {
  if (row < 0 || column < 0 || static_cast<uint64_t>(column) >= width || static_cast<uint64_t>(row) >= height)
    return nullptr;
  return static_cast<uint8_t*>(data) + static_cast<uint64_t>(row) * PCAlignedBytesPerRow(width, bytesPerPixel) +
         static_cast<uint64_t>(column) * bytesPerPixel;
}

}  // namespace

extern "C" {

bool ZRFloatEqual(double a, double b) { return std::fabs(a - b) < kTolerance; }
bool ZRFloatLessThanEqualTo(double a, double b) { return a <= b + kTolerance; }
bool ZRFloatGreaterThanEqualTo(double a, double b) { return a >= b - kTolerance; }
bool ZRFloatGreaterThanZero(double x) { return x > kTolerance; }
double ZRFloatCeil(double x) { return std::ceil(x - kTolerance); }
double ZRFloatFloor(double x) { return std::floor(x + kTolerance); }

uint8_t* PCGetPixelFromData(int64_t row, int64_t column, void* data, uint64_t width, uint64_t height) {
  return pixelAddress(row, column, data, width, height, 4);
}

uint8_t* PCGetAlphaPixelFromData(int64_t row, int64_t column, void* data, uint64_t width, uint64_t height) {
  return pixelAddress(row, column, data, width, height, 1);
}

bool PCGetPixel(int64_t row, int64_t column, void* data, double* rgb, double* alpha, double width, double height) {
  const uint8_t* pixel = PCGetPixelFromData(row, column, data, wholePixelCount(width), wholePixelCount(height));
  if (!pixel) return false;
  *alpha = pixel[3];
  if (rgb) std::copy(pixel, pixel + 3, rgb);
  return true;
}

bool PCSetPixel(int64_t row, int64_t column, void* data, const double* rgb, double alpha, double width, double height) {
  uint8_t* pixel = PCGetPixelFromData(row, column, data, wholePixelCount(width), wholePixelCount(height));
  if (!pixel) return false;
  if (ZRFloatEqual(pixel[3], alpha) && ZRFloatEqual(pixel[0], rgb[0]) && ZRFloatEqual(pixel[1], rgb[1]) &&
      ZRFloatEqual(pixel[2], rgb[2]))
    return false;
  for (int channel = 0; channel < 3; ++channel) pixel[channel] = truncatedByte(rgb[channel]);
  pixel[3] = truncatedByte(alpha);
  return true;
}

bool PCGetAlphaPixel(int64_t row, int64_t column, void* data, double* alpha, double width, double height) {
  const uint8_t* pixel = PCGetAlphaPixelFromData(row, column, data, wholePixelCount(width), wholePixelCount(height));
  if (!pixel) return false;
  *alpha = *pixel;
  return true;
}

bool PCSetAlphaPixel(int64_t row, int64_t column, void* data, double alpha, double width, double height) {
  uint8_t* pixel = PCGetAlphaPixelFromData(row, column, data, wholePixelCount(width), wholePixelCount(height));
  if (!pixel) return false;
  if (ZRFloatEqual(*pixel, alpha)) return false;
  *pixel = truncatedByte(alpha);
  return true;
}

// The opaque-bounds scan.
//
// Finds the rectangle of pixels whose alpha is not 0 in an RGBA bitmap of the
// row layout that the makers give (rows PCAlignedBytesPerRow(w, 4) bytes
// apart, memory row 0 on top), addressed with w = ZRFloatFloor(width) and
// h = ZRFloatFloor(height). The result is in user space (origin bottom left,
// y up, one unit per pixel): x = first column, y = height − 1 − last row,
// width and height in whole pixels, with `height` as given; (0, 0, 0, 0)
// when every alpha is 0.
//
// It reads only the alpha byte, one row at a time: the row's greatest alpha
// first (a loop the compiler turns into vector code), and the first and last
// non-transparent column only of rows that have one.
//
// With `stretch` and a greatest alpha A with 0 < A < 255, every alpha a in
// the bounds becomes trunc(a · (255.0 / A)), the factor a double computed
// once, so A itself may land on 254 when 255.0 / A is inexact. Colour bytes
// stay as they are. The 256 possible results are computed once into a table
// with that very arithmetic.
//
// Rows or columns that the context's own memory does not hold count as
// transparent, so a width or height larger than the bitmap never reads
// beyond it.
CGRect PCPixelRectForBitmapContext(CGContextRef context, bool stretch, double width, double height) {
  return tamsel::raster::scanOpaqueBounds(context, stretch, width, height).bounds;
}

}  // extern "C"

tamsel::raster::OpaqueScan tamsel::raster::scanOpaqueBounds(CGContextRef context, bool stretch, double width,
                                                            double height) {
  auto* pixels = static_cast<uint8_t*>(CGBitmapContextGetData(context));
  if (!pixels || CGBitmapContextGetBitsPerPixel(context) != 32) return {};
  const uint64_t columns = std::min<uint64_t>(wholePixelCount(width), CGBitmapContextGetWidth(context));
  const uint64_t bytesPerRow = PCAlignedBytesPerRow(wholePixelCount(width), 4);
  const uint64_t memoryBytes = uint64_t{CGBitmapContextGetBytesPerRow(context)} * CGBitmapContextGetHeight(context);
  uint64_t rows = std::min<uint64_t>(wholePixelCount(height), CGBitmapContextGetHeight(context));
  if (columns == 0 || rows == 0 || memoryBytes < columns * 4) return {};
  rows = std::min(rows, (memoryBytes - columns * 4) / bytesPerRow + 1);

  OpaqueBoundsScanner scanner(pixels, columns, rows, bytesPerRow);
  for (uint64_t row = 0; row < rows; ++row) scanner.scanRow(row, 0, columns);
  return scanner.finish(stretch, height);
}

tamsel::raster::OpaqueBoundsScanner::OpaqueBoundsScanner(uint8_t* pixels, uint64_t columns, uint64_t rows,
                                                         uint64_t bytesPerRow)
    : pixels_(pixels), bytesPerRow_(bytesPerRow), firstColumn_(columns), firstRow_(rows) {}

void tamsel::raster::OpaqueBoundsScanner::scanRow(uint64_t row, uint64_t from, uint64_t to) {
  scanRowCopy(row, from, to, pixels_ + row * bytesPerRow_ + from * 4);
}

void tamsel::raster::OpaqueBoundsScanner::scanRowCopy(uint64_t row, uint64_t from, uint64_t to, const uint8_t* pixels) {
  if (to <= from) return;
  const auto alphaOf = [pixels, from](uint64_t column) { return pixels[(column - from) * 4 + 3]; };
  uint8_t rowGreatest = 0;
  for (uint64_t column = from; column < to; ++column) rowGreatest = std::max(rowGreatest, alphaOf(column));
  if (rowGreatest == 0) return;
  greatestAlpha_ = std::max<unsigned>(greatestAlpha_, rowGreatest);
  firstRow_ = std::min(firstRow_, row);
  lastRow_ = std::max(lastRow_, row);
  // Only columns beyond the bounds found so far can widen them. The row
  // holds a visible pixel, so neither search runs past it; each skips four
  // transparent pixels at a time within [from, to), then goes pixel by pixel.
  const uint64_t quadsBefore = std::min(firstColumn_, to);
  uint64_t first = from;
  while (first + 4 <= quadsBefore && transparentFour(pixels + (first - from) * 4)) first += 4;
  while (first < firstColumn_ && alphaOf(first) == 0) ++first;
  firstColumn_ = std::min(firstColumn_, first);
  uint64_t last = to - 1;
  while (last > lastColumn_ + 3 && last >= from + 3 && transparentFour(pixels + (last - 3 - from) * 4)) last -= 4;
  while (last > lastColumn_ && alphaOf(last) == 0) --last;
  lastColumn_ = std::max(lastColumn_, last);
}

void tamsel::raster::OpaqueBoundsScanner::merge(const OpaqueBoundsScanner& other) {
  if (other.greatestAlpha_ == 0) return;
  greatestAlpha_ = std::max(greatestAlpha_, other.greatestAlpha_);
  firstRow_ = std::min(firstRow_, other.firstRow_);
  lastRow_ = std::max(lastRow_, other.lastRow_);
  firstColumn_ = std::min(firstColumn_, other.firstColumn_);
  lastColumn_ = std::max(lastColumn_, other.lastColumn_);
}

tamsel::raster::OpaqueScan tamsel::raster::OpaqueBoundsScanner::finish(bool stretch, double height) {
  if (greatestAlpha_ == 0) return {};
  OpaqueScan scan;
  scan.greatestAlpha = static_cast<uint8_t>(greatestAlpha_);

  if (stretch && greatestAlpha_ < 255) {
    const double factor = 255.0 / greatestAlpha_;
    std::array<uint8_t, 256> stretched{};
    for (unsigned alpha = 0; alpha <= greatestAlpha_; ++alpha) stretched[alpha] = truncatedByte(alpha * factor);
    const RowBands bands(lastRow_ - firstRow_ + 1, bytesPerRow_);
    bands.run([&](std::size_t, std::size_t first, std::size_t end) {
      for (uint64_t row = firstRow_ + first; row < firstRow_ + end; ++row) {
        uint8_t* alpha = pixels_ + row * bytesPerRow_ + 3;
        for (uint64_t column = firstColumn_; column <= lastColumn_; ++column)
          alpha[column * 4] = stretched[alpha[column * 4]];
      }
    });
    // The greatest alpha itself always rises (to 254 or 255).
    scan.stretched = true;
  }

  const double top = height - static_cast<double>(lastRow_);      // H − i at the last row
  const double bottom = height - static_cast<double>(firstRow_);  // H − i at the first row
  scan.bounds = CGRectMake(static_cast<double>(firstColumn_), top - 1,
                           static_cast<double>(lastColumn_ - firstColumn_ + 1), bottom - top + 1);
  return scan;
}
