// The pixel memory limit: what a thread may hold at once, refused before it
// is allocated, charged the same whatever the block cache or other threads
// hold; and effects with hostile parameters finishing under it with a result
// or the bitmap makers' exception.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "tamsel/Raster.h"
#include "tamsel/effects/PCGlassEffectFilter.h"
#include "tamsel/effects/PCInnerGlowEffectFilter.h"
#include "tamsel/effects/PCInnerShadowEffectFilter.h"
#include "tamsel/effects/PCOuterGlowEffectFilter.h"
#include "tamsel/effects/PCReflectionEffectFilter.h"
#include "tamsel/effects/PCShadowEffectFilter.h"
#include "tamsel/effects/PCShineEffectFilter.h"

using tamsel::Ref;
using tamsel::Value;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Sets the limit for one test and puts the default back after it.
class PixelMemoryTest : public LeakCheckedTest {
protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    TamselReleaseCachedMemory();
  }
  void TearDown() override {
    TamselSetPixelMemoryLimit(0);
    TamselReleaseCachedMemory();
    LeakCheckedTest::TearDown();
  }
};

// The reason of the named exception that `call` raises; empty when it raises none.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const NSException& exception) {
    EXPECT_EQ(exception.name(), kPCBitmapContextCreateException);
    return exception.reason();
  }
  return {};
}

Ref<CGContext> alphaBitmap(double width, double height) {
  return Ref<CGContext>::adopt(PCBitmapContextCreateAlpha(width, height));
}

TEST(PixelMemorySize, ReadsBytesWithBinaryUnits) {
  struct Case {
    const char* text;
    bool valid;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"123", true, 123},
      {"4K", true, 4096},
      {"512m", true, 512 * kMiB},
      {"2G", true, 2048 * kMiB},
      {"1t", true, std::size_t{1} << 40},
      {"18446744073709551615", true, SIZE_MAX},
      {"", false, 0},
      {"K", false, 0},
      {"12Q", false, 0},
      {"1.5G", false, 0},
      {"-1", false, 0},
      {" 1G", false, 0},
      {"1G ", false, 0},
      {"1GB", false, 0},
      {"18446744073709551616", false, 0},
      {"16777216T", false, 0},
  };
  for (const auto& c : cases) {
    std::size_t bytes = 7;
    EXPECT_EQ(TamselParsePixelMemorySize(c.text, &bytes), c.valid) << c.text;
    EXPECT_EQ(bytes, c.valid ? c.bytes : 7) << c.text;
  }
  std::size_t bytes = 0;
  EXPECT_FALSE(TamselParsePixelMemorySize(nullptr, &bytes));
}

TEST_F(PixelMemoryTest, ZeroRestoresTheDefault) {
  TamselSetPixelMemoryLimit(5 * kMiB);
  EXPECT_EQ(TamselGetPixelMemoryLimit(), 5 * kMiB);
  TamselSetPixelMemoryLimit(0);
  EXPECT_EQ(TamselGetPixelMemoryLimit(), kTamselDefaultPixelMemoryLimit);
  EXPECT_EQ(kTamselDefaultPixelMemoryLimit, std::size_t{1} << 30);
}

TEST_F(PixelMemoryTest, BitmapsBeyondWhatIsLeftAreRefusedUntilMemoryIsFreed) {
  // 1024 × 1024 alpha: exactly 1 MiB, whatever the block cache rounds it to.
  TamselSetPixelMemoryLimit(2 * kMiB);
  auto first = alphaBitmap(1024, 1024);
  auto second = alphaBitmap(1024, 1024);
  EXPECT_EQ(refusal([] { alphaBitmap(1, 1); }), "Unable to create bitmap context (1, 1, 16)");
  EXPECT_EQ(CGBitmapContextCreate(nullptr, 1, 1, 8, 16, nullptr, kCGImageAlphaOnly), nullptr);
  // A snapshot is a copy: it needs room of its own.
  EXPECT_EQ(CGBitmapContextCreateImage(first.get()), nullptr);
  first.reset();
  auto snapshot = Ref<CGImage>::adopt(CGBitmapContextCreateImage(second.get()));
  EXPECT_NE(snapshot, nullptr);
  // The snapshot holds its memory after the bitmap is gone.
  second.reset();
  EXPECT_NE(refusal([] { alphaBitmap(1024, 1025); }), "");
  snapshot.reset();
  EXPECT_EQ(refusal([] { alphaBitmap(2048, 1024); }), "");
}

TEST_F(PixelMemoryTest, RecycledBlocksCountAsWhatIsAskedFor) {
  // A freed 4 MiB block waits in the cache; a 2.5 MiB bitmap may take it,
  // and must cost 2.5 MiB, not the block's size, as a fresh block would.
  alphaBitmap(2048, 2048);
  TamselSetPixelMemoryLimit(2560 * 1024);
  EXPECT_EQ(refusal([] { alphaBitmap(1024, 2560); }), "");
  TamselReleaseCachedMemory();
  EXPECT_EQ(refusal([] { alphaBitmap(1024, 2560); }), "");
  EXPECT_NE(refusal([] { alphaBitmap(1024, 2561); }), "");
}

TEST_F(PixelMemoryTest, MemoryFreedOnAnotherThreadIsGivenBackToItsMaker) {
  TamselSetPixelMemoryLimit(3 * kMiB);
  std::vector<Ref<CGContext>> handedOver;
  std::thread maker([&] {
    handedOver.push_back(alphaBitmap(1024, 2048));
    handedOver.push_back(alphaBitmap(1024, 1024));
  });
  maker.join();
  // The maker's charges are not this thread's.
  EXPECT_EQ(refusal([] { alphaBitmap(1024, 3072); }), "");
  std::thread freer([&] { handedOver.clear(); });
  freer.join();
  EXPECT_TRUE(handedOver.empty());
}

// One effect call, its outcome as bytes of the result or the exception's reason.
struct Outcome {
  std::string reason;
  std::vector<std::uint8_t> pixels;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Ref<CGContext> disc(double side) {
  auto bitmap = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(side, side));
  CGContextSetRGBFillColor(bitmap.get(), 1, 0.5, 0, 1);
  CGContextFillEllipseInRect(bitmap.get(), CGRectMake(side / 4, side / 4, side / 2, side / 2));
  return bitmap;
}

Outcome dropShadowOnBitmap(double blur) {
  Outcome outcome;
  auto bitmap = disc(64);
  auto filter = tamsel::make<PCShadowEffectFilter>();
  filter->setDefaults();
  filter->setValue(Value::number(blur), "inputBlur");
  outcome.reason = refusal([&] { Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(bitmap.get(), 1)); });
  const auto* bytes = static_cast<const std::uint8_t*>(CGBitmapContextGetData(bitmap.get()));
  outcome.pixels.assign(bytes, bytes + CGBitmapContextGetBytesPerRow(bitmap.get()) * 64);
  return outcome;
}

TEST_F(PixelMemoryTest, ACallsOutcomeDoesNotDependOnWhatOtherThreadsHold) {
  // Blur 1000 makes an alpha mask of about 2040 × 2040 pixels and copies it
  // (8 MiB in all); blur 3000, a mask of about 6040 × 6040 (35 MiB), beyond
  // the limit.
  TamselSetPixelMemoryLimit(24 * kMiB);
  const Outcome fits = dropShadowOnBitmap(1000), refused = dropShadowOnBitmap(3000);
  ASSERT_EQ(fits.reason, "");
  ASSERT_NE(refused.reason, "");

  std::vector<Ref<CGContext>> held;
  std::atomic<bool> holding{false}, done{false};
  std::thread other([&] {
    for (int i = 0; i < 6; ++i) held.push_back(alphaBitmap(1024, 4096));  // 24 MiB, this thread's whole limit
    holding = true;
    while (!done) std::this_thread::yield();
    held.clear();
  });
  while (!holding) std::this_thread::yield();
  EXPECT_EQ(dropShadowOnBitmap(1000), fits);
  EXPECT_EQ(dropShadowOnBitmap(3000), refused);
  done = true;
  other.join();
}

TEST_F(PixelMemoryTest, AShadowNearTheLimitIsBlurredOnACoarserGrid) {
  // A 512 × 512 RGBA bitmap (1 MiB) whose shadow plane would take 2 MiB:
  // with only a little room left the shadow is still cast, close to the
  // full-resolution one.
  const auto shadowAlpha = [](std::size_t limit) {
    TamselSetPixelMemoryLimit(0);
    auto bitmap = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(512, 512));
    TamselSetPixelMemoryLimit(limit);
    CGContextSetShadowWithColor(bitmap.get(), CGSizeMake(0, 0), 60, CGColorGetConstantColor(kCGColorBlack));
    CGContextSetRGBFillColor(bitmap.get(), 0, 0, 0, 1);
    CGContextFillRect(bitmap.get(), CGRectMake(-1000, 200, 1000, 100));
    const auto* bytes = static_cast<const std::uint8_t*>(CGBitmapContextGetData(bitmap.get()));
    double sum = 0;
    for (std::size_t i = 3; i < 512 * 512 * 4; i += 4) sum += bytes[i];
    return sum;
  };
  const double full = shadowAlpha(0);
  const double coarse = shadowAlpha(kMiB + 64 * 1024);
  ASSERT_GT(full, 0);
  EXPECT_NEAR(coarse / full, 1, 0.02);
  EXPECT_NE(refusal([&] { shadowAlpha(kMiB + 8); }), "");
}

// ---- Hostile parameters ----

struct HostileCase {
  const char* name;
  std::function<Ref<PCCocoaFilter>()> make;
  std::vector<std::pair<const char*, double>> settings;
  bool refused;  // with the bitmap makers' exception, on both paths
};

template <class Filter>
std::function<Ref<PCCocoaFilter>()> maker() {
  return [] { return tamsel::make<Filter>(); };
}

std::vector<HostileCase> hostileCases() {
  return {
      {"DropShadowHugeBlur", maker<PCShadowEffectFilter>(), {{"inputBlur", 32700}}, true},
      {"DropShadowBlurWithinTheLimit", maker<PCShadowEffectFilter>(), {{"inputBlur", 3000}}, false},
      // The clip's alpha bitmap fits, and so does the clip, which takes the
      // bitmap's pixels rather than a copy of them.
      {"DropShadowClipWithinTheLimit", maker<PCShadowEffectFilter>(), {{"inputBlur", 7000}}, false},
      {"DropShadowUnclippedHugeBlur",
       maker<PCShadowEffectFilter>(),
       {{"inputBlur", 5000}, {"inputClipShadow", 0}},
       false},
      {"DropShadowFarOffset", maker<PCShadowEffectFilter>(), {{"inputOffset", 1e12}, {"inputAngle", 1}}, true},
      {"DropShadowInfiniteBlur", maker<PCShadowEffectFilter>(), {{"inputBlur", 1e300}}, true},
      {"InnerShadowHugeOffsetStraightDown", maker<PCInnerShadowEffectFilter>(), {{"inputOffset", 46000}}, false},
      {"InnerShadowHugeOffsetAslant",
       maker<PCInnerShadowEffectFilter>(),
       {{"inputOffset", 46000}, {"inputAngle", 0.7853981633974483}},
       true},
      {"InnerShadowHugeBlur", maker<PCInnerShadowEffectFilter>(), {{"inputBlur", 20000}}, true},
      {"OuterGlowHugeSize", maker<PCOuterGlowEffectFilter>(), {{"inputSize", 1e6}}, false},
      {"InnerGlowLargeSize", maker<PCInnerGlowEffectFilter>(), {{"inputSize", 3000}}, true},
      {"InnerGlowHugeSize", maker<PCInnerGlowEffectFilter>(), {{"inputSize", 1e7}}, true},
      {"ReflectionHugeHeight", maker<PCReflectionEffectFilter>(), {{"inputHeight", 1e9}}, false},
      {"ReflectionHugeSpacing", maker<PCReflectionEffectFilter>(), {{"inputSpacing", -1e9}}, false},
      {"ShineFarHorizon", maker<PCShineEffectFilter>(), {{"inputHorizon", 1e12}}, false},
      {"GlassSteepCurve", maker<PCGlassEffectFilter>(), {{"inputHorizon", 1e12}, {"inputCurve", 1e9}}, false},
  };
}

class HostileParameters : public PixelMemoryTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileParameters, FinishUnderTheLimitWithAResultOrTheNamedException) {
  // A quarter of the default: each case holds at most a few hundred MiB.
  TamselSetPixelMemoryLimit(256 * kMiB);
  const HostileCase& c = GetParam();
  auto filter = c.make();
  filter->setDefaults();
  for (const auto& [key, value] : c.settings) filter->setValue(Value::number(value), key);
  auto bitmap = disc(64);

  const std::string bitmapPath =
      refusal([&] { Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(bitmap.get(), 1)); });
  auto content = Ref<CGImage>::adopt(CGBitmapContextCreateImage(disc(64).get()));
  filter->setValue(CIImage::imageWithCGImage(content.get()), kCIInputImageKey);
  const std::string imagePath = refusal([&] {
    auto output = filter->outputImage();
    ASSERT_NE(output, nullptr);
    auto context = CIContext::contextWithOptions(nullptr);
    EXPECT_NE(Ref<CGImage>::adopt(context->createCGImage(output.get(), output->extent())), nullptr);
  });
  for (const std::string& reason : {bitmapPath, imagePath}) {
    EXPECT_EQ(!reason.empty(), c.refused) << reason;
    if (!reason.empty()) {
      EXPECT_EQ(reason.rfind("Unable to create bitmap context (", 0), 0u) << reason;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileParameters, testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
