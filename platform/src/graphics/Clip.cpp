#include "graphics/Clip.h"

#include <cstring>

#include "graphics/PixelMath.h"

namespace tamsel::graphics {
namespace {

// How much of [from, from + 1) lies within [low, high).
inline double overlap(double from, double low, double high) {
  return std::max(0.0, std::min(high, from + 1) - std::max(low, from));
}

// How many of the first / last bytes of values[0, count) are 0, eight at a
// time where they can be.
std::size_t zerosFromStart(const std::uint8_t* values, std::size_t count) {
  std::size_t i = 0;
  for (std::uint64_t eight; i + 8 <= count; i += 8) {
    std::memcpy(&eight, values + i, 8);
    if (eight != 0) break;
  }
  while (i < count && values[i] == 0) ++i;
  return i;
}
std::size_t zerosFromEnd(const std::uint8_t* values, std::size_t count) {
  std::size_t i = count;
  for (std::uint64_t eight; i >= 8; i -= 8) {
    std::memcpy(&eight, values + i - 8, 8);
    if (eight != 0) break;
  }
  while (i > 0 && values[i - 1] == 0) --i;
  return count - i;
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
  if (mask_) {
    const ClipMask::RowSpan& span = mask_->spans[static_cast<std::size_t>(y - mask_->box.y0)];
    x0 = std::max(x0, span.begin);
    x1 = std::min(x1, span.end);
  }
  if (x1 <= x0) return CoverageRow::none();

  // The columns the rectangle covers whole; the two around them are partial.
  const std::int64_t fullFrom = std::max(x0, ceilToPixel(rect_.x0));
  const std::int64_t fullTo = std::min(x1, floorToPixel(rect_.x1));
  if (!mask_ && yCoverage >= 1 && fullFrom == x0 && fullTo == x1) return {CoverageRow::Full, x0, x1, nullptr};

  const std::size_t count = static_cast<std::size_t>(x1 - x0);
  const std::uint8_t rowLevel = unitToByte(yCoverage);
  // Inside the rectangle the mask's own row is the coverage.
  if (mask_ && rowLevel == 255 && fullFrom == x0 && fullTo == x1) {
    return {CoverageRow::Partial, x0, x1,
            mask_->values.get() + static_cast<std::size_t>(y - mask_->box.y0) * mask_->box.width() +
                static_cast<std::size_t>(x0 - mask_->box.x0)};
  }
  if (mask_) {
    const std::uint8_t* maskRow = mask_->values.get() +
                                  static_cast<std::size_t>(y - mask_->box.y0) * mask_->box.width() +
                                  static_cast<std::size_t>(x0 - mask_->box.x0);
    std::memcpy(buffer, maskRow, count);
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
    buffer[i] = mask_ ? static_cast<std::uint8_t>(
                            mul255(mask_->values[static_cast<std::size_t>(y - mask_->box.y0) * mask_->box.width() +
                                                 static_cast<std::size_t>(x - mask_->box.x0)],
                                   level))
                      : level;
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
  // Every byte is written once: the span where the coverage and the earlier
  // mask can both be non-zero, and zeros either side of it, the earlier
  // mask multiplied in as the span is made.
  mask->values = std::make_unique_for_overwrite<std::uint8_t[]>(width * static_cast<std::size_t>(box.height()));
  mask->spans.resize(static_cast<std::size_t>(box.height()));
  coverage.begin(box);
  for (std::int64_t y = box.y0; y < box.y1; ++y) {
    std::uint8_t* out = mask->values.get() + static_cast<std::size_t>(y - box.y0) * width;
    ClipMask::RowSpan& span = mask->spans[static_cast<std::size_t>(y - box.y0)];
    const CoverageRow row = coverage.row(y);
    span = {box.x0, box.x0};
    if (row.kind != CoverageRow::Empty) span = {row.begin, row.end};
    const std::uint8_t* old = nullptr;
    if (mask_ && span.end > span.begin) {
      const ClipMask::RowSpan& oldSpan = mask_->spans[static_cast<std::size_t>(y - mask_->box.y0)];
      span = {std::max(span.begin, oldSpan.begin), std::min(span.end, oldSpan.end)};
      old = mask_->values.get() + static_cast<std::size_t>(y - mask_->box.y0) * mask_->box.width() +
            static_cast<std::size_t>(span.begin - mask_->box.x0);
    }
    if (span.end <= span.begin) {
      std::memset(out, 0, width);
      span = {box.x0, box.x0};
      continue;
    }
    const std::size_t before = static_cast<std::size_t>(span.begin - box.x0);
    const std::size_t count = static_cast<std::size_t>(span.end - span.begin);
    std::memset(out, 0, before);
    std::memset(out + before + count, 0, width - before - count);
    std::uint8_t* values = out + before;
    const std::uint8_t* covered = row.kind == CoverageRow::Partial ? row.values + (span.begin - row.begin) : nullptr;
    if (!old) {
      if (covered) {
        std::memcpy(values, covered, count);
      } else {
        std::memset(values, 255, count);
      }
    } else if (!covered) {
      std::memcpy(values, old, count);  // 255 · old / 255 is old exactly
    } else {
      for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<std::uint8_t>(mul255(covered[i], old[i]));
    }
    // The zeros at either end of the span (an image's transparent margin,
    // where the coverage was given as values) belong outside it.
    const std::size_t leading = zerosFromStart(values, count);
    const std::size_t trailing = leading == count ? 0 : zerosFromEnd(values, count);
    span = leading == count ? ClipMask::RowSpan{box.x0, box.x0}
                            : ClipMask::RowSpan{span.begin + static_cast<std::int64_t>(leading),
                                                span.end - static_cast<std::int64_t>(trailing)};
  }
  mask_ = std::move(mask);
}

}  // namespace tamsel::graphics
