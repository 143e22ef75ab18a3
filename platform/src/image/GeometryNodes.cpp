// Crops, whole-pixel translations and bilinear affine resampling.
//
// Image space has y upwards and pixel (x, y) covers [x, x + 1) × [y, y + 1),
// its centre at (x + 0.5, y + 0.5). The affine node samples its input at the
// inverse image of each output centre; the four input pixels around that
// point (centres at whole + 0.5) are mixed by the point's fractional offsets,
// on premultiplied colour, so that a colour never bleeds out of transparent
// pixels. Input pixels outside the input's extent count as transparent.
#include "image/GeometryNodes.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform_internal/BlockCache.h"
#include "platform_internal/ThreadPool.h"

namespace tamsel::image {

namespace {

constexpr double kBound = static_cast<double>(kUnbounded);

// `rect` with every edge held within ±kUnbounded, so that its outward pixels exist.
CGRect clampedToBound(CGRect rect) {
  const double x0 = std::clamp(CGRectGetMinX(rect), -kBound, kBound);
  const double y0 = std::clamp(CGRectGetMinY(rect), -kBound, kBound);
  const double x1 = std::clamp(CGRectGetMaxX(rect), -kBound, kBound);
  const double y1 = std::clamp(CGRectGetMaxY(rect), -kBound, kBound);
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

PixelRect pixelsOf(CGRect rect) {
  if (CGRectIsNull(rect) || CGRectIsEmpty(rect)) return {};
  if (CGRectIsInfinite(rect)) return PixelRect::infinite();
  return outwardPixels(clampedToBound(rect)).value_or(PixelRect{});
}

void clearPlanes(float* planes, std::size_t first, std::size_t last) {
  for (int c = 0; c < 4; ++c) std::fill(channelOf(planes, c) + first, channelOf(planes, c) + last, 0.0f);
}

// The span indices [first, last) of pixels x .. x + count − 1 that lie in
// columns [x0, x1); first = last when none does.
void spanOverlap(std::int64_t x, std::size_t count, std::int64_t x0, std::int64_t x1, std::size_t& first,
                 std::size_t& last) {
  const std::int64_t begin = std::max(x, x0);
  const std::int64_t end = std::min(x + static_cast<std::int64_t>(count), x1);
  first = last = 0;
  if (begin >= end) return;
  first = static_cast<std::size_t>(begin - x);
  last = static_cast<std::size_t>(end - x);
}

// The part of pixel [p, p + 1) inside [low, high), 0 .. 1.
float coveredFraction(std::int64_t p, double low, double high) {
  const double pixel = static_cast<double>(p);
  return static_cast<float>(std::clamp(std::min(pixel + 1, high) - std::max(pixel, low), 0.0, 1.0));
}

class CropStage final : public Stage {
public:
  CropStage(std::unique_ptr<Stage> input, CGRect extent, PixelRect pixels)
      : input_(std::move(input)), extent_(extent), pixels_(pixels) {}

  void fill(std::int64_t x, std::int64_t y, std::size_t count, float* planes) override {
    std::size_t first = 0, last = 0;
    if (y >= pixels_.y0 && y < pixels_.y1) spanOverlap(x, count, pixels_.x0, pixels_.x1, first, last);
    clearPlanes(planes, 0, first);
    clearPlanes(planes, last, count);
    if (first == last) return;
    // A span offset by `first` keeps the planes' stride.
    input_->fill(x + static_cast<std::int64_t>(first), y, last - first, planes + first);
    const float rowPart = coveredFraction(y, CGRectGetMinY(extent_), CGRectGetMaxY(extent_));
    // Only the first and last columns of the extent can be covered in part.
    for (std::size_t i : {first, last - 1}) {
      const float part =
          rowPart * coveredFraction(x + static_cast<std::int64_t>(i), CGRectGetMinX(extent_), CGRectGetMaxX(extent_));
      if (part < 1.0f) scalePixel(planes, i, part);
      if (first == last - 1) break;
    }
    if (rowPart < 1.0f) {
      for (std::size_t i = first + 1; i + 1 < last; ++i) scalePixel(planes, i, rowPart);
    }
  }

private:
  static void scalePixel(float* planes, std::size_t i, float factor) {
    for (int c = 0; c < 4; ++c) channelOf(planes, c)[i] *= factor;
  }

  std::unique_ptr<Stage> input_;
  CGRect extent_;
  PixelRect pixels_;
};

class TranslateStage final : public Stage {
public:
  TranslateStage(std::unique_ptr<Stage> input, std::int64_t dx, std::int64_t dy)
      : input_(std::move(input)), dx_(dx), dy_(dy) {}

  void fill(std::int64_t x, std::int64_t y, std::size_t count, float* planes) override {
    input_->fill(x - dx_, y - dy_, count, planes);
  }
  void fillAlpha(std::int64_t x, std::int64_t y, std::size_t count, float* alpha) override {
    input_->fillAlpha(x - dx_, y - dy_, count, alpha);
  }
  void fillLuminance(std::int64_t x, std::int64_t y, std::size_t count, float* luma) override {
    input_->fillLuminance(x - dx_, y - dy_, count, luma);
  }

private:
  std::unique_ptr<Stage> input_;
  std::int64_t dx_;
  std::int64_t dy_;
};

// The least a piece of the work spread on the pool's threads covers.
constexpr std::size_t kPieceBytes = threads::kLeastPieceBytes;

std::int64_t shifted(std::int64_t edge, std::int64_t by) { return std::clamp(edge + by, -kUnbounded, kUnbounded); }

// Holds the input over `source` as interleaved premultiplied RGBA floats and
// samples it at the inverse image of each output pixel's centre.
class AffineStage final : public Stage {
public:
  AffineStage(const Node& input, const PixelRect& source, const CGAffineTransform& inverse, const PixelRect& pixels)
      : source_(source), inverse_(inverse), pixels_(pixels) {
    if (source_.isEmpty()) return;
    const auto width = static_cast<std::uint64_t>(source_.width());
    const auto height = static_cast<std::uint64_t>(source_.height());
    // Refused, as the drawing service refuses a bitmap, beyond its byte
    // limit or the pixel memory limit.
    const std::uint64_t limit = kTamselMaxBitmapBytes / (4 * sizeof(float));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4 * sizeof(float);
    if (width > limit || height > limit / width) tamsel::graphics::refusePlane(width, height, rowBytes);
    values_ = tamsel::graphics::allocateUninitialised(rowBytes * height);
    if (!values_) tamsel::graphics::refusePlane(width, height, rowBytes);
    auto stage = makeStageFor(&input, source_);
    // Pieces of whole rows, of at least kPieceBytes, on the pool's threads.
    const auto pieceRows = static_cast<std::int64_t>(std::max<std::size_t>(1, kPieceBytes / rowBytes));
    const std::int64_t rows = source_.height();
    tamsel::threads::parallelFor(static_cast<std::size_t>((rows + pieceRows - 1) / pieceRows), [&](std::size_t piece) {
      Span span;
      const std::int64_t top = source_.y0 + static_cast<std::int64_t>(piece) * pieceRows;
      for (std::int64_t y = top; y < std::min(top + pieceRows, source_.y1); ++y) {
        for (std::int64_t x = source_.x0; x < source_.x1; x += kSpanPixels) {
          const auto count = static_cast<std::size_t>(std::min<std::int64_t>(kSpanPixels, source_.x1 - x));
          stage->fill(x, y, count, span.data());
          float* out = at(x, y);
          for (std::size_t i = 0; i < count; ++i) {
            for (int c = 0; c < 4; ++c) out[4 * i + c] = span.channel(c)[i];
          }
        }
      }
    });
  }

  void fill(std::int64_t x, std::int64_t y, std::size_t count, float* planes) override {
    std::size_t first = 0, last = 0;
    if (values_ && y >= pixels_.y0 && y < pixels_.y1) spanOverlap(x, count, pixels_.x0, pixels_.x1, first, last);
    clearPlanes(planes, 0, first);
    clearPlanes(planes, last, count);
    const double centreY = static_cast<double>(y) + 0.5;
    for (std::size_t i = first; i < last; ++i) {
      const double centreX = static_cast<double>(x + static_cast<std::int64_t>(i)) + 0.5;
      // The sample point on the grid of input pixel centres.
      const double u = inverse_.a * centreX + inverse_.c * centreY + inverse_.tx - 0.5;
      const double v = inverse_.b * centreX + inverse_.d * centreY + inverse_.ty - 0.5;
      const double column = std::floor(u), row = std::floor(v);
      const auto fu = static_cast<float>(u - column), fv = static_cast<float>(v - row);
      const auto x0 = static_cast<std::int64_t>(column), y0 = static_cast<std::int64_t>(row);
      const float weights[4] = {(1 - fu) * (1 - fv), fu * (1 - fv), (1 - fu) * fv, fu * fv};
      const std::int64_t xs[4] = {x0, x0 + 1, x0, x0 + 1};
      const std::int64_t ys[4] = {y0, y0, y0 + 1, y0 + 1};
      float sum[4] = {0, 0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        if (weights[k] == 0.0f || !inside(xs[k], ys[k])) continue;
        const float* p = at(xs[k], ys[k]);
        for (int c = 0; c < 4; ++c) sum[c] += weights[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) channelOf(planes, c)[i] = sum[c];
    }
  }

private:
  bool inside(std::int64_t x, std::int64_t y) const {
    return x >= source_.x0 && x < source_.x1 && y >= source_.y0 && y < source_.y1;
  }
  float* at(std::int64_t x, std::int64_t y) {
    // Heap memory suits any scalar type, so the plane's bytes hold floats.
    return reinterpret_cast<float*>(values_.get()) +
           4 * (static_cast<std::size_t>(y - source_.y0) * static_cast<std::size_t>(source_.width()) +
                static_cast<std::size_t>(x - source_.x0));
  }

  PixelRect source_;
  CGAffineTransform inverse_;
  PixelRect pixels_;
  tamsel::graphics::ByteBlock values_;  // source_, row by row, four floats a pixel
};

bool isFinite(const CGAffineTransform& t) {
  for (double value : {t.a, t.b, t.c, t.d, t.tx, t.ty}) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

}  // namespace

CropNode::CropNode(std::shared_ptr<const Node> input, CGRect rect)
    : input_(std::move(input)),
      extent_(CGRectIntersection(input_->preciseExtent(), rect)),
      pixels_(pixelsOf(extent_)) {}

std::unique_ptr<Stage> CropNode::makeStage(const PixelRect& rect) const {
  return std::make_unique<CropStage>(makeStageFor(input_.get(), intersect(rect, pixels_)), extent_, pixels_);
}

TranslateNode::TranslateNode(std::shared_ptr<const Node> input, std::int64_t dx, std::int64_t dy)
    : input_(std::move(input)), dx_(dx), dy_(dy) {}

PixelRect TranslateNode::extent() const {
  const PixelRect in = input_->extent();
  if (in.isEmpty() || in.isInfinite()) return in;
  return {shifted(in.x0, dx_), shifted(in.y0, dy_), shifted(in.x1, dx_), shifted(in.y1, dy_)};
}

CGRect TranslateNode::preciseExtent() const {
  const CGRect in = input_->preciseExtent();
  if (CGRectIsInfinite(in)) return in;
  return CGRectOffset(in, static_cast<CGFloat>(dx_), static_cast<CGFloat>(dy_));
}

std::unique_ptr<Stage> TranslateNode::makeStage(const PixelRect& rect) const {
  const PixelRect source{shifted(rect.x0, -dx_), shifted(rect.y0, -dy_), shifted(rect.x1, -dx_),
                         shifted(rect.y1, -dy_)};
  return std::make_unique<TranslateStage>(makeStageFor(input_.get(), source), dx_, dy_);
}

AffineNode::AffineNode(std::shared_ptr<const Node> input, CGAffineTransform transform)
    : input_(std::move(input)), inverse_(CGAffineTransformInvert(transform)) {
  const CGRect in = input_->preciseExtent();
  if (CGRectIsNull(in) || CGRectIsInfinite(in))
    extent_ = in;
  else
    extent_ = CGRectApplyAffineTransform(in, transform);
  pixels_ = pixelsOf(extent_);
}

std::unique_ptr<Stage> AffineNode::makeStage(const PixelRect& rect) const {
  // The input pixels whose centres lie within one pixel of the rectangle's
  // inverse image: every pixel that a sample in `rect` can touch.
  const CGRect back = CGRectApplyAffineTransform(toCGRect(rect), inverse_);
  const PixelRect reach = grow(pixelsOf(back), 1);
  const PixelRect source = intersect(reach, input_->extent());
  return std::make_unique<AffineStage>(*input_, source, inverse_, intersect(rect, pixels_));
}

std::shared_ptr<const Node> transformedNode(std::shared_ptr<const Node> input, CGAffineTransform t) {
  const double determinant = t.a * t.d - t.b * t.c;
  if (!isFinite(t) || determinant == 0 || !std::isfinite(1 / determinant))
    return std::make_shared<CropNode>(std::move(input), CGRectNull);
  const bool wholeShift = t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && std::trunc(t.tx) == t.tx &&
                          std::trunc(t.ty) == t.ty && std::abs(t.tx) <= kBound && std::abs(t.ty) <= kBound;
  if (wholeShift)
    return std::make_shared<TranslateNode>(std::move(input), static_cast<std::int64_t>(t.tx),
                                           static_cast<std::int64_t>(t.ty));
  return std::make_shared<AffineNode>(std::move(input), t);
}

}  // namespace tamsel::image
