#include "image/GraphRendering.h"

#include <algorithm>
#include <cstring>

#include "image/SourceNode.h"

namespace tamsel::image {

namespace {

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
  for (std::size_t row = 0; row < rows; ++row) {
    const std::int64_t y = top - static_cast<std::int64_t>(row);
    std::uint8_t* out = pixels + row * bytesPerRow;
    for (std::int64_t x = rect_.x0; x < rect_.x1; x += kSpanPixels) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(kSpanPixels, rect_.x1 - x));
      stage_->fillRgba8(x, y, count, out);
      out += 4 * count;
    }
  }
}

}  // namespace tamsel::image
