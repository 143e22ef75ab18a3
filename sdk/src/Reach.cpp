#include "tamsel/sdk/Reach.h"

#include <algorithm>
#include <cmath>

namespace tamsel::sdk {

namespace {

double number(CIFilter& filter, std::string_view key) { return filter.valueForKey(key).doubleValue(); }

bool visible(CIFilter& filter, std::string_view colorKey) {
  const auto color = filter.valueForKey(colorKey);
  return color.colorValue() && !(color.colorValue()->alpha() <= 0);
}

// ⌈3σ⌉ for σ above 0; 0 otherwise, NaN kept.
double blurReach(double sigma) {
  if (std::isnan(sigma)) return sigma;
  return sigma > 0 ? std::ceil(3 * sigma) : 0;
}

Margins shadowReach(CIFilter& filter) {
  if (!visible(filter, "inputColor")) return {};
  const double blur = number(filter, "inputBlur"), angle = number(filter, "inputAngle");
  const double offset = number(filter, "inputOffset");
  const double dx = std::cos(angle) * offset, dy = std::sin(angle) * offset;
  const double spread = blurReach(blur / 2) + (dx != std::floor(dx) || dy != std::floor(dy) ? 1 : 0);
  const auto side = [&](double towards) { return std::ceil(std::max(0.0, towards + spread)); };
  Margins reach{side(-dx), side(dx), side(dy), side(-dy)};
  if (filter.valueForKey("inputClipShadow").boolValue()) {
    // The clip ends the shadow at the rectangle's edge, which can still hold
    // some of it: one pixel beyond that edge is clear.
    const double mx = std::ceil(std::abs(std::ceil(dx)) + blur) + 1;
    const double my = std::ceil(std::abs(std::ceil(dy)) + blur) + 1;
    reach.left = std::min(reach.left, std::max(0.0, mx));
    reach.right = std::min(reach.right, std::max(0.0, mx));
    reach.top = std::min(reach.top, std::max(0.0, my));
    reach.bottom = std::min(reach.bottom, std::max(0.0, my));
  }
  return reach;
}

Margins glowReach(CIFilter& filter) {
  if (!visible(filter, "inputColor")) return {};
  const double reach = blurReach(number(filter, "inputSize"));
  return {reach, reach, reach, reach};
}

Margins reflectionReach(CIFilter& filter, double height) {
  const double opacity = number(filter, "inputOpacity");
  if (!(opacity > 0) && !std::isnan(opacity)) return {};
  const double fade = number(filter, "inputHeight"), spacing = number(filter, "inputSpacing");
  // A fade of no height mirrors as much as there is. The reflection ends
  // with a row that can still hold some of it: one row beyond is clear.
  const double mirrored = std::isnan(fade) ? fade : fade > 0 ? std::min(fade, height) : height;
  return {0, 0, 0, std::ceil(std::max(0.0, spacing + mirrored)) + 1};
}

}  // namespace

bool Margins::finite() const {
  return std::isfinite(left) && std::isfinite(right) && std::isfinite(top) && std::isfinite(bottom);
}

Margins& Margins::operator+=(const Margins& other) {
  left += other.left;
  right += other.right;
  top += other.top;
  bottom += other.bottom;
  return *this;
}

Margins reachOf(std::string_view className, CIFilter& filter, double height, double resolution) {
  // The bitmap path draws at 1 / resolution of the parameters' pixels.
  const double scale = 1 / resolution;
  Margins reach;
  if (className == "PCShadowEffectFilter") reach = shadowReach(filter);
  if (className == "PCOuterGlowEffectFilter") reach = glowReach(filter);
  if (className == "PCReflectionEffectFilter") reach = reflectionReach(filter, height / scale);
  if (scale != 1)
    for (double* side : {&reach.left, &reach.right, &reach.top, &reach.bottom}) *side = std::ceil(*side * scale);
  return reach;
}

}  // namespace tamsel::sdk
