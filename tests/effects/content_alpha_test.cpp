// The shadows have the content image keep its alpha as a plane of its own
// while the base filter fills the working bitmap, and read that plane for
// the shadow and the mask or clip: the results are the bytes they are when
// the alpha is read from the content's pixels, also when one filter is
// handed new content between two renders, so that no plane of an earlier
// content is read for a later one.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tamsel/CoreGraphics.h"
#include "tamsel/CoreImage.h"
#include "tamsel/PCCocoaFilter.h"
#include "tamsel/Raster.h"
#include "tamsel/effects/PCInnerShadowEffectFilter.h"
#include "tamsel/effects/PCShadowEffectFilter.h"

using tamsel::Ref;
using tamsel::Value;

namespace {

// The same effects reading the content's alpha from its pixels.
class ShadowFromPixels final : public PCShadowEffectFilter {
public:
  bool readsContentAlpha() const override { return false; }
};
class InnerShadowFromPixels final : public PCInnerShadowEffectFilter {
public:
  bool readsContentAlpha() const override { return false; }
};

constexpr size_t kWidth = 203, kHeight = 151;

// Premultiplied content: a soft disc whose place and fade follow `seed`.
Ref<CGImage> content(int seed) {
  auto bitmap = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(kWidth, kHeight));
  auto* bytes = static_cast<uint8_t*>(CGBitmapContextGetData(bitmap.get()));
  const size_t stride = CGBitmapContextGetBytesPerRow(bitmap.get());
  const double cx = 60 + 40 * seed, cy = 70 + 10 * seed, radius = 45 - 8 * seed;
  for (size_t row = 0; row < kHeight; ++row)
    for (size_t column = 0; column < kWidth; ++column) {
      const double distance = std::hypot(column + 0.5 - cx, row + 0.5 - cy);
      const double alpha = std::clamp((radius - distance) / 6, 0.0, 1.0) * (0.5 + 0.5 * column / kWidth);
      uint8_t* pixel = bytes + row * stride + column * 4;
      pixel[3] = static_cast<uint8_t>(std::lround(255 * alpha));
      pixel[0] = static_cast<uint8_t>(pixel[3] * (row % 256) / 255);
      pixel[2] = static_cast<uint8_t>(pixel[3] / 3);
    }
  return Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
}

std::vector<uint8_t> bytesOf(CGImageRef image) {
  auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(image)));
  return {CFDataGetBytePtr(data.get()), CFDataGetBytePtr(data.get()) + CFDataGetLength(data.get())};
}

std::vector<uint8_t> rendered(PCCocoaFilter& filter, CGImageRef image) {
  filter.setValue(Value(CIImage::imageWithCGImage(image)), kCIInputImageKey);
  auto output = filter.outputImage();
  filter.setValue(Value(), kCIInputImageKey);
  if (!output) return {};
  auto result =
      Ref<CGImage>::adopt(CIContext::contextWithOptions(nullptr)->createCGImage(output.get(), output->extent()));
  return bytesOf(result.get());
}

struct Setting {
  const char* key;
  double value;
};

struct EffectCase {
  const char* name;
  std::function<Ref<PCCocoaFilter>()> keeping, fromPixels;
  std::vector<Setting> settings;
};

template <class Filter>
std::function<Ref<PCCocoaFilter>()> maker() {
  return [] {
    Ref<PCCocoaFilter> filter = tamsel::make<Filter>();
    filter->setDefaults();
    return filter;
  };
}

class ContentAlpha : public LeakCheckedTest {};

TEST_F(ContentAlpha, ShadowsGiveTheBytesOfTheAlphaReadFromThePixels) {
  const EffectCase cases[] = {
      {"drop shadow", maker<PCShadowEffectFilter>(), maker<ShadowFromPixels>(), {}},
      {"drop shadow, wide and fractional",
       maker<PCShadowEffectFilter>(),
       maker<ShadowFromPixels>(),
       {{"inputBlur", 30}, {"inputOffset", 7.3}, {"inputAngle", 0.6}}},
      {"drop shadow, unclipped", maker<PCShadowEffectFilter>(), maker<ShadowFromPixels>(), {{"inputClipShadow", 0}}},
      {"inner shadow", maker<PCInnerShadowEffectFilter>(), maker<InnerShadowFromPixels>(), {}},
      {"inner shadow, wide and fractional",
       maker<PCInnerShadowEffectFilter>(),
       maker<InnerShadowFromPixels>(),
       {{"inputBlur", 30}, {"inputOffset", 7.3}, {"inputAngle", 0.6}}},
  };
  const Ref<CGImage> contents[] = {content(0), content(1), content(2)};
  for (const EffectCase& effect : cases) {
    // One filter for every content, in turn; a fresh control for each.
    auto keeping = effect.keeping();
    for (const Setting& setting : effect.settings) keeping->setValue(Value::number(setting.value), setting.key);
    for (int round = 0; round < 2; ++round) {
      for (size_t index = 0; index < std::size(contents); ++index) {
        auto fromPixels = effect.fromPixels();
        for (const Setting& setting : effect.settings) fromPixels->setValue(Value::number(setting.value), setting.key);
        const auto expected = rendered(*fromPixels, contents[index].get());
        ASSERT_FALSE(expected.empty()) << effect.name;
        EXPECT_TRUE(rendered(*keeping, contents[index].get()) == expected)
            << effect.name << ", content " << index << ", round " << round;
      }
    }
  }
}

}  // namespace
