// The shadow of a paint operation, cast before the operation itself is
// painted. It is rendered from the same operation built in a raster space
// displaced by the shadow's offset (device pixels, y up, whatever the
// transformation). With L the clip's pixels on the bitmap (where a shadow can
// land), r the blur's reach and S the displaced shape's pixels:
//   - the operation's alpha (shape × paint alpha × global alpha, not clipped)
//     matters only over A = S ∩ (L grown by r),
//   - the shadow can be non-zero on the bitmap only over R = L ∩ (S grown by r),
// so a float plane over the box around A ∪ R holds everything the blur needs
// (outside the plane counts as 0) and is never larger than L grown by r.
//
// Resolution: a wide blur (σ ≥ 2 · kSigmaPerAveragedPixel) gets the alpha
// averaged over blocks of ⌊σ / kSigmaPerAveragedPixel⌋ pixels before it is
// blurred, and the result interpolated back; the two add a known variance,
// which the blur leaves out. When even the plane exceeds its budget (twice
// the bitmap: a blur whose reach dwarfs the bitmap) the operation itself is
// built at 1/k resolution, k chosen to fit, and interpolated back the same
// way. Either keeps memory and time bounded by the bitmap whatever the blur
// or offset. The budget is also held to the room that the pixel memory limit
// leaves the calling thread, so a shadow near the limit works on a coarser
// grid; only when not even a plane of a few pixels fits is it refused.
#include "graphics/shadow/CastShadow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/PixelMath.h"
#include "graphics/compositing/PaintPipeline.h"
#include "graphics/paints/Paints.h"
#include "platform_internal/BlockCache.h"
#include "platform_internal/GaussianBlur.h"
#include "platform_internal/ParallelBytes.h"
#include "platform_internal/ShadowKernels.h"
#include "platform_internal/ThreadPool.h"
#include "simd/Dispatch.h"

namespace tamsel::graphics {
namespace {

// Largest shadow plane, in pixels per bitmap pixel, and at least.
constexpr std::int64_t kShadowPlanePerBitmapPixel = 2;
constexpr std::int64_t kShadowPlaneMinimum = std::int64_t{1} << 20;
// A reach beyond this is as good as infinite and keeps box arithmetic small.
constexpr std::int64_t kLongestReach = std::int64_t{1} << 40;

// A wide shadow's alpha is averaged over blocks of k × k pixels, k being
// sigma / kSigmaPerAveragedPixel: the blur then still spans this many of them.
constexpr double kSigmaPerAveragedPixel = 6;

// The least a piece of the work spread on the pool's threads covers.
constexpr std::size_t kPieceBytes = threads::kLeastPieceBytes;

std::int64_t floorDiv(std::int64_t v, std::int64_t by) { return v >= 0 ? v / by : -((-v + by - 1) / by); }
std::int64_t ceilDiv(std::int64_t v, std::int64_t by) { return -floorDiv(-v, by); }

PixelBox grown(const PixelBox& box, std::int64_t by) { return {box.x0 - by, box.y0 - by, box.x1 + by, box.y1 + by}; }

PixelBox hull(const PixelBox& a, const PixelBox& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The columns of plane row y whose values in [x0, x0 + count) are not 0, as
// a box one row high (empty when they all are). The values are sums of
// non-negative products from +0, so a value is 0 exactly when its bytes are.
PixelBox nonZeroColumns(const float* values, std::int64_t x0, std::size_t count, std::int64_t y) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(values);
  const std::size_t leading = zerosFromStart(bytes, count * sizeof(float)) / sizeof(float);
  if (leading == count) return {};
  const std::size_t trailing = zerosFromEnd(bytes, count * sizeof(float)) / sizeof(float);
  return {x0 + static_cast<std::int64_t>(leading), y, x0 + static_cast<std::int64_t>(count - trailing), y + 1};
}

// How far from the plane's non-zero values a full-resolution blur of
// standard deviation sigma can still give a level above 0. Beyond 4 sigma
// the Gaussian's one-sided tail weighs under 2e-4 of the whole for any sigma
// the recursion serves (direct convolution reaches no further than 4 sigma),
// and the recursion's step response is within 1e-4 of the Gaussian's: a
// value there is under 0.1 of a level, which rounds to 0, as does every mix
// of two such values; two pixels more cover the mix of neighbours that a
// fractional offset reads.
std::int64_t levelReach(double sigma) {
  return static_cast<std::int64_t>(std::min(std::ceil(4 * sigma), static_cast<double>(kLongestReach))) + 2;
}

// The shadow's row loops, vectorised for each instruction set.
const DrawKernels& kernels() {
  static const DrawKernels& chosen = simd::choose(sse2::kDrawKernels, avx2::kDrawKernels);
  return chosen;
}

// Coverage read from the blurred alpha plane of a shadow: at the plane's own
// resolution, or interpolated from 1/scale of it; shifted by the fractional
// part of the shadow's offset (shiftX, shiftY in 0..1, pixels), which moves
// the plane by interpolation, as a raster's alpha moves. Where `clip`, the
// clip the shadow is composited under, admits nothing over a block of
// pixels, plane pixels read one for one give 0 without being read: the
// composite multiplies them by the clip's 0 either way.
class ShadowShape final : public Shape {
public:
  ShadowShape(const float* plane, const PixelBox& planeBox, std::int64_t scale, double shiftX, double shiftY,
              const PixelBox& area, const Clip& clip)
      : plane_(plane), planeBox_(planeBox), scale_(scale), shiftX_(shiftX), shiftY_(shiftY), area_(area), clip_(clip) {}

  RealBox bounds() const override {
    return {static_cast<double>(area_.x0), static_cast<double>(area_.y0), static_cast<double>(area_.x1),
            static_cast<double>(area_.y1)};
  }
  std::unique_ptr<Shape> copyForBand() const override {
    return std::make_unique<ShadowShape>(plane_, planeBox_, scale_, shiftX_, shiftY_, area_, clip_);
  }
  void begin(const PixelBox& box) override {
    box_ = box;
    levels_.resize(static_cast<std::size_t>(box.width()));
    clipRow_.resize(levels_.size());
    if (scale_ == 1) {
      line_.resize(static_cast<std::size_t>(box.width()) + 1);
      return;
    }
    // Each column reads two neighbouring plane columns, the same on every
    // row: line_ index `columns_[i]` and the next, the second weighted
    // `weights_[i]`. line_[j] holds plane column j − 1.
    line_.resize(static_cast<std::size_t>(planeBox_.width()) + 2);
    for (Widened& w : widened_) w.row = -3;
    columns_.resize(levels_.size());
    weights_.resize(levels_.size());
    const double k = static_cast<double>(scale_);
    for (std::int64_t x = box.x0; x < box.x1; ++x) {
      const double u = (static_cast<double>(x) + 0.5 - shiftX_) / k - 0.5 - static_cast<double>(planeBox_.x0);
      const double whole = std::clamp(std::floor(u), -1.0, static_cast<double>(planeBox_.width()));
      const std::size_t i = static_cast<std::size_t>(x - box.x0);
      columns_[i] = static_cast<std::size_t>(whole + 1);
      weights_[i] = static_cast<float>(std::clamp(u - whole, 0.0, 1.0));
    }
  }
  CoverageRow row(std::int64_t y) override {
    const std::size_t count = static_cast<std::size_t>(box_.width());
    std::uint8_t* out = levels_.data();
    if (scale_ != 1) {
      // Between two plane rows, each already widened to the box's columns.
      const double v = (static_cast<double>(y) + 0.5 - shiftY_) / static_cast<double>(scale_) - 0.5 -
                       static_cast<double>(planeBox_.y0);
      const double whole = std::clamp(std::floor(v), -2.0, static_cast<double>(planeBox_.height()));
      const float fv = static_cast<float>(std::clamp(v - whole, 0.0, 1.0));
      const std::int64_t row = static_cast<std::int64_t>(whole);
      const float* upper = widened(row, nullptr);
      const float* lower = widened(row + 1, upper);
      kernels().mixToLevels(upper, lower, fv, count, out);
      return {CoverageRow::Partial, box_.x0, box_.x1, levels_.data()};
    }
    if (shiftX_ == 0 && shiftY_ == 0) {
      // The plane's own pixels: a conversion of the part of the row it holds.
      std::fill(levels_.begin(), levels_.end(), std::uint8_t{0});
      const std::int64_t row = y - planeBox_.y0;
      if (row < 0 || row >= planeBox_.height()) return CoverageRow::none();
      const std::int64_t from = std::max(box_.x0, planeBox_.x0), to = std::min(box_.x1, planeBox_.x1);
      if (to <= from) return CoverageRow::none();
      levelsUnderClip(y, from, plane_ + row * planeBox_.width() + (from - planeBox_.x0),
                      static_cast<std::size_t>(to - from), out + (from - box_.x0));
      return {CoverageRow::Partial, from, to, out + (from - box_.x0)};
    }
    const float sx = static_cast<float>(shiftX_), sy = static_cast<float>(shiftY_);
    if ((sx == 0 || sx == 1) && (sy == 0 || sy == 1)) {
      // A shift that float rounds to a whole pixel (an angle whose cosine is
      // a rounding error off zero) weighs one neighbour 1 and the other 0:
      // the mix below gives that neighbour's value exactly, so it is read
      // from the plane directly.
      std::fill(levels_.begin(), levels_.end(), std::uint8_t{0});
      const auto wholeX = static_cast<std::int64_t>(sx), wholeY = static_cast<std::int64_t>(sy);
      const std::int64_t row = y - wholeY - planeBox_.y0;
      const std::int64_t from = std::max(box_.x0, planeBox_.x0 + wholeX);
      const std::int64_t to = std::min(box_.x1, planeBox_.x1 + wholeX);
      if (row >= 0 && row < planeBox_.height() && from < to) {
        levelsUnderClip(y, from, plane_ + row * planeBox_.width() + (from - wholeX - planeBox_.x0),
                        static_cast<std::size_t>(to - from), out + (from - box_.x0));
      }
      return {CoverageRow::Partial, box_.x0, box_.x1, levels_.data()};
    }
    // line_[i] holds plane column box.x0 − 1 + i, mixed over the two plane
    // rows this row reads; then each pixel mixes two neighbours of it.
    std::fill(line_.begin(), line_.end(), 0.0f);
    addPlaneRow(y - planeBox_.y0, 1 - sy);
    if (sy != 0) addPlaneRow(y - planeBox_.y0 - 1, sy);
    float* line = line_.data();
    for (std::size_t i = 0; i < count; ++i) line[i] = (1 - sx) * line[i + 1] + sx * line[i];
    kernels().toLevels(line, count, out);
    return {CoverageRow::Partial, box_.x0, box_.x1, levels_.data()};
  }

private:
  // Levels of pixels [x, x + count) of row y, read from `values`, into
  // `out`; 0 over blocks where the clip admits nothing.
  void levelsUnderClip(std::int64_t y, std::int64_t x, const float* values, std::size_t count, std::uint8_t* out) {
    const CoverageRow clipped = clip_.row(y, x, x + static_cast<std::int64_t>(count), clipRow_.data());
    if (clipped.kind == CoverageRow::Empty) return void(std::fill_n(out, count, std::uint8_t{0}));
    const std::size_t begin = static_cast<std::size_t>(clipped.begin - x);
    const std::size_t end = static_cast<std::size_t>(clipped.end - x);
    std::fill_n(out, begin, std::uint8_t{0});
    std::fill(out + end, out + count, std::uint8_t{0});
    if (clipped.kind == CoverageRow::Full) return kernels().toLevels(values + begin, end - begin, out + begin);
    constexpr std::size_t kBlock = 32;
    const std::uint8_t* admitted = clipped.values;
    std::size_t i = begin;
    while (i < end) {
      std::size_t to = i;
      while (to + kBlock <= end && !zero32(admitted + (to - begin))) to += kBlock;
      if (to + kBlock > end) to = end;
      kernels().toLevels(values + i, to - i, out + i);
      i = to;
      for (; i + kBlock <= end && zero32(admitted + (i - begin)); i += kBlock) {
        std::fill_n(out + i, kBlock, std::uint8_t{0});
      }
    }
  }
  void addPlaneRow(std::int64_t row, float weight) {
    if (row < 0 || row >= planeBox_.height()) return;
    // Plane columns [from, to) that the line holds.
    const std::int64_t first = box_.x0 - 1 - planeBox_.x0;
    const std::int64_t from = std::max<std::int64_t>(first, 0);
    const std::int64_t to = std::min<std::int64_t>(first + static_cast<std::int64_t>(line_.size()), planeBox_.width());
    const float* in = plane_ + row * planeBox_.width();
    float* line = line_.data() - first;
    for (std::int64_t c = from; c < to; ++c) line[c] += weight * in[c];
  }
  // Plane row `row` interpolated across the box's columns; the last two
  // rows made are kept, as consecutive bitmap rows share them. A new one
  // never replaces `keep`.
  const float* widened(std::int64_t row, const float* keep) {
    for (Widened& w : widened_) {
      if (w.row == row) return w.values.data();
    }
    // The older of the two, unless that is the one to keep.
    Widened* slot = widened_[0].row < widened_[1].row ? &widened_[0] : &widened_[1];
    if (keep && slot->values.data() == keep) slot = slot == &widened_[0] ? &widened_[1] : &widened_[0];
    Widened& w = *slot;
    w.row = row;
    w.values.assign(levels_.size(), 0.0f);
    if (row < 0 || row >= planeBox_.height()) return w.values.data();
    std::fill(line_.begin(), line_.end(), 0.0f);
    std::copy_n(plane_ + row * planeBox_.width(), planeBox_.width(), line_.begin() + 1);
    const float* line = line_.data();
    for (std::size_t i = 0; i < w.values.size(); ++i) {
      w.values[i] = line[columns_[i]] * (1 - weights_[i]) + line[columns_[i] + 1] * weights_[i];
    }
    return w.values.data();
  }

  const float* plane_;
  PixelBox planeBox_;
  std::int64_t scale_;
  double shiftX_, shiftY_;
  PixelBox area_;
  const Clip& clip_;
  PixelBox box_;
  std::vector<std::uint8_t> levels_;
  std::vector<std::uint8_t> clipRow_;
  std::vector<float> line_;
  std::vector<std::size_t> columns_;
  std::vector<float> weights_;
  struct Widened {
    std::int64_t row = -3;  // none yet: no plane row is this far up
    std::vector<float> values;
  };
  Widened widened_[2];
};

// The boxes of one shadow pass at 1/scale resolution (see the top).
struct ShadowPass {
  Operation operation;
  PixelBox alphaBox;  // A
  PixelBox planeBox;  // around A ∪ R
};

// `interpolated`: the plane is read between its pixels, so it needs one more
// of them around what it must hold.
ShadowPass planShadow(const OperationBuilder& build, const CGAffineTransform& displaced, const PixelBox& landing,
                      double sigma, std::int64_t scale, bool interpolated) {
  ShadowPass pass;
  const double k = static_cast<double>(scale);
  pass.operation = build(CGAffineTransformConcat(displaced, CGAffineTransformMakeScale(1 / k, 1 / k)));
  const PixelBox target = grown({floorDiv(landing.x0, scale), floorDiv(landing.y0, scale), ceilDiv(landing.x1, scale),
                                 ceilDiv(landing.y1, scale)},
                                interpolated || scale > 1 ? 1 : 0);
  const std::int64_t reach = static_cast<std::int64_t>(
      std::min<std::size_t>(blur::blurReach(sigma / k), static_cast<std::size_t>(kLongestReach / scale + 1)));
  const PixelBox shape = pixelsTouched(pass.operation.shape->bounds());
  pass.alphaBox = shape.intersect(grown(target, reach));
  const PixelBox reached = target.intersect(grown(shape, reach));
  if (pass.alphaBox.empty() || reached.empty()) return pass;
  pass.planeBox = hull(pass.alphaBox, reached);
  return pass;
}

}  // namespace

void castShadow(CGContext& context, const OperationBuilder& build) {
  const GraphicsState& state = context.state;
  const Shadow& shadow = state.shadow;
  const std::uint8_t alpha = globalAlpha(state);
  if (!shadow.casts() || alpha == 0) return;
  const PixelBox landing = state.clip.pixels().intersect(context.bounds());
  if (landing.empty()) return;
  const double sigma = std::max(0.0, shadow.blur / 2);
  // The whole pixels of the offset move the operation; the fraction left
  // over moves its blurred alpha.
  const double shiftX = shadow.offset.width, shiftY = -shadow.offset.height;
  const double wholeX = std::floor(shiftX), wholeY = std::floor(shiftY);
  const double fractionX = shiftX - wholeX, fractionY = shiftY - wholeY;
  const bool fractional = fractionX != 0 || fractionY != 0;
  const CGAffineTransform displaced =
      CGAffineTransformConcat(context.deviceToRaster(), CGAffineTransformMakeTranslation(wholeX, wholeY));

  // The room is shared with the blur's working buffers, which take up to
  // twice the plane.
  const double room = static_cast<double>(pixelMemoryRoom() / (3 * sizeof(float)));
  const double budget =
      std::min(room, static_cast<double>(std::max(
                         kShadowPlaneMinimum,
                         kShadowPlanePerBitmapPixel * static_cast<std::int64_t>(context.width * context.height))));
  // Plane sizes in double: sides may reach 2^41 before the scale is chosen.
  const auto planeArea = [](const ShadowPass& pass) {
    return static_cast<double>(pass.planeBox.width()) * static_cast<double>(pass.planeBox.height());
  };
  std::int64_t scale = 1;
  ShadowPass pass = planShadow(build, displaced, landing, sigma, scale, fractional);
  while (!pass.planeBox.empty() && planeArea(pass) > budget && scale < kLongestReach) {
    const double over = planeArea(pass) / budget;
    scale = std::max(scale * 2, static_cast<std::int64_t>(std::ceil(static_cast<double>(scale) * std::sqrt(over))));
    pass = planShadow(build, displaced, landing, sigma, scale, fractional);
  }
  if (pass.planeBox.empty()) return;
  if (planeArea(pass) > budget) {
    // Not even the coarsest plane fits: with the limit the cause, refused;
    // otherwise (no grid coarse enough) nothing to cast.
    if (budget == room)
      refusePlane(static_cast<std::size_t>(pass.planeBox.width()), static_cast<std::size_t>(pass.planeBox.height()),
                  static_cast<std::size_t>(pass.planeBox.width()) * sizeof(float));
    return;
  }

  // A wide blur needs no full resolution: the alpha is averaged over blocks
  // of `average` × `average` pixels, blurred with what remains of sigma and
  // interpolated back. Averaging and interpolation add average²/4 to the
  // variance (a box and a tent), which the coarse blur leaves out.
  // Blocks larger than the plane gain nothing.
  const double largestBlock =
      static_cast<double>(std::max<std::int64_t>(1, std::max(pass.planeBox.width(), pass.planeBox.height())));
  const std::int64_t average =
      scale == 1 ? static_cast<std::int64_t>(std::clamp(std::floor(sigma / kSigmaPerAveragedPixel), 1.0, largestBlock))
                 : 1;
  PixelBox plane = pass.planeBox;
  if (average > 1) {
    plane = grown({floorDiv(plane.x0, average), floorDiv(plane.y0, average), ceilDiv(plane.x1, average),
                   ceilDiv(plane.y1, average)},
                  1);
  }
  const std::size_t planeWidth = static_cast<std::size_t>(plane.width());
  // The alpha is added into it, so it starts zeroed: an averaged plane whole,
  // a full-resolution one row by row as it is filled, while the row is in
  // cache. A large plane is recycled memory rather than fresh pages.
  const std::size_t planeFloats = planeWidth * static_cast<std::size_t>(plane.height());
  const ByteBlock planeMemory = average > 1 ? allocateZeroedBytes(planeFloats * sizeof(float))
                                            : allocateUninitialised(planeFloats * sizeof(float));
  if (!planeMemory) refusePlane(planeWidth, static_cast<std::size_t>(plane.height()), planeWidth * sizeof(float));
  // Heap memory suits any scalar type, so the plane's bytes hold floats.
  float* const planeValues = reinterpret_cast<float*>(planeMemory.get());

  // The operation's alpha over A, into the plane.
  const PixelBox& area = pass.alphaBox;
  const float unit = static_cast<float>(alpha) / (255.0f * 255.0f * 255.0f);
  const float share = 1.0f / (static_cast<float>(average) * static_cast<float>(average));
  const auto clearPlaneRows = [&](std::int64_t from, std::int64_t to) {
    if (average > 1 || to <= from) return;
    std::fill_n(planeValues + static_cast<std::size_t>(from - plane.y0) * planeWidth,
                static_cast<std::size_t>(to - from) * planeWidth, 0.0f);
  };
  // Rows [y0, y1) of A, whole block rows when averaged.
  // At full resolution the rows also give the box of the plane's non-zero
  // values, `reached`.
  const auto accumulateRows = [&](Shape& shape, Paint& paint, std::int64_t y0, std::int64_t y1, PixelBox& reached) {
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(area.width()) * 4);
    // Averaged: the rows of the block row being gathered, summed, over the
    // columns [pendingFrom, pendingTo) that they touched.
    std::vector<float> rowSums(average > 1 ? static_cast<std::size_t>(area.width()) : 0, 0.0f);
    std::int64_t pendingBlock = 0, pendingFrom = area.x1, pendingTo = area.x0;
    const auto flushBlockRow = [&] {
      if (pendingFrom >= pendingTo) return;
      float* out = planeValues + static_cast<std::size_t>(pendingBlock - plane.y0) * planeWidth - plane.x0;
      float* sums = rowSums.data() - area.x0;
      std::int64_t block = floorDiv(pendingFrom, average);
      for (std::int64_t x = pendingFrom; x < pendingTo; ++block) {
        const std::int64_t blockEnd = std::min(pendingTo, (block + 1) * average);
        float sum = 0;
        for (; x < blockEnd; ++x) sum += sums[x];
        out[block] += sum;
      }
      std::fill(sums + pendingFrom, sums + pendingTo, 0.0f);
      pendingFrom = area.x1;
      pendingTo = area.x0;
    };
    for (std::int64_t y = y0; y < y1; ++y) {
      clearPlaneRows(y, y + 1);
      const CoverageRow coverage = shape.row(y);
      if (coverage.kind == CoverageRow::Empty) continue;
      const std::size_t count = static_cast<std::size_t>(coverage.end - coverage.begin);
      // The paint's alpha alone where it has it without its colours.
      const std::uint8_t* alphas = paint.alphaRow(y, coverage.begin, count, scratch.data());
      const std::uint8_t* colors = alphas ? nullptr : paint.row(y, coverage.begin, count, scratch.data());
      const std::uint8_t* levels = coverage.kind == CoverageRow::Partial ? coverage.values : nullptr;
      const auto accumulate = [&](float scale, float* out) {
        if (alphas)
          kernels().accumulateAlphas(alphas, levels, count, scale, out);
        else
          kernels().accumulateAlpha(colors, levels, count, scale, out);
      };
      if (average == 1) {
        float* const row =
            planeValues + static_cast<std::size_t>(y - plane.y0) * planeWidth + (coverage.begin - plane.x0);
        accumulate(unit, row);
        reached = hull(reached, nonZeroColumns(row, coverage.begin, count, y));
        continue;
      }
      // Rows of one block add up first; each block's columns are summed once
      // the block's last row is in.
      const std::int64_t block = floorDiv(y, average);
      if (pendingFrom < pendingTo && block != pendingBlock) flushBlockRow();
      pendingBlock = block;
      accumulate(unit * share, rowSums.data() + (coverage.begin - area.x0));
      pendingFrom = std::min(pendingFrom, coverage.begin);
      pendingTo = std::max(pendingTo, coverage.end);
    }
    flushBlockRow();
  };
  clearPlaneRows(plane.y0, area.y0);
  clearPlaneRows(area.y1, plane.y1);
  Shape& shape = *pass.operation.shape;
  Paint& paint = *pass.operation.paint;
  // Pieces of whole block rows, at least kPieceBytes of the plane's floats,
  // on the pool's threads where the shape and paint can be had for a band;
  // their bounds follow from the boxes alone, not the number of threads.
  const std::int64_t blockRows = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(kPieceBytes / (static_cast<std::size_t>(area.width()) * sizeof(float))) / average);
  const std::int64_t firstBlock = floorDiv(area.y0, average), lastBlock = ceilDiv(area.y1, average);
  const auto pieces = static_cast<std::size_t>((lastBlock - firstBlock + blockRows - 1) / blockRows);
  PixelBox nonZero;
  if (pieces > 1 && threads::threadsForCall() > 1 && shape.copyForBand() && paint.copyForBand()) {
    std::vector<PixelBox> pieceNonZero(pieces);
    threads::parallelFor(pieces, [&](std::size_t piece) {
      const std::int64_t top = (firstBlock + static_cast<std::int64_t>(piece) * blockRows) * average;
      const std::int64_t y0 = std::max(area.y0, top), y1 = std::min(area.y1, top + blockRows * average);
      const auto bandShape = shape.copyForBand();
      const auto bandPaint = paint.copyForBand();
      bandShape->begin({area.x0, y0, area.x1, y1});
      accumulateRows(*bandShape, *bandPaint, y0, y1, pieceNonZero[piece]);
    });
    for (const PixelBox& box : pieceNonZero) nonZero = hull(nonZero, box);
  } else {
    shape.begin(area);
    accumulateRows(shape, paint, area.y0, area.y1, nonZero);
  }
  const double planeScale = static_cast<double>(scale * average);
  // σ² − planeScale²/4, over planeScale, written so that no square of a
  // huge sigma overflows.
  const double ratio = planeScale / (2 * sigma);
  const double blurSigma = average > 1 ? sigma / planeScale * std::sqrt(1 - ratio * ratio) : sigma / planeScale;
  // Narrower than this, a sampled Gaussian weighs its neighbours below
  // e^−50: every pixel stays as it is.
  constexpr double kNarrowestBlur = 0.1;
  const std::int64_t k = scale * average;
  // At full resolution only the plane's non-zero values grown by the reach
  // of a visible level are blurred and composited. The blur filters every
  // row and column on its own from zero states, and the plane around that
  // box is 0, so the box gets the bytes that blurring the whole plane gives
  // it; outside it every level would be 0, which composites nothing.
  PixelBox blurred = plane;
  if (k == 1) {
    if (nonZero.empty()) return;
    blurred = grown(nonZero, levelReach(blurSigma >= kNarrowestBlur ? blurSigma : 0)).intersect(plane);
  }
  if (blurSigma >= kNarrowestBlur) {
    blur::gaussianBlur(planeValues + static_cast<std::size_t>(blurred.y0 - plane.y0) * planeWidth +
                           static_cast<std::size_t>(blurred.x0 - plane.x0),
                       static_cast<std::size_t>(blurred.width()), static_cast<std::size_t>(blurred.height()), 1,
                       planeWidth, blurSigma);
  }

  const PixelBox fullPlane{blurred.x0 * k, blurred.y0 * k, blurred.x1 * k, blurred.y1 * k};
  ShadowShape shadowShape(planeValues, plane, k, fractionX, fractionY, landing.intersect(grown(fullPlane, 1)),
                          state.clip);
  SolidPaint tint(shadow.color);
  compositeShape(context, shadowShape, tint, 255, state.clip);
}

}  // namespace tamsel::graphics
