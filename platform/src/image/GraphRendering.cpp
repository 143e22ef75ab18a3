#include "image/GraphRendering.h"

#include <algorithm>
#include <cstring>

#include "image/SourceNode.h"
#include "platform_internal/ThreadPool.h"

namespace tamsel::image {

namespace {

// The least a piece of a rendering spread on the pool's threads covers, so
// that a small rendering stays on the calling thread. Pieces are whole rows,
// as many as follows from the width alone, so every number of threads gives
// the same bytes (each pixel's bytes depend on its own span only anyway).
constexpr std::size_t kPieceBytes = threads::kLeastPieceBytes;

// A wrapped premultiplied RGBA image is already in the output format: its
// rows are copied as they are, and only the area beyond it is cleared.
void copySourceRows(const SourceNode& source, const PixelRect& rect, std::uint8_t* pixels, std::size_t bytesPerRow) {
  const PixelRect covered = intersect(rect, source.extent());
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(rect.width());
  const std::uint8_t* bytes = source.bytes();
  for (std::int64_t y = rect.y1 - 1; y >= rect.y0; --y) {
    std::uint8_t* out = pixels + static_cast<std::size_t>(rect.y1 - 1 - y) * bytesPerRow;
    if (!bytes || y < covered.y0 || y >= covered.y1) {
      std::memset(out, 0, rowBytes);
      continue;
    }
    const std::size_t before = 4 * static_cast<std::size_t>(covered.x0 - rect.x0);
    const std::size_t inside = 4 * static_cast<std::size_t>(covered.width());
    const std::uint8_t* in = bytes + static_cast<std::size_t>(source.extent().y1 - 1 - y) * source.bytesPerRow() +
                             4 * static_cast<std::size_t>(covered.x0);
    std::memset(out, 0, before);
    std::memcpy(out + before, in, inside);
    std::memset(out + before + inside, 0, rowBytes - before - inside);
  }
}

}  // namespace

void renderRgba8(const Node& node, const PixelRect& rect, std::uint8_t* pixels, std::size_t bytesPerRow) {
  if (auto source = dynamic_cast<const SourceNode*>(&node);
      source && source->layout() == SourceLayout::PremultipliedRgba) {
    copySourceRows(*source, rect, pixels, bytesPerRow);
    return;
  }
  BandRenderer(node, rect).render(rect.y1 - 1, static_cast<std::size_t>(rect.height()), pixels, bytesPerRow);
}

BandRenderer::BandRenderer(const Node& node, const PixelRect& rect) : rect_(rect), stage_(makeStageFor(&node, rect)) {}

BandRenderer::~BandRenderer() = default;

void BandRenderer::render(std::int64_t top, std::size_t rows, std::uint8_t* pixels, std::size_t bytesPerRow) {
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(rect_.width());
  const std::size_t pieceRows = std::max<std::size_t>(1, kPieceBytes / rowBytes);
  threads::parallelFor((rows + pieceRows - 1) / pieceRows, [&](std::size_t piece) {
    const std::size_t end = std::min(rows, (piece + 1) * pieceRows);
    for (std::size_t row = piece * pieceRows; row < end; ++row) {
      const std::int64_t y = top - static_cast<std::int64_t>(row);
      renderPixels(y, rect_.x0, static_cast<std::size_t>(rect_.width()), pixels + row * bytesPerRow);
    }
  });
}

void BandRenderer::renderPixels(std::int64_t y, std::int64_t x, std::size_t count, std::uint8_t* out) {
  const std::int64_t end = x + static_cast<std::int64_t>(count);
  while (x < end) {
    // The span of the row that holds x, as render asks for it.
    const std::int64_t spanX =
        rect_.x0 + (x - rect_.x0) / static_cast<std::int64_t>(kSpanPixels) * static_cast<std::int64_t>(kSpanPixels);
    const std::int64_t spanEnd = std::min(spanX + static_cast<std::int64_t>(kSpanPixels), rect_.x1);
    const auto spanCount = static_cast<std::size_t>(spanEnd - spanX);
    if (x == spanX && end >= spanEnd) {
      stage_->fillRgba8(spanX, y, spanCount, out);
      out += 4 * spanCount;
      x = spanEnd;
      continue;
    }
    alignas(64) std::uint8_t span[4 * kSpanPixels];
    stage_->fillRgba8(spanX, y, spanCount, span);
    const std::int64_t to = std::min(end, spanEnd);
    const auto taken = static_cast<std::size_t>(to - x);
    std::memcpy(out, span + 4 * static_cast<std::size_t>(x - spanX), 4 * taken);
    out += 4 * taken;
    x = to;
  }
}

}  // namespace tamsel::image
