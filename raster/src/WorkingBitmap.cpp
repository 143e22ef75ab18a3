// The base filter's pixel work: the working bitmap's fill, the host bitmap's
// snapshot and scan in one pass, and the restore after a failed effect.
#include "raster_internal/WorkingBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "RowBands.h"
#include "tamsel/Raster.h"

using tamsel::Ref;

namespace {

// Clears every byte of `bitmap`'s memory, row padding included.
void clearMemory(CGContextRef bitmap) {
  if (void* pixels = CGBitmapContextGetData(bitmap))
    std::memset(pixels, 0, CGBitmapContextGetBytesPerRow(bitmap) * CGBitmapContextGetHeight(bitmap));
}

// `scanner`, fed nothing yet, with what the bands' scanners found, merged in
// the bands' order.
tamsel::raster::OpaqueBoundsScanner merged(tamsel::raster::OpaqueBoundsScanner scanner,
                                           const std::vector<tamsel::raster::OpaqueBoundsScanner>& bands) {
  for (const auto& band : bands) scanner.merge(band);
  return scanner;
}

// A frame at least this large leaves the caches whatever is done with it: its
// copies go round them. (The drawing service streams its copies of such
// frames the same way.)
constexpr size_t kStreamedFrameBytes = size_t{8} << 20;

// Copies `size` bytes with stores that go round the caches where the target
// allows (16-byte alignment): a frame too large for the caches then costs
// its write only, not a read of the target's old bytes first. Call
// finishStreamedCopies() before anyone reads the target.
void streamedCopy(uint8_t* target, const uint8_t* source, size_t size) {
#if defined(__SSE2__)
  size_t done = 0;
  const size_t misalignment = reinterpret_cast<uintptr_t>(target) % 16;
  if (misalignment != 0) {
    done = std::min(size, 16 - misalignment);
    std::memcpy(target, source, done);
  }
  for (; done + 64 <= size; done += 64) {
    for (size_t part = 0; part < 64; part += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(target + done + part),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done + part)));
    }
  }
  std::memcpy(target + done, source + done, size - done);
#else
  std::memcpy(target, source, size);
#endif
}

void finishStreamedCopies() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace

namespace tamsel::raster {

void restorePixels(CGContextRef context, CGImageRef snapshot) {
  auto* pixels = static_cast<uint8_t*>(CGBitmapContextGetData(context));
  if (!pixels || !snapshot) return;
  auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(snapshot)));
  if (!data) return;
  const uint8_t* source = CFDataGetBytePtr(data.get());
  const size_t rows = std::min(CGImageGetHeight(snapshot), CGBitmapContextGetHeight(context));
  const size_t sourceStride = CGImageGetBytesPerRow(snapshot);
  const size_t targetStride = CGBitmapContextGetBytesPerRow(context);
  const size_t rowBytes = std::min(sourceStride, targetStride);
  if (sourceStride == 0 || CFDataGetLength(data.get()) / sourceStride < rows) return;
  for (size_t row = 0; row < rows; ++row)
    std::memcpy(pixels + row * targetStride, source + row * sourceStride, rowBytes);
}

std::optional<OpaqueBoundsScanner> fillWorkingBitmap(CGContextRef bitmap, CGRect placed, CGImageRef source,
                                                     bool keepSourceAlpha) {
  if (!source) {
    clearMemory(bitmap);
    return std::nullopt;
  }
  const bool wholePixels = placed.origin.x == std::floor(placed.origin.x) &&
                           placed.origin.y == std::floor(placed.origin.y) &&
                           placed.size.width == static_cast<double>(CGImageGetWidth(source)) &&
                           placed.size.height == static_cast<double>(CGImageGetHeight(source));
  const bool premultipliedRgba =
      !CGImageIsMask(source) && CGImageGetBitsPerComponent(source) == 8 && CGImageGetBitsPerPixel(source) == 32 &&
      (CGImageGetBitmapInfo(source) & kCGBitmapAlphaInfoMask) == kCGImageAlphaPremultipliedLast;
  auto* pixels = static_cast<uint8_t*>(CGBitmapContextGetData(bitmap));
  auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(source)));
  const size_t sourceStride = CGImageGetBytesPerRow(source);
  const auto sourceWidth = static_cast<int64_t>(CGImageGetWidth(source));
  const auto sourceHeight = static_cast<int64_t>(CGImageGetHeight(source));
  if (!wholePixels || !premultipliedRgba || !pixels || !data || CGBitmapContextGetBitsPerPixel(bitmap) != 32 ||
      sourceStride < 4 * static_cast<size_t>(sourceWidth) ||
      CFDataGetLength(data.get()) < sourceStride * static_cast<size_t>(sourceHeight)) {
    clearMemory(bitmap);
    CGContextDrawImage(bitmap, placed, source);
    return std::nullopt;
  }
  // User space has y upwards and memory its top row first: source row i
  // lands on bitmap row (bitmap height − placed y − source height + i).
  const auto width = static_cast<int64_t>(CGBitmapContextGetWidth(bitmap));
  const auto height = static_cast<int64_t>(CGBitmapContextGetHeight(bitmap));
  const auto left = static_cast<int64_t>(placed.origin.x);
  const int64_t topRow = height - static_cast<int64_t>(placed.origin.y) - sourceHeight;
  const int64_t firstColumn = std::clamp<int64_t>(left, 0, width);
  const int64_t lastColumn = std::clamp<int64_t>(left + sourceWidth, firstColumn, width);
  const size_t targetStride = CGBitmapContextGetBytesPerRow(bitmap);
  const size_t before = 4 * static_cast<size_t>(firstColumn);
  const size_t inside = 4 * static_cast<size_t>(lastColumn - firstColumn);
  const uint8_t* bytes = CFDataGetBytePtr(data.get());
  const OpaqueBoundsScanner empty(pixels, static_cast<uint64_t>(width), static_cast<uint64_t>(height), targetStride);
  // A large frame is streamed in, and each row scanned in its source.
  const bool streamed = static_cast<size_t>(height) * targetStride >= kStreamedFrameBytes;
  const RowBands bands(static_cast<size_t>(height), targetStride);
  std::vector<OpaqueBoundsScanner> scanners(bands.count(), empty);
  bands.run([&](size_t band, size_t first, size_t end) {
    for (auto row = static_cast<int64_t>(first); row < static_cast<int64_t>(end); ++row) {
      uint8_t* target = pixels + static_cast<size_t>(row) * targetStride;
      if (row < topRow || row >= topRow + sourceHeight || inside == 0) {
        std::memset(target, 0, targetStride);
        continue;
      }
      const uint8_t* from =
          bytes + static_cast<size_t>(row - topRow) * sourceStride + 4 * static_cast<size_t>(firstColumn - left);
      std::memset(target, 0, before);
      if (streamed)
        streamedCopy(target + before, from, inside);
      else
        std::memcpy(target + before, from, inside);
      std::memset(target + before + inside, 0, targetStride - before - inside);
      scanners[band].scanRowCopy(static_cast<uint64_t>(row), static_cast<uint64_t>(firstColumn),
                                 static_cast<uint64_t>(lastColumn), from);
      if (keepSourceAlpha) {
        const auto sourceRow = static_cast<size_t>(row - topRow);
        TamselImageMakeAlphaRows(source, sourceRow, sourceRow + 1);
      }
    }
    // On the thread that streamed the band's rows.
    if (streamed) finishStreamedCopies();
  });
  return merged(empty, scanners);
}

OpaqueScan snapshotAndScan(CGContextRef context, bool stretch, Ref<CGImage>& snapshot) {
  const size_t width = CGBitmapContextGetWidth(context), height = CGBitmapContextGetHeight(context);
  const size_t stride = CGBitmapContextGetBytesPerRow(context);
  auto* pixels = static_cast<uint8_t*>(CGBitmapContextGetData(context));
  Ref<CGContext> copy;
  if (pixels && CGBitmapContextGetBitsPerPixel(context) == 32 && stride == PCAlignedBytesPerRow(width, 4)) {
    copy = Ref<CGContext>::adopt(TamselBitmapContextCreateForOverwrite(
        width, height, 8, stride, CGBitmapContextGetColorSpace(context), CGBitmapContextGetBitmapInfo(context)));
  }
  if (!copy) {
    snapshot = Ref<CGImage>::adopt(CGBitmapContextCreateImage(context));
    return scanOpaqueBounds(context, stretch, static_cast<double>(width), static_cast<double>(height));
  }
  auto* target = static_cast<uint8_t*>(CGBitmapContextGetData(copy.get()));
  // The scan reads the host's rows, which the copy has just brought into cache.
  const OpaqueBoundsScanner empty(pixels, width, height, stride);
  const bool streamed = height * stride >= kStreamedFrameBytes;
  const RowBands bands(height, stride);
  std::vector<OpaqueBoundsScanner> scanners(bands.count(), empty);
  bands.run([&](size_t band, size_t first, size_t end) {
    for (size_t row = first; row < end; ++row) {
      if (streamed)
        streamedCopy(target + row * stride, pixels + row * stride, stride);
      else
        std::memcpy(target + row * stride, pixels + row * stride, stride);
      scanners[band].scanRow(row, 0, width);
    }
    // On the thread that streamed the band's rows.
    if (streamed) finishStreamedCopies();
  });
  snapshot = Ref<CGImage>::adopt(TamselBitmapContextReleaseIntoImage(copy.leak()));
  return merged(empty, scanners).finish(stretch, static_cast<double>(height));
}

}  // namespace tamsel::raster
