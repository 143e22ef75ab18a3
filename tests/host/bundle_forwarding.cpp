// A program that links Tamsel::Tamsel (and not the raster objects) and loads
// the bundle itself: the functions of tamsel/Raster.h and tamsel/TamselBundle.h
// raise a clear error until the bundle is loaded, then run in it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "tamsel/Raster.h"
#include "tamsel/TamselBundle.h"

using tamsel::Ref;

namespace {

// The alpha of a 64 × 64 bitmap's pixel at user-space (x, y), y up.
int alphaAt(CGContextRef bitmap, int x, int y) {
  const auto* bytes = static_cast<const uint8_t*>(CGBitmapContextGetData(bitmap));
  const auto row = CGBitmapContextGetHeight(bitmap) - 1 - y;
  return bytes[row * CGBitmapContextGetBytesPerRow(bitmap) + x * 4 + 3];
}

TEST(BundleForwarding, RaisesUntilTheBundleIsLoadedThenRunsInIt) {
  const std::pair<const char*, std::function<void()>> kCallsBeforeLoading[] = {
      {"PCBitmapContextCreateGenericRGB", [] { CGContextRelease(PCBitmapContextCreateGenericRGB(8, 8)); }},
      {"ZRFloatEqual", [] { ZRFloatEqual(1, 1); }},
      {"TamselImageUnitLoad", [] { TamselImageUnitLoad(nullptr); }},
  };
  for (const auto& [name, call] : kCallsBeforeLoading) {
    try {
      call();
      ADD_FAILURE() << name << " ran with no bundle loaded";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(std::string(error.what()).find(std::string(name) + ": no Tamsel bundle is loaded"), 0u) << error.what();
    }
  }

  void* library = dlopen(TAMSEL_TEST_BUNDLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  ASSERT_TRUE(TamselImageUnitLoad(nullptr));

  {
    // The bitmap makers, their named exception included, and the helpers.
    auto bitmap = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(10, 7));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(CGBitmapContextGetWidth(bitmap.get()), 10u);
    EXPECT_EQ(CGBitmapContextGetHeight(bitmap.get()), 7u);
    EXPECT_EQ(CGBitmapContextGetBytesPerRow(bitmap.get()), PCAlignedBytesPerRow(10, 4));
    EXPECT_EQ(PCAlignedBytesPerRow(10, 4), 48u);
    try {
      CGContextRelease(PCBitmapContextCreateGenericRGB(0, 7));
      ADD_FAILURE() << "a bitmap of width 0 was made";
    } catch (const NSException& error) {
      EXPECT_EQ(error.name(), kPCBitmapContextCreateException);
    }
    EXPECT_TRUE(CGRectEqualToRect(PCRectFromPoints(CGPointMake(3, 4), CGPointMake(1, 1)), CGRectMake(1, 1, 2, 3)));
    EXPECT_TRUE(ZRFloatEqual(1, 1.00005));
    EXPECT_FALSE(ZRFloatEqual(1, 1.001));
    EXPECT_TRUE(PCAdditions::contextWithCGContext(bitmap.get(), nullptr));

    // The entry points: a drop shadow on the bitmap path, below a square.
    EXPECT_EQ(TamselCreateFilter("NoSuchFilter"), nullptr);
    auto filter = Ref<CIFilter>::adopt(TamselCreateFilter("PCShadowEffectFilter"));
    ASSERT_TRUE(filter);
    filter->setDefaults();
    auto layer = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(64, 64));
    CGContextSetRGBFillColor(layer.get(), 1, 0, 0, 1);
    CGContextFillRect(layer.get(), CGRectMake(16, 24, 32, 32));
    auto entry = Ref<CGImage>::adopt(TamselNewDrawnBackdoorInContext(filter.get(), layer.get(), 1));
    ASSERT_TRUE(entry);
    EXPECT_EQ(CGImageGetWidth(entry.get()), 64u);
    EXPECT_EQ(alphaAt(layer.get(), 32, 40), 255);
    EXPECT_GT(alphaAt(layer.get(), 32, 22), 0);
    EXPECT_EQ(alphaAt(layer.get(), 32, 4), 0);
  }

  // The forwarders hold the bundle of their own, so the host's closing it
  // leaves what they found valid.
  dlclose(library);
  auto bitmap = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(3, 2));
  EXPECT_EQ(CGBitmapContextGetWidth(bitmap.get()), 3u);
}

}  // namespace
