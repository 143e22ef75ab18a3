// The paint pipeline: the shadow first (shadow/CastShadow.cpp), then the operation.
//
// A pass over the bitmap works row by row: the shape's coverage, the clip's
// coverage and the global alpha combine into one factor per pixel (uniform
// where both coverages are full), the paint gives the row's colour only
// where the factor can be non-zero, and a span kernel composites it.
#include "graphics/compositing/PaintPipeline.h"

#include <cstring>
#include <optional>
#include <vector>

#include "graphics/PixelMath.h"
#include "graphics/compositing/Compositor.h"
#include "graphics/compositing/StreamedCopy.h"
#include "graphics/shadow/CastShadow.h"
#include "platform_internal/ThreadPool.h"

namespace tamsel::graphics {
namespace {

// Row buffers of one pass, sized to the widest span it can meet.
struct RowBuffers {
  explicit RowBuffers(std::size_t width) : clip(width), factors(width), scratch(width * 4) {}
  std::vector<std::uint8_t> clip, factors, scratch;
};

// The span where shape and clip overlap on row y, and its factors; false
// when the row paints nothing.
bool spanFactors(const CoverageRow& coverage, const Clip& clip, std::int64_t y, std::uint8_t alpha, RowBuffers& buffers,
                 std::int64_t& begin, std::int64_t& end, SpanSource& source) {
  if (coverage.kind == CoverageRow::Empty) return false;
  const CoverageRow clipRow = clip.row(y, coverage.begin, coverage.end, buffers.clip.data());
  if (clipRow.kind == CoverageRow::Empty) return false;
  begin = std::max(coverage.begin, clipRow.begin);
  end = std::min(coverage.end, clipRow.end);
  if (end <= begin) return false;
  const std::size_t count = static_cast<std::size_t>(end - begin);
  const std::uint8_t* shape =
      coverage.kind == CoverageRow::Partial ? coverage.values + (begin - coverage.begin) : nullptr;
  const std::uint8_t* clipped =
      clipRow.kind == CoverageRow::Partial ? clipRow.values + (begin - clipRow.begin) : nullptr;
  source.factors = nullptr;
  source.uniform = alpha;
  if (shape && clipped) {
    std::uint8_t* f = buffers.factors.data();
    if (alpha == 255) {
      for (std::size_t i = 0; i < count; ++i) f[i] = static_cast<std::uint8_t>(mul255(shape[i], clipped[i]));
    } else {
      for (std::size_t i = 0; i < count; ++i) f[i] = static_cast<std::uint8_t>(mul255x3(shape[i], clipped[i], alpha));
    }
    source.factors = f;
  } else if (shape || clipped) {
    const std::uint8_t* one = shape ? shape : clipped;
    if (alpha == 255) {
      source.factors = one;
    } else {
      std::uint8_t* f = buffers.factors.data();
      for (std::size_t i = 0; i < count; ++i) f[i] = static_cast<std::uint8_t>(mul255(one[i], alpha));
      source.factors = f;
    }
  }
  return true;
}

// A span's factors 0 over this many pixels in a row or more split it: a
// per-pixel paint builds nothing for them.
constexpr std::size_t kSkippedRun = 64;  // two scans of 32

// Where the piece of a span that starts at `from` ends: at the next run of
// kSkippedRun factors 0 (found 32 at a time), or at `count`.
std::size_t pieceEnd(const std::uint8_t* factors, std::size_t from, std::size_t count) {
  std::size_t i = from;
  while (i + kSkippedRun <= count) {
    if (zero32(factors + i) && zero32(factors + i + 32)) return i;
    i += 32;
  }
  return count;
}

// Composites a span piece by piece between its long runs of factor 0, which
// leave the destination as it is; pixelsFor(from, to) gives the source
// pixels of the piece [from, to), or null for a solid colour.
template <class PixelsFor>
void compositePieces(PixelFormat format, std::uint8_t* row, std::size_t count, SpanSource source,
                     std::size_t pixelBytes, PixelsFor&& pixelsFor) {
  const std::uint8_t* factors = source.factors;
  for (std::size_t from = zerosFromStart(factors, count); from < count;) {
    const std::size_t to = pieceEnd(factors, from, count);
    source.factors = factors + from;
    source.pixels = pixelsFor(from, to);
    compositeSpan(format, row + from * pixelBytes, to - from, source);
    from = to + zerosFromStart(factors + to, count - to);
  }
}

}  // namespace

std::uint8_t globalAlpha(const GraphicsState& state) { return unitToByte(state.alpha); }

namespace {

// The least a band of a composite spread on the pool's threads covers, so
// that small draws stay on the calling thread. Bands are whole rows, as many
// as follows from the box's width alone; every pixel's bytes depend on its
// own row only, so every number of threads gives the same bytes.
constexpr std::size_t kBandBytes = threads::kLeastPieceBytes;
// Rows composited on the calling thread right after their clip rows are
// made: as many as stay in a core's cache together.
constexpr std::size_t kCachedBandBytes = std::size_t{256} << 10;

// Rows [y0, y1) of the box of a composite.
void compositeRows(CGContext& context, Shape& shape, Paint& paint, std::uint8_t alpha, const Clip& clip,
                   const PixelBox& box, std::int64_t y0, std::int64_t y1) {
  RowBuffers buffers(static_cast<std::size_t>(box.width()));
  const std::optional<Rgba8> solid = paint.solid();
  // Asked only once a row needs it: rows copied onto a clear never do.
  std::optional<bool> opaque;
  const std::size_t pixelBytes = bytesPerPixel(context.format);
  const bool streamed = context.height * context.bytesPerRow >= kStreamedFrameBytes;
  bool anyStreamed = false;
  for (std::int64_t y = y0; y < y1; ++y) {
    std::int64_t begin = 0, end = 0;
    SpanSource source;
    if (!spanFactors(shape.row(y), clip, y, alpha, buffers, begin, end, source)) continue;
    const std::size_t count = static_cast<std::size_t>(end - begin);
    // A row may be one colour though the paint is not (a gradient along y).
    const std::optional<Rgba8> rowColor = solid ? std::nullopt : paint.rowColor(y, begin, count);
    if (!solid && !rowColor && !source.factors && source.uniform == 255 && context.format == PixelFormat::Rgba &&
        context.rowClearPending(y)) {
      // Source-over onto a cleared row gives the source's pixels as they
      // are: one copy, where the clear and the composite wrote the row twice;
      // none where the row's memory still holds them.
      const std::uint8_t* pixels = paint.row(y, begin, count, buffers.scratch.data());
      const bool held = context.rowHolds(y, begin, pixels);
      std::uint8_t* row = context.rowOverwritten(y, begin, end) + static_cast<std::size_t>(begin) * pixelBytes;
      if (held) continue;
      if (streamed)
        streamedCopy(row, pixels, count * pixelBytes);
      else
        std::memcpy(row, pixels, count * pixelBytes);
      anyStreamed = anyStreamed || streamed;
      continue;
    }
    std::uint8_t* row = context.row(y) + static_cast<std::size_t>(begin) * pixelBytes;
    if (solid || rowColor) {
      source.solid = solid ? *solid : *rowColor;
      if (source.factors) {
        // Long runs of factor 0 are skipped: a shadow clipped out under its content touches none of it.
        compositePieces(context.format, row, count, source, pixelBytes,
                        [](std::size_t, std::size_t) -> const std::uint8_t* { return nullptr; });
      } else {
        compositeSpan(context.format, row, count, source);
      }
      continue;
    }
    if (context.format == PixelFormat::Alpha && !source.factors && source.uniform == 255) {
      // An alpha destination takes only the source's alpha: one byte a pixel
      // where the paint has it without its colours.
      if (const std::uint8_t* alphas = paint.alphaRow(y, begin, count, buffers.scratch.data())) {
        overAlphaSpan(row, count, alphas);
        continue;
      }
    }
    if (!opaque) opaque = paint.opaque();
    source.opaque = *opaque;
    if (!source.factors) {
      source.pixels = paint.row(y, begin, count, buffers.scratch.data());
      compositeSpan(context.format, row, count, source);
      continue;
    }
    // The paint builds pixels only between long runs of factor 0.
    compositePieces(context.format, row, count, source, pixelBytes, [&](std::size_t from, std::size_t to) {
      return paint.row(y, begin + static_cast<std::int64_t>(from), to - from, buffers.scratch.data());
    });
  }
  if (anyStreamed) finishStreamedCopies();
}

}  // namespace

void compositeShape(CGContext& context, Shape& shape, Paint& paint, std::uint8_t alpha, const Clip& clip) {
  if (alpha == 0) return;
  const PixelBox box = pixelsTouched(shape.bounds()).intersect(clip.pixels()).intersect(context.bounds());
  if (box.empty()) return;
  const std::size_t rowBytes = static_cast<std::size_t>(box.width()) * bytesPerPixel(context.format);
  const auto bandRows = static_cast<std::int64_t>(std::max<std::size_t>(1, kBandBytes / rowBytes));
  const auto bands = static_cast<std::size_t>((box.height() + bandRows - 1) / bandRows);
  // Bands on the pool's threads, each with a shape and a paint of its own,
  // where both can be had; otherwise one pass on the calling thread.
  if (bands > 1 && threads::threadsForCall() > 1 && shape.copyForBandOf(box) && paint.copyForBand()) {
    threads::parallelFor(bands, [&](std::size_t band) {
      const std::int64_t y0 = box.y0 + static_cast<std::int64_t>(band) * bandRows;
      const std::int64_t y1 = std::min(y0 + bandRows, box.y1);
      const auto bandShape = shape.copyForBandOf(box);
      const auto bandPaint = paint.copyForBand();
      bandShape->begin({box.x0, y0, box.x1, y1});
      clip.prepareRows(y0, y1);
      compositeRows(context, *bandShape, *bandPaint, alpha, clip, box, y0, y1);
    });
    clip.settle();
    return;
  }
  shape.begin(box);
  if (!clip.pending()) return compositeRows(context, shape, paint, alpha, clip, box, box.y0, box.y1);
  // The clip's rows made band by band, each composited while it is in cache.
  const auto cachedRows = static_cast<std::int64_t>(std::max<std::size_t>(1, kCachedBandBytes / rowBytes));
  for (std::int64_t y0 = box.y0; y0 < box.y1; y0 += cachedRows) {
    const std::int64_t y1 = std::min(y0 + cachedRows, box.y1);
    clip.prepareNextRows(y0, y1);
    compositeRows(context, shape, paint, alpha, clip, box, y0, y1);
  }
  clip.settle();
}

void clearShape(CGContext& context, Shape& shape, const Clip& clip) {
  const PixelBox box = pixelsTouched(shape.bounds()).intersect(clip.pixels()).intersect(context.bounds());
  if (box.empty()) return;
  clip.prepareNextRows(box.y0, box.y1);
  clip.settle();
  shape.begin(box);
  RowBuffers buffers(static_cast<std::size_t>(box.width()));
  const std::size_t pixelBytes = bytesPerPixel(context.format);
  for (std::int64_t y = box.y0; y < box.y1; ++y) {
    std::int64_t begin = 0, end = 0;
    SpanSource source;
    if (!spanFactors(shape.row(y), clip, y, 255, buffers, begin, end, source)) continue;
    if (begin == 0 && end == context.bounds().x1 && !source.factors && source.uniform == 255) {
      context.clearRowLater(y);
      continue;
    }
    clearSpan(context.format, context.row(y) + static_cast<std::size_t>(begin) * pixelBytes,
              static_cast<std::size_t>(end - begin), source.factors, source.uniform);
  }
}

void paintOperation(CGContext& context, const OperationBuilder& build) {
  castShadow(context, build);
  const std::uint8_t alpha = globalAlpha(context.state);
  if (alpha == 0) return;
  Operation operation = build(context.deviceToRaster());
  compositeShape(context, *operation.shape, *operation.paint, alpha, context.state.clip);
}

}  // namespace tamsel::graphics
