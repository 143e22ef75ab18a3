// The per-pixel nodes: false colour, colour matrix and blend with mask. Each
// maps a span of its inputs' pixels to a span of its own, so a chain of them
// is one fused pass.
//
// Colours given to these nodes are straight (not premultiplied) RGBA; pixels
// are premultiplied. Un-premultiplying a pixel of alpha 0 gives (0, 0, 0, 0).
// Luminance uses the Rec. 709 weights 0.2126, 0.7152, 0.0722 on
// un-premultiplied colour.
#pragma once

#include "image/Node.h"

namespace tamsel::image {

// Each pixel's luminance L (clamped to 0 .. 1) picks color0 + (color1 −
// color0)·L, alpha included, premultiplied and then scaled by the pixel's
// alpha. Extent: the input's.
class FalseColorNode final : public Node {
public:
  FalseColorNode(std::shared_ptr<const Node> input, Rgba color0, Rgba color1);

  PixelRect extent() const override { return input_->extent(); }
  // With two equal colours the output is that colour times the input's alpha.
  std::optional<SolidCoverage> solidCoverage() const override;
  std::unique_ptr<Stage> makeStage(const PixelRect& rect) const override;

private:
  std::shared_ptr<const Node> input_;
  Rgba color0_;
  Rgba color1_;
};

// On the un-premultiplied pixel s = (r, g, b, a): channel c becomes
// clamp(rows[c] · s + bias[c], 0, 1); the result is premultiplied. Extent:
// the input's, or infinite when the alpha bias is above 0 (every transparent
// pixel then gets that alpha).
class ColorMatrixNode final : public Node {
public:
  struct Matrix {
    std::array<Rgba, 4> rows;  // red, green, blue, alpha; each weighs (r, g, b, a)
    Rgba bias;
  };
  ColorMatrixNode(std::shared_ptr<const Node> input, const Matrix& matrix);

  PixelRect extent() const override;
  std::unique_ptr<Stage> makeStage(const PixelRect& rect) const override;

  const std::shared_ptr<const Node>& input() const noexcept { return input_; }
  // Whether every row weighs the input's alpha alone.
  bool weighsAlphaAlone() const noexcept;

private:
  std::shared_ptr<const Node> input_;
  Matrix matrix_;
};

// image·m + background·(1 − m), m the luminance of the mask's un-premultiplied
// colour (clamped to 0 .. 1; 0 where the mask is transparent). A null
// background or mask is transparent. Extent: the union of the image's and the
// background's.
class BlendWithMaskNode final : public Node {
public:
  BlendWithMaskNode(std::shared_ptr<const Node> image, std::shared_ptr<const Node> background,
                    std::shared_ptr<const Node> mask);

  PixelRect extent() const override;
  std::unique_ptr<Stage> makeStage(const PixelRect& rect) const override;

private:
  std::shared_ptr<const Node> image_;
  std::shared_ptr<const Node> background_;
  std::shared_ptr<const Node> mask_;
};

// `color` (straight) premultiplied.
Rgba premultiplied(const Rgba& color) noexcept;

}  // namespace tamsel::image
