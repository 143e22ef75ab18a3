#include "image/AlphaCapture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform_internal/SpanKernels.h"

namespace tamsel::image {

namespace {

thread_local AlphaCaptureScope* innermostScope = nullptr;

}  // namespace

AlphaCapture::AlphaCapture(const SourceNode& source, const PixelRect& rect)
    : source_(source),
      rect_(rect),
      bytes_(tamsel::graphics::allocateUninitialised(static_cast<std::size_t>(rect.width()) *
                                                     static_cast<std::size_t>(rect.height()))),
      next_(std::make_unique<std::atomic<std::int64_t>[]>(static_cast<std::size_t>(rect.height()))) {
  if (!bytes_) spoilt_.store(true, std::memory_order_relaxed);
  for (std::int64_t row = 0; row < rect.height(); ++row)
    next_[static_cast<std::size_t>(row)].store(rect.x0, std::memory_order_relaxed);
}

bool AlphaCapture::advance(std::int64_t y, std::int64_t begin, std::int64_t end) noexcept {
  // A load and a store rather than a compare-and-swap, whose lock would wait
  // at every span for the stores before it. Should two threads race on one
  // row, every end stored is still that of a run which began where an
  // earlier one ended, so a row that reaches its end was recorded whole,
  // and its bytes are the same whoever wrote them.
  std::atomic<std::int64_t>& next = next_[static_cast<std::size_t>(y - rect_.y0)];
  if (next.load(std::memory_order_relaxed) != begin) {
    spoilt_.store(true, std::memory_order_relaxed);
    return false;
  }
  next.store(end, std::memory_order_relaxed);
  return true;
}

void AlphaCapture::record(std::int64_t x, std::int64_t y, const std::uint8_t* rgba, std::size_t count) noexcept {
  if (y < rect_.y0 || y >= rect_.y1 || !open_.load(std::memory_order_relaxed) ||
      spoilt_.load(std::memory_order_relaxed))
    return;
  const std::int64_t begin = std::max(x, rect_.x0);
  const std::int64_t end = std::min(x + static_cast<std::int64_t>(count), rect_.x1);
  if (begin >= end) return;
  if (!advance(y, begin, end)) return;
  std::uint8_t* out = bytes_.get() + static_cast<std::size_t>(y - rect_.y0) * static_cast<std::size_t>(rect_.width()) +
                      static_cast<std::size_t>(begin - rect_.x0);
  alphaBytesOfRgba8(rgba + 4 * static_cast<std::size_t>(begin - x), static_cast<std::size_t>(end - begin), out);
}

std::uint8_t* AlphaCapture::claim(std::int64_t x, std::int64_t y, std::size_t count) noexcept {
  const std::int64_t end = x + static_cast<std::int64_t>(count);
  if (y < rect_.y0 || y >= rect_.y1 || x < rect_.x0 || end > rect_.x1 || count == 0 ||
      !open_.load(std::memory_order_relaxed) || spoilt_.load(std::memory_order_relaxed))
    return nullptr;
  if (!advance(y, x, end)) return nullptr;
  return bytes_.get() + static_cast<std::size_t>(y - rect_.y0) * static_cast<std::size_t>(rect_.width()) +
         static_cast<std::size_t>(x - rect_.x0);
}

bool AlphaCapture::complete() const noexcept {
  if (spoilt_.load(std::memory_order_relaxed)) return false;
  for (std::int64_t row = 0; row < rect_.height(); ++row)
    if (next_[static_cast<std::size_t>(row)].load(std::memory_order_relaxed) != rect_.x1) return false;
  return true;
}

const std::uint8_t* AlphaCapture::alphas(std::int64_t x, std::int64_t y, std::size_t count) const noexcept {
  if (y < rect_.y0 || y >= rect_.y1 || x < rect_.x0 || x + static_cast<std::int64_t>(count) > rect_.x1) return nullptr;
  return bytes_.get() + static_cast<std::size_t>(y - rect_.y0) * static_cast<std::size_t>(rect_.width()) +
         static_cast<std::size_t>(x - rect_.x0);
}

AlphaCaptureScope::AlphaCaptureScope(std::shared_ptr<AlphaCapture> capture, Role role)
    : capture_(std::move(capture)), role_(role), outer_(innermostScope) {
  innermostScope = this;
}

AlphaCaptureScope::~AlphaCaptureScope() {
  innermostScope = outer_;
  if (capture_ && role_ == Recording) capture_->close();
}

std::shared_ptr<AlphaCapture> AlphaCaptureScope::find(const SourceNode& source, Role role) {
  // The innermost scope over this source decides, so that a blend inside a
  // blend's blurred side neither records into nor reads the outer capture.
  for (const AlphaCaptureScope* scope = innermostScope; scope; scope = scope->outer_) {
    if (!scope->capture_ || &scope->capture_->source() != &source) continue;
    return scope->role_ == role ? scope->capture_ : nullptr;
  }
  return nullptr;
}

std::shared_ptr<AlphaCapture> AlphaCaptureScope::recordingFor(const SourceNode& source) {
  return find(source, Recording);
}

std::shared_ptr<AlphaCapture> AlphaCaptureScope::servingFor(const SourceNode& source) { return find(source, Serving); }

}  // namespace tamsel::image
