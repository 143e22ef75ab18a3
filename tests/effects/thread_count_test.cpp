// Every effect, and the base filter alone, gives the same bytes on both
// result paths whatever the number of threads the platform may use.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tamsel/CoreGraphics.h"
#include "tamsel/CoreImage.h"
#include "tamsel/PCCocoaFilter.h"
#include "tamsel/Raster.h"
#include "tamsel/effects/PCGlassEffectFilter.h"
#include "tamsel/effects/PCInnerGlowEffectFilter.h"
#include "tamsel/effects/PCInnerShadowEffectFilter.h"
#include "tamsel/effects/PCOuterGlowEffectFilter.h"
#include "tamsel/effects/PCPlasticEffectFilter.h"
#include "tamsel/effects/PCReflectionEffectFilter.h"
#include "tamsel/effects/PCShadowEffectFilter.h"
#include "tamsel/effects/PCShineEffectFilter.h"

using tamsel::Ref;
using tamsel::Value;

namespace {

struct Setting {
  std::string key;
  Value value;
};

// `make` is a factory and not a filter, so each pass over the table starts from a new object and a
// value set in one pass cannot reach the next.
struct EffectCase {
  std::string name;
  std::function<Ref<PCCocoaFilter>()> make;
  Setting other;  // a setting beside the defaults
};

// The filter is created as its own class but returned as the base type, so one table can hold all
// the effects. Defaults go in here, before a test changes a setting; set afterwards they could
// overwrite it.
template <class Filter>
std::function<Ref<PCCocoaFilter>()> maker() {
  return [] {
    Ref<PCCocoaFilter> filter = tamsel::make<Filter>();
    filter->setDefaults();
    return filter;
  };
}

const std::vector<EffectCase>& effectCases() {
  static const std::vector<EffectCase> cases = {
      {"base", maker<PCCocoaFilter>(), {"inputHideOriginal", Value::boolean(true)}},
      {"shadow", maker<PCShadowEffectFilter>(), {"inputBlur", Value::number(24)}},
      {"innerShadow", maker<PCInnerShadowEffectFilter>(), {"inputOffset", Value::number(12)}},
      {"reflection", maker<PCReflectionEffectFilter>(), {"inputHeight", Value::number(70)}},
      {"glass", maker<PCGlassEffectFilter>(), {"inputCurve", Value::number(0.9)}},
      {"plastic", maker<PCPlasticEffectFilter>(), {"inputHorizon", Value::number(0.2)}},
      {"shine", maker<PCShineEffectFilter>(), {"inputAngle", Value::number(0.7)}},
      {"outerGlow", maker<PCOuterGlowEffectFilter>(), {"inputSize", Value::number(40)}},
      {"innerGlow", maker<PCInnerGlowEffectFilter>(), {"inputSize", Value::number(40)}},
  };
  return cases;
}

// Premultiplied RGBA content: an off-centre soft disc of changing colour,
// and a few lone pixels, so that the opaque bounds end inside the image and
// rows differ in where their content starts and ends.
Ref<CGContext> contentBitmap(size_t width, size_t height) {
  auto bitmap = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(width, height));
  auto* bytes = static_cast<uint8_t*>(CGBitmapContextGetData(bitmap.get()));
  const size_t stride = CGBitmapContextGetBytesPerRow(bitmap.get());
  // For 640 × 480 the radius is 0.3 · 480 + 0.5 = 144.5. The added half pixel keeps the disc from
  // vanishing at tiny sizes: at 1 × 1 it is 0.8.
  const double radius = 0.3 * std::min(width, height) + 0.5;
  for (size_t row = 0; row < height; ++row)
    for (size_t column = 0; column < width; ++column) {
      // Opacity falls from 1 to 0 across the last pixel before the radius and is then scaled, from
      // 0.4 in the top row to nearly 1 in the bottom one.
      const double distance = std::hypot(column + 0.5 - 0.45 * width, row + 0.5 - 0.55 * height);
      double alpha = std::clamp(radius - distance, 0.0, 1.0) * (0.4 + 0.6 * row / height);
      // Row 0, column 0 meets this at any size, so even the 1 × 1 bitmap has a visible pixel, with
      // alpha 0.8 stored as 204.
      if ((row * 7 + column * 13) % 211 == 0) alpha = 0.8;
      uint8_t* pixel = bytes + row * stride + column * 4;
      const auto a = static_cast<uint8_t>(std::lround(255 * alpha));
      // Both remainders are at most 255, so no colour exceeds its alpha, as premultiplied data
      // requires: alpha 204 at column 100 gives 204 · 100 / 255 = 80.
      pixel[0] = static_cast<uint8_t>(a * (column % 256) / 255);
      pixel[1] = static_cast<uint8_t>(a * (row % 256) / 255);
      pixel[2] = static_cast<uint8_t>(a / 2);
      pixel[3] = a;
    }
  return bitmap;
}

// Takes the provider's data as it lies, so a comparison covers row padding too. The two pointers
// in the braces form a range, since they cannot be read as byte values.
std::vector<uint8_t> bytesOf(CGImageRef image) {
  auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(image)));
  return {CFDataGetBytePtr(data.get()), CFDataGetBytePtr(data.get()) + CFDataGetLength(data.get())};
}

// What the image path's outputImage renders to.
std::vector<uint8_t> imagePath(PCCocoaFilter& filter, size_t width, size_t height) {
  auto content = Ref<CGImage>::adopt(CGBitmapContextCreateImage(contentBitmap(width, height).get()));
  filter.setValue(Value(CIImage::imageWithCGImage(content.get())), kCIInputImageKey);
  auto output = filter.outputImage();
  // The input is taken out before rendering, so the output has to render without it being set on
  // the filter.
  filter.setValue(Value(), kCIInputImageKey);
  if (!output) return {};
  auto rendered =
      Ref<CGImage>::adopt(CIContext::contextWithOptions(nullptr)->createCGImage(output.get(), output->extent()));
  return bytesOf(rendered.get());
}

// The host's bitmap after the host-bitmap path, then the snapshot it returned.
std::vector<uint8_t> hostBitmapPath(PCCocoaFilter& filter, size_t width, size_t height) {
  auto bitmap = contentBitmap(width, height);
  auto entry = Ref<CGImage>::adopt(filter.newDrawnBackdoorInContext(bitmap.get(), 1.0));
  auto result = Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
  auto bytes = bytesOf(result.get());
  if (entry) {
    const auto snapshot = bytesOf(entry.get());
    bytes.insert(bytes.end(), snapshot.begin(), snapshot.end());
  }
  return bytes;
}

class ThreadCount : public LeakCheckedTest {
protected:
  // The thread count belongs to no filter, so a test that ended at 15 threads must not hand that
  // on to the next one.
  void TearDown() override {
    TamselSetThreadCount(0);
    LeakCheckedTest::TearDown();
  }

  // Renders each case at 1 thread, then at 2 and 15, expecting the same bytes.
  void expectSameBytesAtEveryThreadCount(size_t width, size_t height, bool otherSetting) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    for (const auto& effect : effectCases()) {
      for (const bool hostBitmap : {false, true}) {
        // One filter serves the three runs of a path, so state carried over from an earlier run
        // would show up as different bytes as well.
        auto filter = effect.make();
        if (otherSetting) filter->setValue(effect.other.value, effect.other.key);
        const auto run = [&] {
          return hostBitmap ? hostBitmapPath(*filter, width, height) : imagePath(*filter, width, height);
        };
        TamselSetThreadCount(1);
        const auto alone = run();
        // Leaves this helper at once, skipping the remaining effects; the calling test goes on
        // with its next size or setting. Without it, two empty results would pass as equal.
        ASSERT_FALSE(alone.empty()) << effect.name;
        for (const size_t threads : {2, 15}) {
          TamselSetThreadCount(threads);
          // The comparison sits inside EXPECT_TRUE, so a failure names the case and does not print
          // the vectors, which at 640 × 480 hold over a million bytes.
          EXPECT_TRUE(run() == alone) << effect.name << (otherSetting ? " with " + effect.other.key : "") << " on "
                                      << (hostBitmap ? "the host-bitmap path" : "the image path") << ", " << size
                                      << ", at " << threads << " threads";
        }
      }
    }
  }
};

TEST_F(ThreadCount, EveryEffectGivesTheSameBytesAtItsDefaultsAndAnotherSetting) {
  for (const bool otherSetting : {false, true}) expectSameBytesAtEveryThreadCount(640, 480, otherSetting);
}

TEST_F(ThreadCount, OddSizesGiveTheSameBytes) {
  for (const auto& [width, height] : {std::pair<size_t, size_t>{1, 1}, {3, 5000}, {4097, 3}})
    expectSameBytesAtEveryThreadCount(width, height, false);
}

// A base filter that keeps what its hook was handed.
class RecordingFilter : public PCCocoaFilter {
public:
  // Both fields hold the latest call; a second path run on the same filter overwrites the values
  // of the first.
  CGRect bounds{};
  std::vector<uint8_t> image;

  bool maximizeAlpha() override { return true; }
  void performCoreFilter(CGContextRef, CGImageRef content, CGRect contentBounds, CGRect) override {
    bounds = contentBounds;
    image = content ? bytesOf(content) : std::vector<uint8_t>{};
  }
};

// A diamond that is widest, and most opaque, in the middle of a bitmap many
// bands high, with fainter content above and below it.
Ref<CGContext> diamondBitmap(size_t width, size_t height) {
  auto bitmap = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(width, height));
  auto* bytes = static_cast<uint8_t*>(CGBitmapContextGetData(bitmap.get()));
  const size_t stride = CGBitmapContextGetBytesPerRow(bitmap.get());
  for (size_t row = height / 4; row < 3 * height / 4; ++row) {
    // At 301 × 2003 the rows run from 500 to 1501. Row 1001 reaches 150 to each side and fills all
    // 301 columns; row 500 gives 150 − 501 · 301 / 2003 = 75, so columns 75 to 225.
    const size_t reach = width / 2 - (row > height / 2 ? row - height / 2 : height / 2 - row) * width / height;
    // For an even width the widest row would end one past the edge, 5 + 5 = 10 at width 10; the
    // second condition stops it there.
    for (size_t column = width / 2 - reach; column <= width / 2 + reach && column < width; ++column) {
      uint8_t* pixel = bytes + row * stride + column * 4;
      // Runs from 60 + 140 · 75 / 150 = 130 in the outer rows to 200 in the middle, so no pixel is
      // opaque and the stretch has work to do.
      pixel[3] = static_cast<uint8_t>(60 + 140 * reach / (width / 2));
      pixel[0] = pixel[3] / 2;
    }
  }
  return bitmap;
}

TEST_F(ThreadCount, TheBandsOfATallBitmapMergeIntoTheBoundsOfOneScan) {
  constexpr size_t kWidth = 301, kHeight = 2003;
  auto expected = diamondBitmap(kWidth, kHeight);
  // This call also stretches `expected` in place, so the snapshot below has to come after it to
  // serve as the reference pixels.
  const CGRect bounds = PCPixelRectForBitmapContext(expected.get(), true, kWidth, kHeight);
  auto stretched = Ref<CGImage>::adopt(CGBitmapContextCreateImage(expected.get()));
  // The full width occurs only in rows 995 to 1007, so a band elsewhere finds narrower bounds and
  // the right answer depends on the merge.
  ASSERT_EQ(bounds.size.width, kWidth);
  for (const size_t threads : {1, 15}) {
    TamselSetThreadCount(threads);
    auto filter = tamsel::make<RecordingFilter>();
    auto content = Ref<CGImage>::adopt(CGBitmapContextCreateImage(diamondBitmap(kWidth, kHeight).get()));
    filter->setValue(Value(CIImage::imageWithCGImage(content.get())), kCIInputImageKey);
    ASSERT_TRUE(filter->outputImage());
    EXPECT_TRUE(CGRectEqualToRect(filter->bounds, bounds)) << "the image path at " << threads << " threads";

    auto host = diamondBitmap(kWidth, kHeight);
    Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(host.get(), 1.0));
    EXPECT_TRUE(CGRectEqualToRect(filter->bounds, bounds)) << "the host-bitmap path at " << threads << " threads";
    // By now `image` comes from the host-bitmap path, where the hook sees stretched alphas; the
    // image path hands it the unstretched rendering.
    EXPECT_TRUE(filter->image == bytesOf(stretched.get())) << "the stretch at " << threads << " threads";
  }
}

}  // namespace
