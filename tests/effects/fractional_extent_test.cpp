// Every effect on the image path with an input whose extent has a fraction:
// the working bitmap holds the content's whole pixels, and what the effect
// draws must lie on them exactly as for an input of those whole pixels alone.
// Effects that put their drawing over the content also agree with the
// host-bitmap path on the same pixels.
#include <functional>
#include <string>

#include "effects_shadow_support.h"
#include "tamsel/effects/PCGlassEffectFilter.h"
#include "tamsel/effects/PCInnerGlowEffectFilter.h"
#include "tamsel/effects/PCInnerShadowEffectFilter.h"
#include "tamsel/effects/PCOuterGlowEffectFilter.h"
#include "tamsel/effects/PCPlasticEffectFilter.h"
#include "tamsel/effects/PCReflectionEffectFilter.h"
#include "tamsel/effects/PCShadowEffectFilter.h"
#include "tamsel/effects/PCShineEffectFilter.h"

using namespace shadowtest;

namespace {

// 41 × 25: an opaque blue block over [4, 41) × [3, 25), touching the right and
// top edges, with a translucent green band inside and a transparent notch,
// so that the last whole column and row carry content and column 40 and row
// 24 lie beyond a 40.5 × 24.5 extent.
Picture content() {
  return Picture(41, 25)
      .fill(4, 3, 41, 25, {0, 0, 255, 255})
      .fill(10, 8, 41, 12, {0, 90, 0, 90})
      .fill(20, 15, 26, 20, {});
}

// The content's pixels [0, width) × [0, height) as a picture of its own.
Picture wholePixels(int width, int height) {
  Picture whole(width, height);
  const Picture all = content();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) whole.set(x, y, all.at(x, y));
  return whole;
}

// The image path's output, read out, for `input`.
Picture outputFor(PCCocoaFilter& filter, const Ref<CIImage>& input) {
  filter.setValue(Value(input), kCIInputImageKey);
  const auto output = filter.outputImage();
  filter.setValue(Value(), kCIInputImageKey);
  const auto rendered =
      Ref<CGImage>::adopt(CIContext::contextWithOptions(nullptr)->createCGImage(output.get(), output->extent()));
  return readImage(rendered.get());
}

struct Effect {
  const char* name;
  std::function<Ref<PCCocoaFilter>()> make;
  bool drawsOverContent;  // the base drawing step comes first
};

template <class Filter>
std::function<Ref<PCCocoaFilter>()> withDefaults(std::function<void(Filter&)> set = {}) {
  return [set] {
    auto filter = tamsel::make<Filter>();
    filter->setDefaults();
    if (set) set(*filter);
    return Ref<PCCocoaFilter>(filter);
  };
}

const Effect kEffects[] = {
    {"drop shadow", withDefaults<PCShadowEffectFilter>(), false},
    {"drop shadow, clip off",
     withDefaults<PCShadowEffectFilter>([](auto& f) { f.setValue(Value::boolean(false), "inputClipShadow"); }), false},
    {"inner shadow", withDefaults<PCInnerShadowEffectFilter>(), true},
    {"reflection", withDefaults<PCReflectionEffectFilter>(), true},
    {"glass", withDefaults<PCGlassEffectFilter>(), true},
    {"plastic", withDefaults<PCPlasticEffectFilter>(), true},
    {"plastic at horizon 0",
     withDefaults<PCPlasticEffectFilter>([](auto& f) { f.setValue(number(0), "inputHorizon"); }), true},
    {"shine", withDefaults<PCShineEffectFilter>(), true},
    {"outer glow", withDefaults<PCOuterGlowEffectFilter>(), true},
    {"inner glow", withDefaults<PCInnerGlowEffectFilter>(), true},
};

struct Extent {
  const char* name;
  CGRect crop;        // of the content, as the input's extent
  int width, height;  // its whole pixels, which the working bitmap holds
};

const Extent kExtents[] = {
    {"whole", {{0, 0}, {40, 24}}, 40, 24},
    {"40.5 wide", {{0, 0}, {40.5, 24}}, 40, 24},
    {"24.5 high", {{0, 0}, {40, 24.5}}, 40, 24},
    {"40.5 × 24.5", {{0, 0}, {40.5, 24.5}}, 40, 24},
    {"40.0001 × 24.9", {{0, 0}, {40.0001, 24.9}}, 40, 24},
};

using FractionalExtentTest = LeakCheckedTest;

TEST_F(FractionalExtentTest, EffectsDrawOnTheWholePixelsAsForThoseAlone) {
  const auto input = makeInputImage(content());
  for (const auto& effect : kEffects) {
    for (const auto& extent : kExtents) {
      SCOPED_TRACE(std::string(effect.name) + ", " + extent.name);
      const Picture whole = wholePixels(extent.width, extent.height);
      const auto filter = effect.make();
      const Picture alone = outputFor(*filter, makeInputImage(whole));
      EXPECT_EQ(outputFor(*filter, input->imageByCroppingToRect(extent.crop)), alone);
      if (effect.drawsOverContent) {
        EXPECT_EQ(renderBitmapPath(*filter, whole, false), alone) << "the host-bitmap path disagrees";
      }
    }
  }
}

}  // namespace
