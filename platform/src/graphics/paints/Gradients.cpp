// Gradients: colour stops sorted by location. Locations are clamped to 0..1
// and sorted (stably, so stops at one location keep their order and give a
// sharp step); a NaN location drops its stop; no locations spread the colours
// evenly from 0 to 1.
#include <algorithm>
#include <cmath>

#include "graphics/OpaqueTypes.h"

using tamsel::graphics::ColorComponents;

namespace {

template <class ColorAt>
CGGradientRef makeGradient(size_t count, const CGFloat* locations, ColorAt colorAt) {
  if (count == 0) return nullptr;
  std::vector<CGGradient::Stop> stops;
  stops.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const double location =
        locations ? locations[i] : (count == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(count - 1));
    if (std::isnan(location)) continue;
    stops.push_back({std::clamp(location, 0.0, 1.0), colorAt(i)});
  }
  if (stops.empty()) return nullptr;
  std::stable_sort(stops.begin(), stops.end(),
                   [](const CGGradient::Stop& a, const CGGradient::Stop& b) { return a.location < b.location; });
  return new CGGradient(std::move(stops));
}

}  // namespace

extern "C" {

CGGradientRef CGGradientCreateWithColors(CGColorSpaceRef, const CGColorRef* colors, size_t count,
                                         const CGFloat* locations) {
  if (!colors) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (!colors[i]) return nullptr;
  }
  return makeGradient(count, locations, [&](size_t i) { return tamsel::graphics::colorComponents(*colors[i]); });
}

CGGradientRef CGGradientCreateWithColorComponents(CGColorSpaceRef space, const CGFloat* components,
                                                  const CGFloat* locations, size_t count) {
  if (!space || !components) return nullptr;
  const bool gray = space->model == kCGColorSpaceModelMonochrome;
  const size_t stride = gray ? 2 : 4;
  return makeGradient(count, locations, [&](size_t i) {
    const CGFloat* c = components + i * stride;
    return gray ? ColorComponents{c[0], c[0], c[0], c[1]} : ColorComponents{c[0], c[1], c[2], c[3]};
  });
}

CGGradientRef CGGradientRetain(CGGradientRef gradient) {
  tamsel::refRetain(gradient);
  return gradient;
}

void CGGradientRelease(CGGradientRef gradient) { tamsel::refRelease(gradient); }

}  // extern "C"
