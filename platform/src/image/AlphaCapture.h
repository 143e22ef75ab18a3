// The content's alpha, read once for a blur and its cut-out mask.
//
// A glow blends a blur of the content's coverage with a mask made of the
// same content's alpha: both read every pixel of the content, the blur when
// its stage is made and the mask when the result is rendered. While a blend's
// blurred side is made, the source stages of the mask's source record the
// alpha bytes they read into an 8-bit plane over the blend's rectangle; when
// every pixel of it came in, the mask's source stages read those bytes (a
// quarter of the content's) instead of the content, and compute the same
// floats from them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/PixelRect.h"
#include "platform_internal/BlockCache.h"

namespace tamsel::image {

class SourceNode;

class [[gnu::visibility("hidden")]] AlphaCapture {
public:
  // A capture of `source`'s alpha over `rect` (not empty, within its extent).
  AlphaCapture(const SourceNode& source, const PixelRect& rect);

  const SourceNode& source() const noexcept { return source_; }
  // Records the alphas of `count` RGBA pixels at `rgba`, pixels x .. x +
  // count − 1 of row y of the source, where they fall on the rectangle. Each
  // row must come in from left to right without a gap or a pixel twice;
  // otherwise the capture is spoilt and never serves. Rows may come in on
  // several threads at once.
  void record(std::int64_t x, std::int64_t y, const std::uint8_t* rgba, std::size_t count) noexcept;
  // Where to write the alpha bytes of pixels x .. x + count − 1 of row y,
  // taken as record takes them, when all of them lie on the rectangle and the
  // recording goes on; otherwise null, and the caller records them instead.
  std::uint8_t* claim(std::int64_t x, std::int64_t y, std::size_t count) noexcept;
  // Ends the recording; later records are ignored.
  void close() noexcept { open_.store(false, std::memory_order_relaxed); }
  // Whether every pixel of the rectangle was recorded once, in order.
  bool complete() const noexcept;
  // The recorded alphas of pixels x .. x + count − 1 of row y, or null where
  // they do not all lie on the rectangle.
  const std::uint8_t* alphas(std::int64_t x, std::int64_t y, std::size_t count) const noexcept;

private:
  // Moves row y's next start from `begin` to `end`; spoils the capture and
  // answers false when the row's next start is not `begin`.
  bool advance(std::int64_t y, std::int64_t begin, std::int64_t end) noexcept;

  const SourceNode& source_;
  PixelRect rect_;
  tamsel::graphics::ByteBlock bytes_;                  // rect_ row by row, y upwards, one byte a pixel
  std::unique_ptr<std::atomic<std::int64_t>[]> next_;  // per row: where its next record must start
  std::atomic<bool> spoilt_{false};
  std::atomic<bool> open_{true};
};

// While one lives, source stages made on this thread of the capture's source
// record into it (`Recording`) or read from it (`Serving`).
class [[gnu::visibility("hidden")]] AlphaCaptureScope {
public:
  enum Role { Recording, Serving };
  AlphaCaptureScope(std::shared_ptr<AlphaCapture> capture, Role role);
  ~AlphaCaptureScope();
  AlphaCaptureScope(const AlphaCaptureScope&) = delete;
  AlphaCaptureScope& operator=(const AlphaCaptureScope&) = delete;

  // The capture that a stage of `source` made now records into, or serves from.
  static std::shared_ptr<AlphaCapture> recordingFor(const SourceNode& source);
  static std::shared_ptr<AlphaCapture> servingFor(const SourceNode& source);

private:
  static std::shared_ptr<AlphaCapture> find(const SourceNode& source, Role role);

  std::shared_ptr<AlphaCapture> capture_;
  Role role_;
  AlphaCaptureScope* outer_;
};

}  // namespace tamsel::image
