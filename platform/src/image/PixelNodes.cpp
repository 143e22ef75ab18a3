#include "image/PixelNodes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/AlphaCapture.h"
#include "image/BlurNode.h"
#include "image/Lanes.h"
#include "image/SourceNode.h"
#include "image/StageShortcuts.h"
#include "platform_internal/SpanKernels.h"

namespace tamsel::image {

namespace {

// The planes of a span.
struct Planes {
  float* red;
  float* green;
  float* blue;
  float* alpha;
  explicit Planes(float* planes)
      : red(channelOf(planes, 0)),
        green(channelOf(planes, 1)),
        blue(channelOf(planes, 2)),
        alpha(channelOf(planes, 3)) {}
};

class FalseColorStage final : public Stage {
public:
  FalseColorStage(std::unique_ptr<Stage> input, const Rgba& color0, const Rgba& color1)
      : input_(std::move(input)), color0_(color0) {
    for (int c = 0; c < 4; ++c) step_[c] = color1[c] - color0[c];
  }

  void fill(std::int64_t x, std::int64_t y, std::size_t count, float* planes) override {
    input_->fill(x, y, count, planes);
    alignas(64) float luma[kSpanPixels];
    straightLuminance(planes, count, luma);
    const Planes pixels(planes);
    const Rgba from = color0_, step = step_;
    mapSpan(count, [&]<class T>(std::size_t i) {
      const T l = load<T>(luma + i);
      const T scale = (from[3] + step[3] * l) * load<T>(pixels.alpha + i);
      store(pixels.red + i, (from[0] + step[0] * l) * scale);
      store(pixels.green + i, (from[1] + step[1] * l) * scale);
      store(pixels.blue + i, (from[2] + step[2] * l) * scale);
      store(pixels.alpha + i, scale);
    });
  }

private:
  std::unique_ptr<Stage> input_;
  Rgba color0_;
  Rgba step_;
};

// A colour times the input's alpha: the false colour of two equal colours.
class SolidCoverageStage final : public Stage {
public:
  SolidCoverageStage(std::unique_ptr<Stage> coverage, const Rgba& premultipliedColor)
      : coverage_(std::move(coverage)), color_(premultipliedColor) {}

  void fill(std::int64_t x, std::int64_t y, std::size_t count, float* planes) override {
    const Planes pixels(planes);
    coverage_->fillAlpha(x, y, count, pixels.alpha);
    const Rgba color = color_;
    mapSpan(count, [&]<class T>(std::size_t i) {
      const T coverage = load<T>(pixels.alpha + i);
      store(pixels.red + i, color[0] * coverage);
      store(pixels.green + i, color[1] * coverage);
      store(pixels.blue + i, color[2] * coverage);
      store(pixels.alpha + i, color[3] * coverage);
    });
  }
  void fillAlpha(std::int64_t x, std::int64_t y, std::size_t count, float* alpha) override {
    coverage_->fillAlpha(x, y, count, alpha);
    const float opacity = color_[3];
    mapSpan(count, [&]<class T>(std::size_t i) { store(alpha + i, opacity * load<T>(alpha + i)); });
  }

private:
  std::unique_ptr<Stage> coverage_;
  Rgba color_;
};

using Matrix = ColorMatrixNode::Matrix;

bool weighsColor(const Rgba& row) { return row[0] != 0.0f || row[1] != 0.0f || row[2] != 0.0f; }

// The matrix's output alpha when its alpha row weighs alpha alone: the
// un-premultiplied alpha is the premultiplied one, so only the input's alpha
// is read and nothing is divided; from the input's own bytes where it offers
// the shortcut.
void alphaFromAlpha(Stage& input, AlphaMatrixShortcut* shortcut, const Matrix& matrix, std::int64_t x, std::int64_t y,
                    std::size_t count, float* alpha) {
  if (shortcut) {
    shortcut->fillAlphaMatrixAlpha(x, y, count, matrix.rows[3][3], matrix.bias[3], alpha);
    return;
  }
  input.fillAlpha(x, y, count, alpha);
  alphaMatrixAlpha(matrix.rows[3][3], matrix.bias[3], count, alpha);
}

class ColorMatrixStage final : public Stage {
public:
  ColorMatrixStage(std::unique_ptr<Stage> input, const Matrix& matrix)
      : input_(std::move(input)),
        shortcut_(dynamic_cast<AlphaMatrixShortcut*>(input_.get())),
        matrix_(matrix),
        alphaWeighsColor_(weighsColor(matrix.rows[3])) {}

  void fill(std::int64_t x, std::int64_t y, std::size_t count, float* planes) override {
    input_->fill(x, y, count, planes);
    const Planes pixels(planes);
    const Matrix m = matrix_;
    mapSpan(count, [&]<class T>(std::size_t i) {
      const T alpha = load<T>(pixels.alpha + i);
      const T inverse = reciprocalAlpha(alpha);
      const T r = load<T>(pixels.red + i) * inverse;
      const T g = load<T>(pixels.green + i) * inverse;
      const T b = load<T>(pixels.blue + i) * inverse;
      const T a = positivePart(alpha);
      auto channel = [&](int c) {
        const Rgba& w = m.rows[c];
        return clampUnit(w[0] * r + w[1] * g + w[2] * b + w[3] * a + m.bias[c]);
      };
      const T outAlpha = channel(3);
      store(pixels.red + i, channel(0) * outAlpha);
      store(pixels.green + i, channel(1) * outAlpha);
      store(pixels.blue + i, channel(2) * outAlpha);
      store(pixels.alpha + i, outAlpha);
    });
  }

  void fillAlpha(std::int64_t x, std::int64_t y, std::size_t count, float* alpha) override {
    if (alphaWeighsColor_) {
      Stage::fillAlpha(x, y, count, alpha);
    } else {
      alphaFromAlpha(*input_, shortcut_, matrix_, x, y, count, alpha);
    }
  }

private:
  std::unique_ptr<Stage> input_;
  AlphaMatrixShortcut* shortcut_;  // the input's, if it has one
  Matrix matrix_;
  bool alphaWeighsColor_;
};

// A matrix whose rows all weigh alpha alone (the coverage mask of the glows):
// the input's alpha is all that is read.
class AlphaMatrixStage final : public Stage, public AlphaBytesMaskShortcut {
public:
  AlphaMatrixStage(std::unique_ptr<Stage> input, const Matrix& matrix)
      : input_(std::move(input)),
        shortcut_(dynamic_cast<AlphaMatrixShortcut*>(input_.get())),
        matrix_(matrix),
        // Alpha is at least its bias wherever the input's alpha is not negative.
        everywhereVisible_(matrix.bias[3] > 0.0f && matrix.rows[3][3] >= 0.0f) {}

  void fill(std::int64_t x, std::int64_t y, std::size_t count, float* planes) override {
    const Planes pixels(planes);
    input_->fillAlpha(x, y, count, pixels.alpha);
    const Matrix m = matrix_;
    mapSpan(count, [&]<class T>(std::size_t i) {
      const T a = positivePart(load<T>(pixels.alpha + i));
      const T outAlpha = clampUnit(m.rows[3][3] * a + m.bias[3]);
      store(pixels.red + i, clampUnit(m.rows[0][3] * a + m.bias[0]) * outAlpha);
      store(pixels.green + i, clampUnit(m.rows[1][3] * a + m.bias[1]) * outAlpha);
      store(pixels.blue + i, clampUnit(m.rows[2][3] * a + m.bias[2]) * outAlpha);
      store(pixels.alpha + i, outAlpha);
    });
  }

  void fillAlpha(std::int64_t x, std::int64_t y, std::size_t count, float* alpha) override {
    alphaFromAlpha(*input_, shortcut_, matrix_, x, y, count, alpha);
  }

  // Where no pixel is transparent, the un-premultiplied colour is the clamped
  // matrix result itself: its luminance needs neither premultiplying nor
  // dividing (the coverage mask of the glows).
  void fillLuminance(std::int64_t x, std::int64_t y, std::size_t count, float* luma) override {
    if (!everywhereVisible_) {
      Stage::fillLuminance(x, y, count, luma);
      return;
    }
    const float weight[3] = {matrix_.rows[0][3], matrix_.rows[1][3], matrix_.rows[2][3]};
    if (shortcut_) {
      shortcut_->fillAlphaMatrixLuminance(x, y, count, weight, matrix_.bias.data(), luma);
      return;
    }
    input_->fillAlpha(x, y, count, luma);
    alphaMatrixLuminance(weight, matrix_.bias.data(), count, luma);
  }

  const std::uint8_t* maskAlphas(std::int64_t x, std::int64_t y, std::size_t count) const override {
    return everywhereVisible_ && shortcut_ ? shortcut_->capturedAlphas(x, y, count) : nullptr;
  }
  void luminanceOfAlphas(const std::uint8_t* alphas, std::size_t count, float* luma) const override {
    const float weight[3] = {matrix_.rows[0][3], matrix_.rows[1][3], matrix_.rows[2][3]};
    alphaMatrixLuminanceOfAlpha8(alphas, weight, matrix_.bias.data(), count, luma);
  }

private:
  std::unique_ptr<Stage> input_;
  AlphaMatrixShortcut* shortcut_;  // the input's, if it has one
  Matrix matrix_;
  bool everywhereVisible_;
};

// Values tested at once for leaving nothing, in a loop without an early
// exit, which the compiler turns into vector compares.
constexpr std::size_t kTestedAtOnce = 16;
template <class T>
bool allEqual(const T* values, T value) {
  bool all = true;
  for (std::size_t i = 0; i < kTestedAtOnce; ++i) all &= values[i] == value;
  return all;
}
// Bytes eight at a time, as words.
template <>
bool allEqual(const std::uint8_t* values, std::uint8_t value) {
  const std::uint64_t repeated = value * std::uint64_t{0x0101010101010101};
  std::uint64_t words[kTestedAtOnce / 8];
  std::memcpy(words, values, sizeof words);
  std::uint64_t differ = 0;
  for (const std::uint64_t word : words) differ |= word ^ repeated;
  return differ == 0;
}

// Zeroes the `count` RGBA pixels at `out` but for [begin, end).
void clearBesideRun(std::uint8_t* out, std::size_t begin, std::size_t end, std::size_t count) {
  std::memset(out, 0, 4 * begin);
  std::memset(out + 4 * end, 0, 4 * (count - end));
}

// Narrows [begin, end) of `values` by the runs equal to `none` at either end.
template <class T>
void trimEnds(const T* values, T none, std::size_t& begin, std::size_t& end) {
  while (begin + kTestedAtOnce <= end && allEqual(values + begin, none)) begin += kTestedAtOnce;
  while (begin < end && values[begin] == none) ++begin;
  while (end >= begin + kTestedAtOnce && allEqual(values + end - kTestedAtOnce, none)) end -= kTestedAtOnce;
  while (end > begin && values[end - 1] == none) --end;
}

class BlendWithMaskStage final : public Stage {
public:
  BlendWithMaskStage(std::unique_ptr<Stage> image, std::unique_ptr<Stage> background, std::unique_ptr<Stage> mask,
                     bool backgroundTransparent)
      : image_(std::move(image)), background_(std::move(background)), mask_(std::move(mask)) {
    if (!image_) {
      solidStage_ = dynamic_cast<SolidCoverageShortcut*>(background_.get());
      solidWeighs_ = MaskWeight::Complement;
    } else if (backgroundTransparent) {
      solidStage_ = dynamic_cast<SolidCoverageShortcut*>(image_.get());
      solidWeighs_ = MaskWeight::Direct;
    }
    if (solidStage_) solid_ = solidStage_->solidColor();
    if (solid_) findEmptyingByte();
  }

  // Where one of image and background is transparent, the output is the
  // other times m or 1 − m; when that other is a solid colour (the blurred
  // coverage of the glows) it is written straight from its coverage and the
  // mask. The transparent side adds exact zeros on the general path, so the
  // bytes are the same.
  void fillRgba8(std::int64_t x, std::int64_t y, std::size_t count, std::uint8_t* out) override {
    if (!solid_) {
      Stage::fillRgba8(x, y, count, out);
      return;
    }
    // Only the run where the solid side may be covered needs the mask.
    std::size_t first = 0, last = 0;
    const float* coverage = solidStage_->coverageRun(x, y, count, first, last);
    std::memset(out, 0, 4 * first);
    std::memset(out + 4 * last, 0, 4 * (count - last));
    if (first == last) return;
    // Where the mask leaves nothing of the solid side (the inside of the
    // shape for an outer glow, the outside for an inner one) the bytes are 0
    // whatever the coverage, which is then not read. Where the mask's alpha
    // bytes are at hand, those places are found from them, and the weights
    // are computed only between.
    alignas(64) float weight[kSpanPixels];
    const std::size_t n = last - first;
    const std::int64_t at = x + static_cast<std::int64_t>(first);
    std::size_t begin = 0, end = n;
    if (const std::uint8_t* alphas = emptyingByte_ ? alphaMask_->maskAlphas(at, y, n) : nullptr) {
      trimEnds(alphas, static_cast<std::uint8_t>(*emptyingByte_), begin, end);
      clearBesideRun(out + 4 * first, begin, end, n);
      storeMaskedColorOfAlphas(solid_->data(), coverage + begin, alphas + begin, factorOfAlpha_.data(), end - begin,
                               out + 4 * (first + begin));
      return;
    }
    mask_->fillLuminance(at, y, n, weight);
    trimEnds(weight, emptyingWeight(), begin, end);
    clearBesideRun(out + 4 * first, begin, end, n);
    storeMaskedColorRgba8(solid_->data(), coverage + begin, weight + begin, solidWeighs_, end - begin,
                          out + 4 * (first + begin));
  }

  void fill(std::int64_t x, std::int64_t y, std::size_t count, float* planes) override {
    background_->fill(x, y, count, planes);
    alignas(64) float weight[kSpanPixels];
    mask_->fillLuminance(x, y, count, weight);
    const Planes out(planes);
    if (!image_) {
      mapSpan(count, [&]<class T>(std::size_t i) {
        const T keep = 1.0f - load<T>(weight + i);
        store(out.red + i, load<T>(out.red + i) * keep);
        store(out.green + i, load<T>(out.green + i) * keep);
        store(out.blue + i, load<T>(out.blue + i) * keep);
        store(out.alpha + i, load<T>(out.alpha + i) * keep);
      });
      return;
    }
    Span imageSpan;
    image_->fill(x, y, count, imageSpan.data());
    const Planes image(imageSpan.data());
    mapSpan(count, [&]<class T>(std::size_t i) {
      const T m = load<T>(weight + i);
      const T keep = 1.0f - m;
      store(out.red + i, load<T>(image.red + i) * m + load<T>(out.red + i) * keep);
      store(out.green + i, load<T>(image.green + i) * m + load<T>(out.green + i) * keep);
      store(out.blue + i, load<T>(image.blue + i) * m + load<T>(out.blue + i) * keep);
      store(out.alpha + i, load<T>(image.alpha + i) * m + load<T>(out.alpha + i) * keep);
    });
  }

private:
  // The mask weight that leaves nothing of the solid side.
  float emptyingWeight() const noexcept { return solidWeighs_ == MaskWeight::Complement ? 1.0f : 0.0f; }

  // Where the mask reads alpha bytes, the one byte value whose weight leaves
  // nothing of the solid side, if exactly one has it.
  void findEmptyingByte() {
    alphaMask_ = dynamic_cast<AlphaBytesMaskShortcut*>(mask_.get());
    if (!alphaMask_) return;
    alignas(64) std::uint8_t bytes[256];
    alignas(64) float weights[256];
    for (int b = 0; b < 256; ++b) bytes[b] = static_cast<std::uint8_t>(b);
    alphaMask_->luminanceOfAlphas(bytes, 256, weights);
    // The factor storeMaskedColorRgba8 takes of each weight.
    for (int b = 0; b < 256; ++b)
      factorOfAlpha_[b] = solidWeighs_ == MaskWeight::Complement ? 1.0f - weights[b] : weights[b];
    for (int b = 0; b < 256; ++b) {
      if (weights[b] != emptyingWeight()) continue;
      if (emptyingByte_) {
        emptyingByte_.reset();
        return;
      }
      emptyingByte_ = b;
    }
  }

  std::unique_ptr<Stage> image_;  // null where the image is transparent over the whole rendering
  std::unique_ptr<Stage> background_;
  std::unique_ptr<Stage> mask_;
  std::optional<Rgba> solid_;                    // the colour of the solid side, where the other is transparent
  SolidCoverageShortcut* solidStage_ = nullptr;  // the solid side, where it offers the shortcut
  MaskWeight solidWeighs_ = MaskWeight::Direct;
  AlphaBytesMaskShortcut* alphaMask_ = nullptr;  // the mask, where it offers the shortcut
  std::optional<int> emptyingByte_;
  std::array<float, 256> factorOfAlpha_{};  // with emptyingByte_: the colour's factor of each alpha byte
};

}  // namespace

Rgba premultiplied(const Rgba& color) noexcept {
  return {color[0] * color[3], color[1] * color[3], color[2] * color[3], color[3]};
}

FalseColorNode::FalseColorNode(std::shared_ptr<const Node> input, Rgba color0, Rgba color1)
    : input_(std::move(input)), color0_(color0), color1_(color1) {}

std::optional<SolidCoverage> FalseColorNode::solidCoverage() const {
  if (color0_ != color1_) return std::nullopt;
  return SolidCoverage{premultiplied(color0_), input_};
}

std::unique_ptr<Stage> FalseColorNode::makeStage(const PixelRect& rect) const {
  auto input = makeStageFor(input_.get(), rect);
  // Equal colours: the luminance picks nothing, so only the input's alpha is read.
  if (color0_ == color1_) return std::make_unique<SolidCoverageStage>(std::move(input), premultiplied(color0_));
  return std::make_unique<FalseColorStage>(std::move(input), color0_, color1_);
}

ColorMatrixNode::ColorMatrixNode(std::shared_ptr<const Node> input, const Matrix& matrix)
    : input_(std::move(input)), matrix_(matrix) {}

PixelRect ColorMatrixNode::extent() const { return matrix_.bias[3] > 0.0f ? PixelRect::infinite() : input_->extent(); }

bool ColorMatrixNode::weighsAlphaAlone() const noexcept {
  return std::none_of(matrix_.rows.begin(), matrix_.rows.end(), weighsColor);
}

std::unique_ptr<Stage> ColorMatrixNode::makeStage(const PixelRect& rect) const {
  auto input = makeStageFor(input_.get(), rect);
  if (weighsAlphaAlone()) return std::make_unique<AlphaMatrixStage>(std::move(input), matrix_);
  return std::make_unique<ColorMatrixStage>(std::move(input), matrix_);
}

BlendWithMaskNode::BlendWithMaskNode(std::shared_ptr<const Node> image, std::shared_ptr<const Node> background,
                                     std::shared_ptr<const Node> mask)
    : image_(std::move(image)), background_(std::move(background)), mask_(std::move(mask)) {}

PixelRect BlendWithMaskNode::extent() const {
  return unite(image_->extent(), background_ ? background_->extent() : PixelRect{});
}

namespace {

// A capture of the mask's alpha for a blend whose one visible side is a blur
// and whose mask weighs the alpha of an RGBA image alone (the glows): the
// blur reads that image's alpha when its stage is made, the mask reads it
// again for every span. Null for any other blend.
std::shared_ptr<AlphaCapture> maskAlphaCapture(const Node* visibleSide, const Node* mask, const PixelRect& rect) {
  if (!dynamic_cast<const BlurNode*>(visibleSide)) return nullptr;
  const auto* matrix = dynamic_cast<const ColorMatrixNode*>(mask);
  if (!matrix || !matrix->weighsAlphaAlone()) return nullptr;
  const auto* source = dynamic_cast<const SourceNode*>(matrix->input().get());
  if (!source ||
      (source->layout() != SourceLayout::PremultipliedRgba && source->layout() != SourceLayout::StraightRgba))
    return nullptr;
  const PixelRect covered = intersect(rect, source->extent());
  if (covered.isEmpty()) return nullptr;
  return std::make_shared<AlphaCapture>(*source, covered);
}

}  // namespace

std::unique_ptr<Stage> BlendWithMaskNode::makeStage(const PixelRect& rect) const {
  // A transparent image adds nothing: skip reading it.
  const bool imageTransparent = isTransparentOver(image_.get(), rect);
  const bool backgroundTransparent = isTransparentOver(background_.get(), rect);
  const Node* visibleSide = imageTransparent ? background_.get() : backgroundTransparent ? image_.get() : nullptr;
  auto capture = maskAlphaCapture(visibleSide, mask_.get(), rect);
  std::unique_ptr<Stage> image, background;
  {
    const AlphaCaptureScope recording(capture, AlphaCaptureScope::Recording);
    if (!imageTransparent) image = image_->makeStage(rect);
    background = makeStageFor(background_.get(), rect);
  }
  if (capture && !capture->complete()) capture.reset();
  const AlphaCaptureScope serving(std::move(capture), AlphaCaptureScope::Serving);
  auto mask = makeStageFor(mask_.get(), rect);
  return std::make_unique<BlendWithMaskStage>(std::move(image), std::move(background), std::move(mask),
                                              backgroundTransparent);
}

}  // namespace tamsel::image
