#include "image/Node.h"

#include <algorithm>

#include "platform_internal/SpanKernels.h"

namespace tamsel::image {

Stage::~Stage() = default;

void Stage::fillAlpha(std::int64_t x, std::int64_t y, std::size_t count, float* alpha) {
  Span span;
  fill(x, y, count, span.data());
  std::copy(span.channel(3), span.channel(3) + count, alpha);
}

void Stage::fillLuminance(std::int64_t x, std::int64_t y, std::size_t count, float* luma) {
  Span span;
  fill(x, y, count, span.data());
  straightLuminance(span.data(), count, luma);
}

void Stage::fillRgba8(std::int64_t x, std::int64_t y, std::size_t count, std::uint8_t* out) {
  Span span;
  fill(x, y, count, span.data());
  storeRgba8(span.data(), count, out);
}

Node::~Node() = default;

namespace {

class TransparentStage final : public Stage {
public:
  void fill(std::int64_t, std::int64_t, std::size_t count, float* planes) override {
    for (int c = 0; c < 4; ++c) std::fill(channelOf(planes, c), channelOf(planes, c) + count, 0.0f);
  }
  void fillAlpha(std::int64_t, std::int64_t, std::size_t count, float* alpha) override {
    std::fill(alpha, alpha + count, 0.0f);
  }
  void fillLuminance(std::int64_t, std::int64_t, std::size_t count, float* luma) override {
    std::fill(luma, luma + count, 0.0f);
  }
};

class EmptyNode final : public Node {
public:
  PixelRect extent() const override { return PixelRect::infinite(); }
  bool isTransparent() const override { return true; }
  std::unique_ptr<Stage> makeStage(const PixelRect&) const override { return std::make_unique<TransparentStage>(); }
};

}  // namespace

bool isTransparentOver(const Node* node, const PixelRect& rect) {
  return !node || node->isTransparent() || intersect(node->extent(), rect).isEmpty();
}

std::unique_ptr<Stage> makeStageFor(const Node* node, const PixelRect& rect) {
  if (isTransparentOver(node, rect)) return std::make_unique<TransparentStage>();
  return node->makeStage(rect);
}

const std::shared_ptr<const Node>& emptyNode() {
  static const std::shared_ptr<const Node> node = std::make_shared<EmptyNode>();
  return node;
}

}  // namespace tamsel::image
