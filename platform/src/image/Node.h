// The filter graph behind every CIImage.
//
// A Node is an immutable recipe, shared by every image and filter output that
// refers to it and safe to use from several threads at once. It answers its
// extent and, for one rendering of a rectangle, makes a Stage: the per-render
// evaluator that holds whatever that rendering needs (scratch spans, the
// blurred plane of a neighbourhood node) and that lives on one thread only.
//
// Stages hand out premultiplied RGBA in 32-bit float, one span of at most
// kSpanPixels pixels of one row at a time, channel by channel (planar, so that
// every per-pixel loop is a plain loop over arrays that the compiler turns
// into vector code). Per-pixel nodes pull the same span from their inputs and
// map it, so a chain of them runs as one fused pass over spans that stay in
// the first-level cache; a neighbourhood node (the blur) materialises its
// input over its region of interest once, when its stage is made, and then
// serves spans from that plane.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "image/PixelRect.h"

namespace tamsel::image {

// Pixels per span: a span's four planes of 256 floats are 4 KiB, so the few
// spans of a fused pass stay in the first-level cache.
inline constexpr std::size_t kSpanPixels = 256;

// Premultiplied RGBA, each channel nominally 0 .. 1.
using Rgba = std::array<float, 4>;

// One span of premultiplied RGBA: channel c (red, green, blue, alpha) of
// pixel i at data()[c·kSpanPixels + i].
// Small enough (4 KiB) for a fill to keep as a local.
class Span {
public:
  float* data() noexcept { return values_.data(); }
  float* channel(int c) noexcept { return values_.data() + c * kSpanPixels; }

private:
  alignas(64) std::array<float, 4 * kSpanPixels> values_;
};

// Channel c of the planes of a span.
inline float* channelOf(float* planes, int c) noexcept { return planes + c * kSpanPixels; }

class Stage {
public:
  virtual ~Stage();
  // Premultiplied RGBA of pixels x .. x + count − 1 of row y into the four
  // planes at `planes` (as a Span lays them out); count ≤ kSpanPixels. Zero
  // outside the node's extent.
  virtual void fill(std::int64_t x, std::int64_t y, std::size_t count, float* planes) = 0;
  // The alpha alone of the same pixels into `alpha` (count floats).
  virtual void fillAlpha(std::int64_t x, std::int64_t y, std::size_t count, float* alpha);
  // The luminance of the same pixels' un-premultiplied colour, clamped to
  // 0 .. 1 and 0 where transparent, into `luma` (count floats).
  virtual void fillLuminance(std::int64_t x, std::int64_t y, std::size_t count, float* luma);
  // The same pixels as interleaved 8-bit RGBA, as storeRgba8 writes a span
  // from fill. A stage overrides it where it can write the bytes without
  // building the four planes first, with the same bytes.
  virtual void fillRgba8(std::int64_t x, std::int64_t y, std::size_t count, std::uint8_t* out);
};

class Node;

// A node whose output is one premultiplied colour times the alpha of another
// node (a false colour whose two colours are equal). A blur of it can blur the
// single coverage channel and colour the result afterwards.
struct SolidCoverage {
  Rgba color;
  std::shared_ptr<const Node> coverage;
};

class Node {
public:
  virtual ~Node();
  // Where the node may be non-transparent; possibly infinite.
  virtual PixelRect extent() const = 0;
  // The extent with its fractional edges, as CIImage::extent answers it; only
  // crops and transformations have such edges, every other node answers
  // extent() as a CGRect.
  virtual CGRect preciseExtent() const { return toCGRect(extent()); }
  // True when the node is transparent everywhere, so readers may skip it.
  virtual bool isTransparent() const { return false; }
  virtual std::optional<SolidCoverage> solidCoverage() const { return std::nullopt; }
  // An evaluator for pixels within `rect` (finite, not empty). Raises the
  // bitmap makers' named exception when a plane it needs is beyond the
  // service's limits or the pixel memory limit.
  virtual std::unique_ptr<Stage> makeStage(const PixelRect& rect) const = 0;
};

// Whether `node` is certainly transparent over `rect`: null, transparent
// everywhere, or with an extent that misses `rect`.
bool isTransparentOver(const Node* node, const PixelRect& rect);
// A stage for `rect` of `node`; a transparent stage where isTransparentOver
// holds, so readers need no special case.
std::unique_ptr<Stage> makeStageFor(const Node* node, const PixelRect& rect);

// The transparent, infinite node behind CIImage::emptyImage; one shared instance.
const std::shared_ptr<const Node>& emptyNode();

}  // namespace tamsel::image
