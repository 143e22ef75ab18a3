// Rendering a rectangle R of a blur:
//
//   R' = R ∩ extent                      the only part that can be non-zero
//   I  = (R' grown by the reach) ∩ the input's extent
//                                        the input that reaches R'
//   P  = the smallest rectangle holding R' and I
//
// The input is rendered over I into a float plane covering P (zero outside
// I), the plane is blurred in place (values beyond it count as 0, as the
// input beyond I does not reach R' within the reach), and spans of R are then
// served from it. Nothing outside P is ever allocated, so a small rectangle
// of a blur of an infinite input costs its own size plus the reach. The
// kernel is cut at the reach, ⌈3σ⌉: what it leaves out is at most 0.54 % of
// the Gaussian's mass, under 1.4/255 on an 8-bit result.
//
// When the input is one colour times a coverage (a false colour of two equal
// colours), the plane holds the coverage alone: one channel instead of four,
// coloured as it is served. The blur is linear, so the result is the same.
#include "image/BlurNode.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "image/Lanes.h"
#include "image/StageShortcuts.h"
#include "platform_internal/BlockCache.h"
#include "platform_internal/GaussianBlur.h"
#include "platform_internal/ThreadPool.h"

namespace tamsel::image {

namespace {

class BlurStage final : public Stage, public SolidCoverageShortcut {
public:
  BlurStage(const BlurNode& node, const PixelRect& rect) {
    const PixelRect wanted = intersect(rect, node.extent());
    const PixelRect needed = intersect(grow(wanted, node.reach()), node.input()->extent());
    if (needed.isEmpty()) return;
    plane_ = unite(wanted, needed);

    const Node* source = node.input().get();
    if (auto solid = node.input()->solidCoverage()) {
      color_ = solid->color;
      coverage_ = solid->coverage;
      source = coverage_.get();
      channels_ = 1;
    }
    allocatePlane();
    // Each band of rows is blurred along its rows as soon as it is filled,
    // while it is still in cache; the columns then go over the whole plane.
    // The pool's threads take pieces of whole bands, each with a row filter
    // of its own; the input stage's fills may run side by side.
    tamsel::blur::PlaneBlur blur(node.sigma(), static_cast<std::size_t>(plane_.width()), channels_, rowFloats());
    auto input = makeStageFor(source, needed);
    const auto band = static_cast<std::int64_t>(blur.bandRows());
    const auto pieceRows = static_cast<std::int64_t>(blur.pieceRows());
    const std::int64_t height = plane_.height();
    threads::parallelFor(static_cast<std::size_t>((height + pieceRows - 1) / pieceRows), [&](std::size_t piece) {
      tamsel::blur::PlaneBlur::Rows rows(blur);
      Span span;
      const std::int64_t pieceTop = plane_.y0 + static_cast<std::int64_t>(piece) * pieceRows;
      const std::int64_t pieceBottom = std::min(pieceTop + pieceRows, plane_.y1);
      for (std::int64_t top = pieceTop; top < pieceBottom; top += band) {
        const std::int64_t bottom = std::min(top + band, pieceBottom);
        for (std::int64_t y = top; y < bottom; ++y) fillRow(*input, span, needed, y);
        rows.blur(pixelAt(plane_.x0, top), static_cast<std::size_t>(bottom - top));
      }
    });
    blur.blurColumns(planeFloats(), static_cast<std::size_t>(height));
  }

  void fill(std::int64_t x, std::int64_t y, std::size_t count, float* planes) override {
    std::size_t first = 0, last = 0;
    const float* from = overlap(x, y, count, first, last);
    for (int c = 0; c < 4; ++c) {
      std::fill(channelOf(planes, c), channelOf(planes, c) + first, 0.0f);
      std::fill(channelOf(planes, c) + last, channelOf(planes, c) + count, 0.0f);
    }
    float* red = channelOf(planes, 0) + first;
    float* green = channelOf(planes, 1) + first;
    float* blue = channelOf(planes, 2) + first;
    float* alpha = channelOf(planes, 3) + first;
    if (channels_ == 1) {
      const Rgba color = color_;
      mapSpan(last - first, [&]<class T>(std::size_t i) {
        const T coverage = load<T>(from + i);
        store(red + i, color[0] * coverage);
        store(green + i, color[1] * coverage);
        store(blue + i, color[2] * coverage);
        store(alpha + i, color[3] * coverage);
      });
      return;
    }
    for (std::size_t i = 0; i < last - first; ++i) {
      red[i] = from[4 * i];
      green[i] = from[4 * i + 1];
      blue[i] = from[4 * i + 2];
      alpha[i] = from[4 * i + 3];
    }
  }

  void fillAlpha(std::int64_t x, std::int64_t y, std::size_t count, float* alpha) override {
    std::size_t first = 0, last = 0;
    const float* __restrict from = overlap(x, y, count, first, last);
    std::fill(alpha, alpha + first, 0.0f);
    std::fill(alpha + last, alpha + count, 0.0f);
    float* __restrict out = alpha + first;
    if (channels_ == 1) {
      for (std::size_t i = 0; i < last - first; ++i) out[i] = color_[3] * from[i];
    } else {
      for (std::size_t i = 0; i < last - first; ++i) out[i] = from[4 * i + 3];
    }
  }

  std::optional<Rgba> solidColor() const override {
    if (channels_ != 1) return std::nullopt;
    return color_;
  }

  // A one-channel plane's coverage is served where it lies, without a copy.
  const float* coverageRun(std::int64_t x, std::int64_t y, std::size_t count, std::size_t& first,
                           std::size_t& last) override {
    return overlap(x, y, count, first, last);
  }

private:
  std::size_t rowFloats() const { return static_cast<std::size_t>(plane_.width()) * channels_; }
  // Heap memory suits any scalar type, so the plane's bytes hold floats.
  float* planeFloats() const { return reinterpret_cast<float*>(pixels_.get()); }
  float* pixelAt(std::int64_t x, std::int64_t y) const {
    return planeFloats() + static_cast<std::size_t>(y - plane_.y0) * rowFloats() +
           static_cast<std::size_t>(x - plane_.x0) * channels_;
  }

  // Refuses, as the drawing service refuses a bitmap, a plane beyond its byte
  // limit or the pixel memory limit. Every float of the plane is either
  // filled from the input or cleared by fillRow, so it needs no clearing
  // here; a large plane is recycled memory.
  void allocatePlane() {
    const auto width = static_cast<std::uint64_t>(plane_.width());
    const auto height = static_cast<std::uint64_t>(plane_.height());
    const std::uint64_t limit = kTamselMaxBitmapBytes / (sizeof(float) * channels_);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels_ * sizeof(float);
    if (width > limit || height > limit / width) tamsel::graphics::refusePlane(width, height, rowBytes);
    pixels_ = tamsel::graphics::allocateUninitialised(rowBytes * height);
    if (!pixels_) tamsel::graphics::refusePlane(width, height, rowBytes);
  }

  // Row y of the plane: the input where it is `filled`, zero elsewhere.
  void fillRow(Stage& input, Span& span, const PixelRect& filled, std::int64_t y) {
    float* start = pixelAt(plane_.x0, y);
    float* end = start + rowFloats();
    if (y < filled.y0 || y >= filled.y1) {
      std::fill(start, end, 0.0f);
      return;
    }
    std::fill(start, pixelAt(filled.x0, y), 0.0f);
    std::fill(pixelAt(filled.x1, y), end, 0.0f);
    for (std::int64_t x = filled.x0; x < filled.x1; x += kSpanPixels) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(kSpanPixels, filled.x1 - x));
      float* __restrict at = pixelAt(x, y);
      if (channels_ == 1) {
        input.fillAlpha(x, y, count, at);
        continue;
      }
      input.fill(x, y, count, span.data());
      for (int c = 0; c < 4; ++c) {
        const float* __restrict from = span.channel(c);
        for (std::size_t i = 0; i < count; ++i) at[4 * i + c] = from[i];
      }
    }
  }

  // The span indices [first, last) that fall on the plane, and the plane's
  // pixel under index `first`; first = last = 0 when none does.
  const float* overlap(std::int64_t x, std::int64_t y, std::size_t count, std::size_t& first, std::size_t& last) const {
    first = last = 0;
    if (plane_.isEmpty() || y < plane_.y0 || y >= plane_.y1) return nullptr;
    const std::int64_t begin = std::max(x, plane_.x0);
    const std::int64_t end = std::min(x + static_cast<std::int64_t>(count), plane_.x1);
    if (begin >= end) return nullptr;
    first = static_cast<std::size_t>(begin - x);
    last = static_cast<std::size_t>(end - x);
    return pixelAt(begin, y);
  }

  PixelRect plane_;
  std::size_t channels_ = 4;
  Rgba color_{};                          // the colour of a one-channel plane, premultiplied
  std::shared_ptr<const Node> coverage_;  // keeps the coverage node alive while its stage runs
  tamsel::graphics::ByteBlock pixels_;    // plane_, row by row, channels_ floats a pixel
};

}  // namespace

std::int64_t blurReachPixels(double sigma) {
  if (!(sigma > 0.0) || sigma > std::numeric_limits<double>::max()) return 0;
  const std::size_t reach = tamsel::blur::blurReach(sigma);
  return reach > static_cast<std::size_t>(kUnbounded) ? kUnbounded : static_cast<std::int64_t>(reach);
}

BlurNode::BlurNode(std::shared_ptr<const Node> input, double sigma)
    : input_(std::move(input)), sigma_(sigma), reach_(blurReachPixels(sigma)) {}

std::unique_ptr<Stage> BlurNode::makeStage(const PixelRect& rect) const {
  return std::make_unique<BlurStage>(*this, rect);
}

}  // namespace tamsel::image
