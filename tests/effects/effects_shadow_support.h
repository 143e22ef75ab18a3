// Shared by the drop shadow, inner shadow and reflection tests: small
// premultiplied pictures in user space (y upwards), the two result paths, a
// slow reference of the blur, resampling and source-over, picture comparison,
// the check of a parameter table, and what the two shadows have in common
// (their contents, parameters, reference cases and descriptions).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tamsel/CoreImage.h"
#include "tamsel/PCCocoaFilter.h"
#include "tamsel/Raster.h"

namespace shadowtest {

using tamsel::Ref;
using tamsel::Value;

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kThreePiOverTwo = 4.71238898038469;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Tolerances, in 8-bit steps.
// 1/255: the rounding of the premultiplied products in one composite.
inline constexpr int kRoundingTolerance = 1;
// 2/255: a fractional displacement is resampled (bilinear), then composited.
inline constexpr int kResampleTolerance = 2;
// 4/255: the drawing service's blur is within 3/255 of an exact Gaussian,
// plus the rounding of the composite.
inline constexpr int kBlurTolerance = 4;

// Premultiplied 8-bit RGBA.
struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline int divide255(int x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// Source-over on premultiplied colour, as the drawing service computes it.
inline Rgba over(Rgba source, Rgba destination) {
  const int keep = 255 - source.a;
  auto channel = [&](int s, int d) { return std::clamp(s + divide255(d * keep), 0, 255); };
  return {channel(source.r, destination.r), channel(source.g, destination.g), channel(source.b, destination.b),
          channel(source.a, destination.a)};
}

// A colour given by straight components 0..1, premultiplied at strength `alpha` 0..1.
inline Rgba tint(const double (&color)[3], double alpha) {
  auto channel = [&](double c) { return static_cast<int>(std::lround(255.0 * c * alpha)); };
  return {channel(color[0]), channel(color[1]), channel(color[2]), static_cast<int>(std::lround(255.0 * alpha))};
}

// A premultiplied pixel scaled by a factor 0..1.
inline Rgba scaled(Rgba pixel, double factor) {
  auto channel = [&](int c) { return static_cast<int>(std::lround(c * factor)); };
  return {channel(pixel.r), channel(pixel.g), channel(pixel.b), channel(pixel.a)};
}

// A picture in user space: pixel (x, y) covers [x, x + 1) × [y, y + 1), y upwards;
// outside the picture everything is transparent.
class Picture {
public:
  Picture(int width, int height) : width_(width), height_(height), pixels_(size_t(width) * size_t(height)) {}

  int width() const { return width_; }
  int height() const { return height_; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  Rgba at(int x, int y) const { return contains(x, y) ? pixels_[index(x, y)] : Rgba{}; }
  void set(int x, int y, Rgba pixel) { pixels_[index(x, y)] = pixel; }
  double alpha(int x, int y) const { return at(x, y).a / 255.0; }

  // Fills [x0, x1) × [y0, y1) with one pixel value.
  Picture& fill(int x0, int y0, int x1, int y1, Rgba pixel) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, pixel);
    return *this;
  }

  friend bool operator==(const Picture&, const Picture&) = default;

private:
  size_t index(int x, int y) const { return size_t(y) * size_t(width_) + size_t(x); }
  int width_, height_;
  std::vector<Rgba> pixels_;
};

// A fresh filter for each test, made after the live-object count is taken
// and gone before it is checked (its conversion context counts until then).
template <class Filter>
class EffectTest : public LeakCheckedTest {
protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    filter = tamsel::make<Filter>();
  }
  void TearDown() override {
    filter.reset();
    LeakCheckedTest::TearDown();
  }
  Ref<Filter> filter;
};

// ---- Moving pictures in and out of the drawing service ----

inline void writePixels(CGContextRef context, const Picture& picture) {
  auto* memory = static_cast<uint8_t*>(CGBitmapContextGetData(context));
  const size_t stride = CGBitmapContextGetBytesPerRow(context);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const Rgba p = picture.at(x, y);
      uint8_t* q = memory + size_t(picture.height() - 1 - y) * stride + size_t(x) * 4;
      q[0] = uint8_t(p.r), q[1] = uint8_t(p.g), q[2] = uint8_t(p.b), q[3] = uint8_t(p.a);
    }
}

inline Picture readPixels(const uint8_t* memory, size_t stride, int width, int height) {
  Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* q = memory + size_t(height - 1 - y) * stride + size_t(x) * 4;
      picture.set(x, y, {q[0], q[1], q[2], q[3]});
    }
  return picture;
}

// An RGBA bitmap of the host's kind holding `picture`.
inline Ref<CGContext> makeBitmap(const Picture& picture) {
  auto context = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(picture.width(), picture.height()));
  writePixels(context.get(), picture);
  return context;
}

inline Picture readBitmap(CGContextRef context) {
  return readPixels(static_cast<const uint8_t*>(CGBitmapContextGetData(context)),
                    CGBitmapContextGetBytesPerRow(context), int(CGBitmapContextGetWidth(context)),
                    int(CGBitmapContextGetHeight(context)));
}

inline Picture readImage(CGImageRef image) {
  const auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(image)));
  return readPixels(CFDataGetBytePtr(data.get()), CGImageGetBytesPerRow(image), int(CGImageGetWidth(image)),
                    int(CGImageGetHeight(image)));
}

inline Ref<CIImage> makeInputImage(const Picture& picture) {
  const auto bitmap = makeBitmap(picture);
  const auto image = Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
  return CIImage::imageWithCGImage(image.get());
}

// Which result the filter gives: its output image, or the host's bitmap
// repainted with the original content put back or hidden.
enum class Path { Image, Bitmap, BitmapHidden };

inline const char* pathName(Path path) {
  switch (path) {
    case Path::Image:
      return "image";
    case Path::Bitmap:
      return "bitmap";
    case Path::BitmapHidden:
      return "bitmap, original hidden";
  }
  return "";
}

// The image path: outputImage rendered through a context of its own.
inline Picture renderImagePath(PCCocoaFilter& filter, const Picture& content) {
  filter.setValue(Value(makeInputImage(content)), kCIInputImageKey);
  const auto output = filter.outputImage();
  if (!output) {
    ADD_FAILURE() << "no output image";
    return Picture(0, 0);
  }
  EXPECT_TRUE(CGRectEqualToRect(output->extent(), CGRectMake(0, 0, content.width(), content.height())));
  const auto renderer = CIContext::contextWithOptions(nullptr);
  const auto rendered = Ref<CGImage>::adopt(renderer->createCGImage(output.get(), output->extent()));
  filter.setValue(Value(), kCIInputImageKey);
  return readImage(rendered.get());
}

// The host-bitmap path at resolution 1; the returned snapshot must be the entry content.
inline Picture renderBitmapPath(PCCocoaFilter& filter, const Picture& content, bool hideOriginal) {
  filter.setValue(Value::boolean(hideOriginal), "inputHideOriginal");
  const auto bitmap = makeBitmap(content);
  const auto entry = Ref<CGImage>::adopt(filter.newDrawnBackdoorInContext(bitmap.get(), 1.0));
  EXPECT_TRUE(entry && readImage(entry.get()) == content) << "the snapshot is not the entry content";
  return readBitmap(bitmap.get());
}

inline Picture render(PCCocoaFilter& filter, const Picture& content, Path path) {
  return path == Path::Image ? renderImagePath(filter, content)
                             : renderBitmapPath(filter, content, path == Path::BitmapHidden);
}

// ---- A slow reference of blur and resampling ----

// A plane of doubles over the pixels [x0, x0 + width) × [y0, y0 + height) of
// user space; 0 outside.
struct Plane {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<double> values;

  Plane(int x0, int y0, int width, int height)
      : x0(x0), y0(y0), width(width), height(height), values(size_t(width) * size_t(height)) {}
  double at(int x, int y) const {
    x -= x0, y -= y0;
    return x >= 0 && y >= 0 && x < width && y < height ? values[size_t(y) * size_t(width) + size_t(x)] : 0.0;
  }
  double& operator()(int x, int y) { return values[size_t(y - y0) * size_t(width) + size_t(x - x0)]; }

  // Bilinear sample at pixel position (x, y): whole numbers are pixels themselves.
  double sample(double x, double y) const {
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    const double tx = x - fx, ty = y - fy;
    return (1 - ty) * ((1 - tx) * at(ix, iy) + tx * at(ix + 1, iy)) +
           ty * ((1 - tx) * at(ix, iy + 1) + tx * at(ix + 1, iy + 1));
  }
};

// The plane convolved with a normalised Gaussian of standard deviation sigma,
// sampled at whole pixels, over the plane grown by the kernel's reach.
inline Plane gaussianBlurred(const Plane& plane, double sigma) {
  if (!(sigma > 0)) return plane;
  const int reach = int(std::ceil(4 * sigma));
  std::vector<double> kernel(size_t(2 * reach + 1));
  double sum = 0;
  for (int k = -reach; k <= reach; ++k) sum += kernel[size_t(k + reach)] = std::exp(-k * k / (2 * sigma * sigma));
  for (double& weight : kernel) weight /= sum;
  Plane rows(plane.x0 - reach, plane.y0, plane.width + 2 * reach, plane.height);
  for (int y = rows.y0; y < rows.y0 + rows.height; ++y)
    for (int x = rows.x0; x < rows.x0 + rows.width; ++x) {
      double value = 0;
      for (int k = -reach; k <= reach; ++k) value += kernel[size_t(k + reach)] * plane.at(x - k, y);
      rows(x, y) = value;
    }
  Plane result(rows.x0, rows.y0 - reach, rows.width, rows.height + 2 * reach);
  for (int y = result.y0; y < result.y0 + result.height; ++y)
    for (int x = result.x0; x < result.x0 + result.width; ++x) {
      double value = 0;
      for (int k = -reach; k <= reach; ++k) value += kernel[size_t(k + reach)] * rows.at(x, y - k);
      result(x, y) = value;
    }
  return result;
}

// ---- Comparing pictures ----

// Every channel of every pixel within `tolerance`; the first few differences
// are listed with their (x, y) in user space.
inline void expectPicturesNear(const Picture& actual, const Picture& expected, int tolerance) {
  ASSERT_EQ(actual.width(), expected.width());
  ASSERT_EQ(actual.height(), expected.height());
  int worst = 0, differing = 0;
  std::string listed;
  for (int y = 0; y < expected.height(); ++y)
    for (int x = 0; x < expected.width(); ++x) {
      const Rgba a = actual.at(x, y), e = expected.at(x, y);
      const int difference =
          std::max({std::abs(a.r - e.r), std::abs(a.g - e.g), std::abs(a.b - e.b), std::abs(a.a - e.a)});
      worst = std::max(worst, difference);
      if (difference <= tolerance) continue;
      if (++differing <= 6)
        listed += "\n  (" + std::to_string(x) + ", " + std::to_string(y) + "): got (" + std::to_string(a.r) + ", " +
                  std::to_string(a.g) + ", " + std::to_string(a.b) + ", " + std::to_string(a.a) + "), expected (" +
                  std::to_string(e.r) + ", " + std::to_string(e.g) + ", " + std::to_string(e.b) + ", " +
                  std::to_string(e.a) + ")";
    }
  EXPECT_EQ(differing, 0) << differing << " pixels differ by more than " << tolerance << "/255 (worst " << worst
                          << "/255):" << listed;
}

// ---- Parameter tables ----

// One expected description: the attributes it holds and nothing else.
struct ExpectedParameter {
  const char* key;
  const char* displayName = nullptr;  // English
  const char* type = nullptr;
  std::optional<double> minimum{}, maximum{}, sliderMinimum{}, sliderMaximum{}, identity{};
  Value defaultValue{};
};

inline void expectNumber(const Value& value, std::optional<double> expected, const std::string& what) {
  if (!expected) return;
  EXPECT_EQ(value.kind(), Value::Kind::Number) << what;
  EXPECT_EQ(value.doubleValue(), *expected) << what;
}

inline void expectDefault(const Value& actual, const Value& expected, const std::string& what) {
  ASSERT_EQ(actual.kind(), expected.kind()) << what;
  if (expected.kind() == Value::Kind::Color) {
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(actual.colorValue()->components()[i], expected.colorValue()->components()[i]) << what;
  } else {
    EXPECT_EQ(actual.doubleValue(), expected.doubleValue()) << what;
  }
}

// Installs a localisation hook for the length of a scope.
class ScopedLocalization {
public:
  explicit ScopedLocalization(tamsel::LocalizationHook hook) { tamsel::setLocalizationHook(std::move(hook)); }
  ~ScopedLocalization() { tamsel::setLocalizationHook({}); }
  ScopedLocalization(const ScopedLocalization&) = delete;
  ScopedLocalization& operator=(const ScopedLocalization&) = delete;
};

inline std::string displayName(const tamsel::Dictionary& attributes, const char* key) {
  const auto* entry = attributes.get(key).dictionaryValue();
  return entry ? std::string(entry->get(kCIAttributeDisplayName).stringValue()) : std::string();
}

// `customAttributes` holds exactly the base's "inputHideOriginal" and the
// expected entries, each with exactly its attributes; display names come
// through the host's strings on every call, with "" as value and no table.
inline void expectParameterTable(PCCocoaFilter& filter, std::span<const ExpectedParameter> expected) {
  const auto attributes = filter.customAttributes();
  ASSERT_TRUE(attributes);
  std::set<std::string> keys{"inputHideOriginal"};
  for (const auto& parameter : expected) keys.insert(parameter.key);
  std::set<std::string> actualKeys;
  for (const auto& [key, value] : attributes->entries()) actualKeys.insert(key);
  EXPECT_EQ(actualKeys, keys);

  const auto base = attributes->get("inputHideOriginal").dictionaryValue();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->get(kCIAttributeDisplayName).stringValue(), "Hide Original Content");
  EXPECT_EQ(base->get(kCIAttributeDefault).kind(), Value::Kind::Boolean);
  EXPECT_FALSE(base->get(kCIAttributeDefault).boolValue());

  for (const auto& parameter : expected) {
    const std::string what = parameter.key;
    const auto entry = attributes->get(parameter.key).dictionaryValue();
    ASSERT_TRUE(entry) << what;
    std::set<std::string> present{kCIAttributeDefault};
    if (parameter.displayName) present.insert(kCIAttributeDisplayName);
    if (parameter.type) present.insert(kCIAttributeType);
    if (parameter.minimum) present.insert(kCIAttributeMin);
    if (parameter.maximum) present.insert(kCIAttributeMax);
    if (parameter.sliderMinimum) present.insert(kCIAttributeSliderMin);
    if (parameter.sliderMaximum) present.insert(kCIAttributeSliderMax);
    if (parameter.identity) present.insert(kCIAttributeIdentity);
    std::set<std::string> held;
    for (const auto& [key, value] : entry->entries()) held.insert(key);
    EXPECT_EQ(held, present) << what;
    if (parameter.displayName) {
      EXPECT_EQ(entry->get(kCIAttributeDisplayName).stringValue(), parameter.displayName) << what;
    }
    if (parameter.type) {
      EXPECT_EQ(entry->get(kCIAttributeType).stringValue(), parameter.type) << what;
    }
    expectNumber(entry->get(kCIAttributeMin), parameter.minimum, what + " min");
    expectNumber(entry->get(kCIAttributeMax), parameter.maximum, what + " max");
    expectNumber(entry->get(kCIAttributeSliderMin), parameter.sliderMinimum, what + " slider min");
    expectNumber(entry->get(kCIAttributeSliderMax), parameter.sliderMaximum, what + " slider max");
    expectNumber(entry->get(kCIAttributeIdentity), parameter.identity, what + " identity");
    expectDefault(entry->get(kCIAttributeDefault), parameter.defaultValue, what + " default");
  }

  // A host translation shows on the next call, and goes with the hook.
  for (const char* language : {"fr", "de"}) {
    const ScopedLocalization localization(
        [language](std::string_view key, std::string_view value, std::string_view table) {
          EXPECT_EQ(value, "");
          EXPECT_EQ(table, "");
          return std::string(language) + ":" + std::string(key);
        });
    const auto translated = filter.customAttributes();
    for (const auto& parameter : expected) {
      if (!parameter.displayName) continue;
      EXPECT_EQ(displayName(*translated, parameter.key), std::string(language) + ":" + parameter.displayName);
    }
  }
  const auto english = filter.customAttributes();
  for (const auto& parameter : expected) {
    if (!parameter.displayName) continue;
    EXPECT_EQ(displayName(*english, parameter.key), parameter.displayName);
  }
}

inline Value number(double value) { return Value::number(value); }
inline Value color(double red, double green, double blue, double alpha) {
  return Value(CIColor::colorWithRed(red, green, blue, alpha));
}

// Raises PCBitmapContextCreateException: the named exception, with a reason
// that starts as `reasonPrefix`.
template <class Call>
void expectBitmapException(Call&& call, const std::string& reasonPrefix) {
  try {
    call();
    ADD_FAILURE() << "no exception raised";
  } catch (const NSException& exception) {
    EXPECT_EQ(exception.name(), kPCBitmapContextCreateException);
    EXPECT_EQ(exception.reason().substr(0, reasonPrefix.size()), reasonPrefix) << exception.reason();
  }
}

// ---- What the drop shadow and the inner shadow share ----

inline constexpr Rgba kRed{255, 0, 0, 255};
inline constexpr Rgba kTranslucentWhite{102, 102, 102, 102};  // white at alpha 0.4

// 60 × 60 with an opaque red square [20, 40) × [20, 40): bounds (20, 20, 20, 20).
inline Picture square() { return Picture(60, 60).fill(20, 20, 40, 40, kRed); }
// The square over a translucent band [20, 40) × [10, 20): bounds (20, 10, 20, 30).
inline Picture squareOverBand() { return square().fill(20, 10, 40, 20, kTranslucentWhite); }

// A shadow's parameters; `clip` is the drop shadow's alone.
struct Shadow {
  double angle = kThreePiOverTwo, offset = 3, blur = 3;
  bool clip = true;
  double color[4] = {0, 0, 0, 0.5};

  double dx() const { return std::cos(angle) * offset; }
  double dy() const { return std::sin(angle) * offset; }
  // The shadow colour at the strength of its alpha × `coverage` × `share`.
  Rgba cast(double coverage, double share = 1) const {
    const double tintColor[3] = {color[0], color[1], color[2]};
    return tint(tintColor, color[3] * coverage * share);
  }
};

// Defaults, then the angle, offset, blur and colour of `shadow`.
inline void configureShadow(PCCocoaFilter& filter, const Shadow& shadow) {
  filter.setDefaults();
  filter.setValue(number(shadow.angle), "inputAngle");
  filter.setValue(number(shadow.offset), "inputOffset");
  filter.setValue(number(shadow.blur), "inputBlur");
  filter.setValue(color(shadow.color[0], shadow.color[1], shadow.color[2], shadow.color[3]), "inputColor");
}

// One comparison with the reference: `shadowRect` is the rectangle the
// reference needs (where the clip or the sheet lies).
struct ShadowCase {
  const char* what;
  Picture (*content)();
  Shadow shadow;
  CGRect shadowRect;
  Path path;
  int tolerance;
};

// Each case configured by `configure`, rendered on its path and compared
// with `expected` (content, shadow, shadow rectangle, path).
template <class Filter, class Configure, class Expected>
void expectReferenceCases(Filter& filter, std::span<const ShadowCase> cases, Configure configure, Expected expected) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " (" + pathName(c.path) + ")");
    configure(filter, c.shadow);
    const Picture content = c.content();
    expectPicturesNear(render(filter, content, c.path), expected(content, c.shadow, c.shadowRect, c.path), c.tolerance);
  }
}

// With nothing set, offset and blur read 0 and there is no colour: nothing is cast.
inline void expectUnsetParametersDrawNoShadow(PCCocoaFilter& filter) {
  EXPECT_EQ(render(filter, squareOverBand(), Path::Image), squareOverBand());
  EXPECT_EQ(render(filter, squareOverBand(), Path::Bitmap), squareOverBand());
  EXPECT_EQ(render(filter, squareOverBand(), Path::BitmapHidden), Picture(60, 60));
}

// The descriptions of colour, angle, offset and blur, alike in both shadows.
inline std::vector<ExpectedParameter> shadowParameters() {
  return {
      {.key = "inputColor", .defaultValue = color(0, 0, 0, 0.5)},
      {.key = "inputAngle",
       .type = kCIAttributeTypeAngle,
       .minimum = 0,
       .maximum = kTwoPi,
       .sliderMinimum = 0,
       .sliderMaximum = kTwoPi,
       .defaultValue = number(kThreePiOverTwo)},
      {.key = "inputOffset",
       .displayName = "Offset",
       .type = kCIAttributeTypeDistance,
       .minimum = 0,
       .sliderMinimum = 0,
       .sliderMaximum = 100,
       .defaultValue = number(3)},
      {.key = "inputBlur",
       .displayName = "Blur",
       .type = kCIAttributeTypeDistance,
       .minimum = 0,
       .sliderMinimum = 0,
       .sliderMaximum = 100,
       .defaultValue = number(3)},
  };
}

// ---- Other resolutions of the host-bitmap path ----

// The host-bitmap path at `resolution`; the returned snapshot must be the entry content.
inline Picture renderBitmapPathAt(PCCocoaFilter& filter, const Picture& content, double resolution, bool hideOriginal) {
  filter.setValue(Value::boolean(hideOriginal), "inputHideOriginal");
  const auto bitmap = makeBitmap(content);
  const auto entry = Ref<CGImage>::adopt(filter.newDrawnBackdoorInContext(bitmap.get(), resolution));
  EXPECT_TRUE(entry && readImage(entry.get()) == content) << "the snapshot is not the entry content";
  return readBitmap(bitmap.get());
}

// How an image is sampled where it is drawn at another scale: bilinearly
// (images), or the pixel under the point (image masks, made not to interpolate).
enum class Sampling { Bilinear, Nearest };

// The picture as it lies on a bitmap of its own size under a scale of
// 1 / resolution: each pixel samples the picture at the point of user space
// under its centre; transparent beyond the picture.
inline Picture scaledPicture(const Picture& content, double resolution, Sampling sampling) {
  Plane channels[4] = {{0, 0, content.width(), content.height()},
                       {0, 0, content.width(), content.height()},
                       {0, 0, content.width(), content.height()},
                       {0, 0, content.width(), content.height()}};
  for (int y = 0; y < content.height(); ++y)
    for (int x = 0; x < content.width(); ++x) {
      const Rgba p = content.at(x, y);
      channels[0](x, y) = p.r, channels[1](x, y) = p.g, channels[2](x, y) = p.b, channels[3](x, y) = p.a;
    }
  Picture scaled(content.width(), content.height());
  for (int y = 0; y < content.height(); ++y)
    for (int x = 0; x < content.width(); ++x) {
      const double u = (x + 0.5) * resolution, v = (y + 0.5) * resolution;
      auto channel = [&](int i) {
        return sampling == Sampling::Nearest ? int(channels[i].at(int(std::floor(u)), int(std::floor(v))))
                                             : int(std::lround(channels[i].sample(u - 0.5, v - 0.5)));
      };
      scaled.set(x, y, {channel(0), channel(1), channel(2), channel(3)});
    }
  return scaled;
}

// 64 × 64 with an opaque red square [12, 28) × [12, 28): bounds (12, 12, 16,
// 16). On even coordinates it lands on whole pixels at resolution 2, [6, 14),
// and at 0.5, [24, 56).
inline Picture smallSquare() { return Picture(64, 64).fill(12, 12, 28, 28, kRed); }

// One comparison at a resolution other than 1: `deviceShadowRect` is where
// the clip or the sheet lies on the bitmap, in its pixels.
struct ScaledShadowCase {
  const char* what;
  double resolution;
  Shadow shadow;
  CGRect deviceShadowRect;
  Path path;  // Bitmap or BitmapHidden
  int tolerance;
};

// Each case on the host-bitmap path at its resolution, compared with
// `expected` (content, masked content, shadow, rectangle, path) made from the
// content as the bitmap shows it, the content as a mask of it shows it there,
// the shadow in device pixels and the rectangle on the bitmap.
template <class Filter, class Configure, class Expected>
void expectScaledReferenceCases(Filter& filter, std::span<const ScaledShadowCase> cases, Configure configure,
                                Expected expected) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at resolution " + std::to_string(c.resolution) + " (" + pathName(c.path) +
                 ")");
    configure(filter, c.shadow);
    const Picture content = smallSquare();
    expectPicturesNear(
        renderBitmapPathAt(filter, content, c.resolution, c.path == Path::BitmapHidden),
        expected(scaledPicture(content, c.resolution, Sampling::Bilinear),
                 scaledPicture(content, c.resolution, Sampling::Nearest), c.shadow, c.deviceShadowRect, c.path),
        c.tolerance);
  }
}

}  // namespace shadowtest
