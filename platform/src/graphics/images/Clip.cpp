#include "graphics/images/Clip.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "graphics/PixelMath.h"
#include "platform_internal/BlockCache.h"
#include "platform_internal/ThreadPool.h"

namespace tamsel::graphics {
namespace {

// The least a band of a new mask made on the pool's threads covers.
constexpr std::size_t kBandBytes = threads::kLeastPieceBytes;

// How much of [from, from + 1) lies within [low, high).
inline double overlap(double from, double low, double high) {
  return std::max(0.0, std::min(high, from + 1) - std::max(low, from));
}

}  // namespace

Clip::Clip(const PixelBox& bitmap)
    : rect_{static_cast<double>(bitmap.x0), static_cast<double>(bitmap.y0), static_cast<double>(bitmap.x1),
            static_cast<double>(bitmap.y1)} {}

PixelBox Clip::pixels() const noexcept {
  const PixelBox box = pixelsTouched(rect_);
  return mask_ ? box.intersect(mask_->box) : box;
}

RealBox Clip::bounds() const noexcept {
  if (!mask_) return rect_;
  const PixelBox& box = mask_->box;
  return rect_.intersect({static_cast<double>(box.x0), static_cast<double>(box.y0), static_cast<double>(box.x1),
                          static_cast<double>(box.y1)});
}

CoverageRow Clip::row(std::int64_t y, std::int64_t x0, std::int64_t x1, std::uint8_t* buffer) const {
  const double yCoverage = overlap(static_cast<double>(y), rect_.y0, rect_.y1);
  if (yCoverage <= 0) return CoverageRow::none();
  const PixelBox box = pixels();
  if (y < box.y0 || y >= box.y1) return CoverageRow::none();
  x0 = std::max(x0, box.x0);
  x1 = std::min(x1, box.x1);
  const ClipMask::Row* maskRow = mask_ ? &mask_->rows[static_cast<std::size_t>(y - mask_->box.y0)] : nullptr;
  if (maskRow) {
    x0 = std::max(x0, maskRow->begin);
    x1 = std::min(x1, maskRow->end);
  }
  if (x1 <= x0) return CoverageRow::none();
  // The mask's values from column x on.
  const auto maskAt = [&](std::int64_t x) { return maskRow->values + (x - maskRow->begin); };

  // The columns the rectangle covers whole; the two around them are partial.
  const std::int64_t fullFrom = std::max(x0, ceilToPixel(rect_.x0));
  const std::int64_t fullTo = std::min(x1, floorToPixel(rect_.x1));
  if (!mask_ && yCoverage >= 1 && fullFrom == x0 && fullTo == x1) return {CoverageRow::Full, x0, x1, nullptr};

  const std::size_t count = static_cast<std::size_t>(x1 - x0);
  const std::uint8_t rowLevel = unitToByte(yCoverage);
  // Inside the rectangle the mask's own row is the coverage.
  if (maskRow && rowLevel == 255 && fullFrom == x0 && fullTo == x1) return {CoverageRow::Partial, x0, x1, maskAt(x0)};
  if (maskRow) {
    std::memcpy(buffer, maskAt(x0), count);
    if (rowLevel != 255) {
      for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<std::uint8_t>(mul255(buffer[i], rowLevel));
    }
  } else {
    std::memset(buffer, rowLevel, count);
  }
  // Columns the rectangle's vertical edges cut through.
  for (std::int64_t x = x0; x < x1; ++x) {
    if (x >= fullFrom && x < fullTo) {
      x = fullTo - 1;
      continue;
    }
    const std::uint8_t level = unitToByte(overlap(static_cast<double>(x), rect_.x0, rect_.x1) * yCoverage);
    const std::size_t i = static_cast<std::size_t>(x - x0);
    buffer[i] = maskRow ? static_cast<std::uint8_t>(mul255(*maskAt(x), level)) : level;
  }
  return {CoverageRow::Partial, x0, x1, buffer};
}

void Clip::intersect(const RealBox& rect) {
  rect_ = rect_.intersect(rect);
  if (rect_.empty()) {
    rect_ = {};
    mask_.reset();
  }
}

void Clip::intersect(Shape& coverage) {
  const PixelBox box = pixels().intersect(pixelsTouched(coverage.bounds()));
  if (box.empty()) {
    rect_ = {};
    mask_.reset();
    return;
  }
  auto mask = std::make_shared<ClipMask>();
  mask->box = box;
  const std::size_t width = static_cast<std::size_t>(box.width());
  const auto height = static_cast<std::size_t>(box.height());
  // Room for every row; only the rows written touch their memory.
  ByteBlock own = allocateUninitialised(width * height);
  if (!own) refusePlane(width, height, width);
  mask->own = std::shared_ptr<const std::uint8_t[]>(std::move(own));
  mask->rows.resize(height);
  mask->made.assign(height, 0);
  mask->unmade = box.height();
  mask->narrowed = mask_;
  mask->lent = coverage.lender();
  // A coverage that can be had for any run of rows makes them when they are
  // first needed; any other makes them all now, in one pass.
  mask->maker = coverage.copyForBandOf(box);
  if (!mask->maker) {
    if (mask->narrowed) mask->narrowed->makeAll();
    coverage.begin(box);
    mask->makeRowsFrom(coverage, box.y0, box.y1);
    mask->settle();
  }
  mask_ = std::move(mask);
}

void Clip::prepareRows(std::int64_t y0, std::int64_t y1) const {
  if (pending()) mask_->makeRows(y0, y1, false);
}

void Clip::prepareNextRows(std::int64_t y0, std::int64_t y1) const {
  if (pending()) mask_->makeRows(y0, y1, true);
}

void Clip::settle() const {
  if (mask_) mask_->settle();
}

void ClipMask::makeRows(std::int64_t y0, std::int64_t y1, bool onCallingThread) {
  y0 = std::max(y0, box.y0);
  y1 = std::min(y1, box.y1);
  for (std::int64_t y = y0; y < y1;) {
    if (made[static_cast<std::size_t>(y - box.y0)]) {
      ++y;
      continue;
    }
    std::int64_t end = y + 1;
    while (end < y1 && !made[static_cast<std::size_t>(end - box.y0)]) ++end;
    if (narrowed) narrowed->makeRows(y, end, onCallingThread);
    if (onCallingThread) {
      if (!cursor || y < cursorRow) {
        cursor = maker->copyForBandOf(box);
        cursor->begin({box.x0, y, box.x1, box.y1});
      }
      makeRowsFrom(*cursor, y, end);
      cursorRow = end;
    } else {
      const auto shape = maker->copyForBandOf(box);
      shape->begin({box.x0, y, box.x1, end});
      makeRowsFrom(*shape, y, end);
    }
    y = end;
  }
}

void ClipMask::makeRowsFrom(Shape& shape, std::int64_t y0, std::int64_t y1) {
  const std::size_t width = static_cast<std::size_t>(box.width());
  // Mutable only until made; the memory is this mask's alone.
  auto* memory = const_cast<std::uint8_t*>(own.get());
  // A row is written once, over the span where the coverage and the earlier
  // mask can both be non-zero, the earlier mask multiplied in as it is made.
  // Where the coverage is full over that span the earlier row is the new
  // one, and is shared rather than copied when the earlier mask owns it.
  for (std::int64_t y = y0; y < y1; ++y) {
    const auto index = static_cast<std::size_t>(y - box.y0);
    made[index] = 1;
    Row& out = rows[index];
    const CoverageRow row = shape.row(y);
    if (row.kind == CoverageRow::Empty) continue;
    std::int64_t begin = row.begin, end = row.end;
    const Row* old = narrowed ? &narrowed->rows[static_cast<std::size_t>(y - narrowed->box.y0)] : nullptr;
    if (old) {
      begin = std::max(begin, old->begin);
      end = std::min(end, old->end);
    }
    if (end <= begin) continue;
    const std::size_t count = static_cast<std::size_t>(end - begin);
    const std::uint8_t* covered = row.kind == CoverageRow::Partial ? row.values + (begin - row.begin) : nullptr;
    const std::uint8_t* earlierValues = old ? old->values + (begin - old->begin) : nullptr;
    if (covered && row.lent && !earlierValues) {
      const std::size_t leading = zerosFromStart(covered, count);
      if (leading == count) continue;
      const std::size_t trailing = zerosFromEnd(covered, count);
      out = {begin + static_cast<std::int64_t>(leading), end - static_cast<std::int64_t>(trailing), covered + leading,
             false};
      continue;
    }
    // Full coverage over an earlier row leaves it as it is (255 · old / 255
    // is old exactly).
    const bool full = earlierValues && (!covered || allFull(covered, count));
    if (full && old->owned) {
      out = {begin, end, earlierValues, false};
      sharesEarlier.store(true, std::memory_order_relaxed);
      continue;
    }
    std::uint8_t* values = memory + index * width + (begin - box.x0);
    if (full) {
      std::memcpy(values, earlierValues, count);
    } else if (earlierValues) {
      for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<std::uint8_t>(mul255(covered[i], earlierValues[i]));
    } else if (covered) {
      std::memcpy(values, covered, count);
    } else {
      std::memset(values, 255, count);
    }
    // The zeros at either end of the span (an image's transparent margin,
    // where the coverage was given as values) belong outside it.
    const std::size_t leading = zerosFromStart(values, count);
    if (leading == count) continue;
    const std::size_t trailing = zerosFromEnd(values, count);
    out = {begin + static_cast<std::int64_t>(leading), end - static_cast<std::int64_t>(trailing), values + leading,
           true};
  }
  unmade.fetch_sub(y1 - y0, std::memory_order_acq_rel);
}

void ClipMask::makeAll() {
  if (!maker) return;
  // Bands of whole rows, at least kBandBytes of the mask each, on the pool's
  // threads; every row is made on its own, so the bands' bounds change no
  // byte.
  const auto bandRows =
      static_cast<std::int64_t>(std::max<std::size_t>(1, kBandBytes / static_cast<std::size_t>(box.width())));
  const auto bands = static_cast<std::size_t>((box.height() + bandRows - 1) / bandRows);
  if (bands > 1 && threads::threadsForCall() > 1) {
    threads::parallelFor(bands, [&](std::size_t band) {
      const std::int64_t y0 = box.y0 + static_cast<std::int64_t>(band) * bandRows;
      makeRows(y0, std::min(y0 + bandRows, box.y1), false);
    });
  } else {
    makeRows(box.y0, box.y1, true);
  }
  settle();
}

void ClipMask::settle() {
  if (unmade.load(std::memory_order_acquire) != 0) return;
  maker.reset();
  cursor.reset();
  if (narrowed && sharesEarlier.load()) earlier = narrowed->own;
  narrowed.reset();
}

}  // namespace tamsel::graphics
