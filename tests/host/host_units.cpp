// The host's own parts, below the command line: value syntax, PNG
// conversion to and from premultiplied RGBA, and filter aliases.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "PngFixtures.h"
#include "TestSupport.h"
#include "tamsel/TamselBundle.h"
#include "tamsel/sdk/Bundle.h"
#include "tamsel/sdk/PendingFile.h"
#include "tamsel/sdk/PngFile.h"
#include "tamsel/sdk/Status.h"
#include "tamsel/sdk/ValueSyntax.h"

namespace fs = std::filesystem;
using tamsel::sdk::ValueKind;

namespace {

using HostTest = TemporaryFolderTest;

// ---- value syntax ----

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// An empty expected means that the text must be refused, so comparing two optionals tests refusal
// and value in a single check.
struct NumberCase {
  const char* text;
  std::optional<double> expected;
};

TEST(ValueSyntax, NumbersReadAsTheCLocaleReadsThem) {
  const NumberCase cases[] = {
      {"3", 3},
      {"-0.5", -0.5},
      {"+2", 2},
      {"2.5e-1", 0.25},
      {"1E3", 1000},
      {"0x1p4", 16},
      {"inf", kInfinity},
      {"-INF", -kInfinity},
      {"Infinity", kInfinity},
      {"", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3,5", std::nullopt},
      {"three", std::nullopt},
      {"1e", std::nullopt},
  };
  // The comparison is exact, which works because the finite values in the table have exact
  // doubles: 0x1p4 is 1 · 2^4 = 16, and 2.5e-1 is 0.25.
  for (const auto& [text, expected] : cases) EXPECT_EQ(tamsel::sdk::parseNumber(text), expected) << text;
  // NaN is unequal even to itself, so these spellings cannot sit in the table above and are tested
  // with isnan instead.
  for (const char* nan : {"nan", "NaN", "NAN", "-nan"}) {
    const auto parsed = tamsel::sdk::parseNumber(nan);
    ASSERT_TRUE(parsed) << nan;
    EXPECT_TRUE(std::isnan(*parsed)) << nan;
  }
}

TEST(ValueSyntax, AnglesInRadiansOrDegrees) {
  // EXPECT_EQ compares doubles bit for value, with no tolerance: the conversion of 270 degrees has
  // to round to the same double as 3 * M_PI / 2. A change in the order of its multiplication and
  // division can break this.
  EXPECT_EQ(tamsel::sdk::parseValue("270deg", ValueKind::Angle)->doubleValue(), 3 * M_PI / 2);
  EXPECT_EQ(tamsel::sdk::parseValue("90Deg", ValueKind::Angle)->doubleValue(), M_PI / 2);
  EXPECT_EQ(tamsel::sdk::parseValue("-45deg", ValueKind::Angle)->doubleValue(), -M_PI / 4);
  // Without a suffix the number is taken as radians and passed on unchanged.
  EXPECT_EQ(tamsel::sdk::parseValue("1.5", ValueKind::Angle)->doubleValue(), 1.5);
  // The suffix has to follow a number directly and end the text; a space before it, letters after
  // it or a degree sign make the whole value invalid.
  for (const char* bad : {"deg", "90 deg", "90degrees", "90°"})
    EXPECT_FALSE(tamsel::sdk::parseValue(bad, ValueKind::Angle)) << bad;
}

TEST(ValueSyntax, BooleansAreTrueFalseOneOrZero) {
  for (const char* yes : {"true", "TRUE", "1"}) {
    const auto value = tamsel::sdk::parseValue(yes, ValueKind::Boolean);
    // This has to stop the test on an empty result, because the next lines dereference the
    // optional.
    ASSERT_TRUE(value) << yes;
    EXPECT_EQ(value->kind(), tamsel::Value::Kind::Boolean);
    EXPECT_TRUE(value->boolValue());
  }
  for (const char* no : {"false", "False", "0"})
    EXPECT_FALSE(tamsel::sdk::parseValue(no, ValueKind::Boolean)->boolValue());
  // "2" and "0.0" are refused although they are numbers: a Boolean is matched by its spelling, not
  // read as a number and compared with zero.
  for (const char* bad : {"yes", "2", "", "0.0"}) EXPECT_FALSE(tamsel::sdk::parseValue(bad, ValueKind::Boolean)) << bad;
}

// Adds nothing to its base; it gives the tests that create CIColor objects a suite name of their
// own.
class ColourSyntax : public LeakCheckedTest {};

// Three components get an alpha of 1. A pair of hex digits is divided by 255, so 80 becomes 128 /
// 255 and 40 becomes 64 / 255.
TEST_F(ColourSyntax, ComponentsOrHex) {
  struct Case {
    const char* text;
    std::array<double, 4> expected;
  };
  const Case cases[] = {
      {"1,0.5,0", {1, 0.5, 0, 1}},         {"0,0,0,0.25", {0, 0, 0, 0.25}},
      {"2,-1,0.5", {2, -1, 0.5, 1}},  // passed on out of range, as a host may
      {"#ff8000", {1, 128 / 255.0, 0, 1}}, {"#FF800040", {1, 128 / 255.0, 0, 64 / 255.0}},
  };
  for (const auto& [text, expected] : cases) {
    const auto value = tamsel::sdk::parseValue(text, ValueKind::Color);
    // Two things can be absent here, the parsed value and the colour in it, and the line below
    // dereferences both.
    ASSERT_TRUE(value && value->colorValue()) << text;
    const CIColor& colour = *value->colorValue();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The arrays compare exactly, so components must come back without rounding or
    // clamping.
    EXPECT_EQ((std::array{colour.red(), colour.green(), colour.blue(), colour.alpha()}), expected) << text;
  }
  // These cover too few and too many components, five and seven hex digits, digits that are not
  // hex, a bare word, an empty component and an empty text.
  for (const char* bad : {"1,0", "1,0,0,0,0", "#ff800", "#ff80001", "#gg0000", "reddish", "1,,0", ""})
    EXPECT_FALSE(tamsel::sdk::parseValue(bad, ValueKind::Color)) << bad;
}

TEST_F(ColourSyntax, KindFollowsTheTypeThenTheDefault) {
  // Builds the attributes of one input. A null type leaves the type key out altogether, so that
  // only the default value can decide the kind.
  auto describe = [](const char* type, tamsel::Value defaultValue) {
    auto attributes = tamsel::Dictionary::make();
    if (type) attributes->set(kCIAttributeType, tamsel::Value::string(type));
    attributes->set(kCIAttributeDefault, std::move(defaultValue));
    return tamsel::sdk::valueKindOf(*attributes);
  };
  EXPECT_EQ(describe(kCIAttributeTypeBoolean, tamsel::Value::boolean(true)), ValueKind::Boolean);
  EXPECT_EQ(describe(nullptr, tamsel::Value::boolean(false)), ValueKind::Boolean);
  EXPECT_EQ(describe(nullptr, tamsel::Value(CIColor::colorWithRed(0, 0, 0, 1))), ValueKind::Color);
  EXPECT_EQ(describe(kCIAttributeTypeAngle, tamsel::Value::number(1)), ValueKind::Angle);
  // A distance has no syntax of its own and is read as a plain number.
  EXPECT_EQ(describe(kCIAttributeTypeDistance, tamsel::Value::number(3)), ValueKind::Number);
  // With neither a type nor a telling default, the kind falls back to Number.
  EXPECT_EQ(describe(nullptr, tamsel::Value()), ValueKind::Number);
}

// The expected names show the rule: a leading PC and a trailing EffectFilter are dropped, a hyphen
// separates the remaining capitalised words and all is put in lower case. "Sparkle" has neither
// affix and is only put in lower case.
TEST(FilterAliases, FromTheClassName) {
  EXPECT_EQ(tamsel::sdk::aliasForClassName("PCShadowEffectFilter"), "shadow");
  EXPECT_EQ(tamsel::sdk::aliasForClassName("PCInnerShadowEffectFilter"), "inner-shadow");
  EXPECT_EQ(tamsel::sdk::aliasForClassName("PCOuterGlowEffectFilter"), "outer-glow");
  EXPECT_EQ(tamsel::sdk::aliasForClassName("Sparkle"), "sparkle");
}

// ---- PNG in ----

struct Premultiplied {
  // The order matches the bytes of a pixel in the reader's buffer, and the defaulted comparison
  // lets a check compare a whole pixel at once.
  std::uint8_t r, g, b, a;
  friend bool operator==(const Premultiplied&, const Premultiplied&) = default;
};

struct LayoutCase {
  const char* name;
  fixtures::RawPng png;  // one row of two pixels
  Premultiplied first, second;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const LayoutCase& layout, std::ostream* out) { *out << layout.name; }

std::vector<LayoutCase> layoutCases() {
  using fixtures::RawPng;
  // Wraps the bytes of a single row in a 2 × 1 image. Samples of 16 bits go high byte first, and
  // those below 8 bits are packed from the top bit down: 0b10110000 at 2 bits starts with 2 and 3,
  // which scale to 170 and 255.
  const auto one = [](int colorType, int bitDepth, std::vector<std::uint8_t> row) {
    return RawPng{2, 1, colorType, bitDepth, false, {std::move(row)}, {}, {}, std::nullopt};
  };
  // In Rgba8, 200 · 128 / 255 = 100.4 gives 100, and 1 · 128 / 255 = 0.502 gives 1 where
  // truncation would give 0. In Gray16, 0x1234 is 4660, and 4660 / 257 = 18.1 gives 18.
  std::vector<LayoutCase> cases = {
      // Straight to premultiplied: p = round(c · a / 255), half away from zero.
      {"Rgba8", one(PNG_COLOR_TYPE_RGBA, 8, {200, 100, 1, 128, 255, 255, 255, 0}), {100, 50, 1, 128}, {0, 0, 0, 0}},
      {"Rgb8", one(PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 40, 50, 60}), {10, 20, 30, 255}, {40, 50, 60, 255}},
      // 16 bits to 8: round(v / 257): 0x8080 is 128 exactly, 0x807f 127.996, 0x0080 0.498.
      {"Rgba16",
       one(PNG_COLOR_TYPE_RGBA, 16, {0x80, 0x80, 0x80, 0x7f, 0x00, 0x80, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0xff, 0xff}),
       {128, 128, 0, 255},
       {0, 0, 0, 255}},
      {"Gray8", one(PNG_COLOR_TYPE_GRAY, 8, {7, 250}), {7, 7, 7, 255}, {250, 250, 250, 255}},
      {"GrayAlpha8", one(PNG_COLOR_TYPE_GRAY_ALPHA, 8, {255, 51, 100, 0}), {51, 51, 51, 51}, {0, 0, 0, 0}},
      {"Gray16", one(PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xff, 0xff}), {18, 18, 18, 255}, {255, 255, 255, 255}},
      // Bits below 8 are scaled to the full range: 1 of 1 bit is 255.
      {"Gray1", one(PNG_COLOR_TYPE_GRAY, 1, {0b01000000}), {0, 0, 0, 255}, {255, 255, 255, 255}},
      {"Gray2", one(PNG_COLOR_TYPE_GRAY, 2, {0b10110000}), {170, 170, 170, 255}, {255, 255, 255, 255}},
  };
  // The row now holds palette indexes, not samples: the first pixel takes entry 0 and the second
  // entry 1.
  auto palette = one(PNG_COLOR_TYPE_PALETTE, 8, {0, 1});
  palette.palette = {255, 0, 0, 0, 0, 200};
  // One alpha for each palette entry. The second entry's blue of 200 at alpha 100 premultiplies to
  // 200 · 100 / 255 = 78.4, hence 78.
  palette.paletteAlpha = {255, 100};
  cases.push_back({"PaletteWithTransparency", palette, {255, 0, 0, 255}, {0, 0, 78, 100}});
  auto keyed = one(PNG_COLOR_TYPE_GRAY, 8, {9, 80});
  // A gray sample equal to the key becomes fully transparent, which premultiplies to four zeros;
  // 80 differs from it and stays opaque.
  keyed.transparentGray = 9;
  cases.push_back({"GrayWithTransparentKey", keyed, {0, 0, 0, 0}, {80, 80, 80, 255}});
  auto interlaced = one(PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6});
  // Interlacing changes only the order of the data in the file, so the pixels expected are those
  // of the plain layout.
  interlaced.interlaced = true;
  cases.push_back({"Interlaced", interlaced, {1, 2, 3, 255}, {4, 5, 6, 255}});
  return cases;
}

// HostTest already brings in testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second copy of that base.
class PngLayoutTest : public HostTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(PngLayoutTest, ReadsAsPremultipliedRgba8) {
  const auto& layout = GetParam();
  fixtures::writeRaw(file("in.png"), layout.png);
  const auto image = tamsel::sdk::readPng(file("in.png"));
  // The size is asserted before the pixels are indexed: two pixels of four bytes put the second at
  // offset 4.
  ASSERT_EQ(image.width, 2u);
  ASSERT_EQ(image.height, 1u);
  const auto& p = image.pixels;
  EXPECT_EQ((Premultiplied{p[0], p[1], p[2], p[3]}), layout.first);
  EXPECT_EQ((Premultiplied{p[4], p[5], p[6], p[7]}), layout.second);
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, PngLayoutTest, testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, RefusesWhatIsNotAReadablePng) {
  fixtures::writeText(file("text.png"), "hello");
  fixtures::writeText(file("empty.png"), "");
  fixtures::writeRaw(
      file("good.png"),
      {4, 4, PNG_COLOR_TYPE_GRAY, 8, false, std::vector(4, std::vector<std::uint8_t>(4, 9)), {}, {}, std::nullopt});
  // The signature takes 8 bytes and the header chunk 25, so 40 bytes keep both whole and end 7
  // bytes into what follows. The failure therefore comes after the file has been recognised as a
  // PNG.
  fixtures::writeText(file("truncated.png"), fixtures::readText(file("good.png")).substr(0, 40));
  for (const char* name : {"missing.png", "text.png", "empty.png", "truncated.png"}) {
    try {
      tamsel::sdk::readPng(file(name));
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << name << " was read";
    } catch (const tamsel::sdk::Failure& failure) {
      EXPECT_EQ(failure.status(), tamsel::sdk::ExitStatus::InputOutput) << name;
      EXPECT_NE(std::string(failure.what()).find(name), std::string::npos) << failure.what();
    }
  }
}

// ---- PNG out ----

TEST_F(HostTest, WritesStraightRgba8) {
  // Back to straight: c = min(255, round(p · 255 / a)); alpha 0 is (0, 0, 0, 0).
  tamsel::sdk::RgbaImage image{4, 1, {64, 0, 255, 128, 200, 10, 0, 100, 9, 9, 9, 0, 1, 2, 3, 255}};
  {
    // The block ends this object's life before the file is read back, and it is commit() that puts
    // the result in place.
    tamsel::sdk::PendingFile out(file("out.png"));
    tamsel::sdk::writePng(out.stream(), image, file("out.png"));
    out.commit();
  }
  // Read with the fixture's reader, which yields straight colour; readPng would premultiply again
  // and could hide a mistake in the writer.
  const auto written = fixtures::readRgba8(file("out.png"));
  ASSERT_EQ(written.pixels.size(), 4u);
  EXPECT_EQ(written.pixels[0], (fixtures::Rgba{128, 0, 255, 128}));  // 64 · 255 / 128 = 127.5 → 128; 255 capped
  // Red is 200 · 255 / 100 = 510, capped at 255; green is 25.5, rounded up to 26.
  EXPECT_EQ(written.pixels[1], (fixtures::Rgba{255, 26, 0, 100}));   // a colour above its alpha: capped
  EXPECT_EQ(written.pixels[2], (fixtures::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(written.pixels[3], (fixtures::Rgba{1, 2, 3, 255}));
}

TEST_F(HostTest, PendingFileReplacesTheTargetOnlyWhenCommitted) {
  fixtures::writeText(file("out.png"), "earlier");
  {
    // Goes out of scope without commit(), so its destructor has to discard what was written and
    // leave the target alone.
    tamsel::sdk::PendingFile abandoned(file("out.png"));
    std::fputs("half written", abandoned.stream());
  }
  EXPECT_EQ(fixtures::readText(file("out.png")), "earlier");
  {
    tamsel::sdk::PendingFile committed(file("out.png"));
    std::fputs("complete", committed.stream());
    committed.commit();
  }
  EXPECT_EQ(fixtures::readText(file("out.png")), "complete");
  // No temporary file is left behind either way.
  EXPECT_EQ(std::distance(fs::directory_iterator(file("")), fs::directory_iterator()), 1);
}

// ---- the bundle's entry points ----

class BundleEntryPoints : public LeakCheckedTest {
protected:
  // The bundle stays open for the whole program, as a host keeps it.
  static void* library() {
    // The static runs dlopen once, on the first call, and keeps its result even if it is null.
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
    // bundle's symbols out of the global scope, so they are reached through dlsym.
    static void* const opened = dlopen(TAMSEL_TEST_BUNDLE "/libTamsel.so", RTLD_NOW | RTLD_LOCAL);
    return opened;
  }
  template <class Function>
  static Function entryPoint(const char* name) {
    // Gives null for a missing symbol, so callers assert the pointer before using it. Nothing
    // checks that Function matches the symbol; the caller has to pair them correctly.
    return reinterpret_cast<Function>(dlsym(library(), name));
  }
};

TEST_F(BundleEntryPoints, MakeTheDescribedClassesAndNothingElse) {
  ASSERT_TRUE(library()) << dlerror();
  const auto load = entryPoint<TamselImageUnitLoadFunction>(kTamselImageUnitLoadSymbol);
  const auto create = entryPoint<TamselCreateFilterFunction>(kTamselCreateFilterSymbol);
  ASSERT_TRUE(load && create);
  EXPECT_TRUE(load(nullptr));
  // The class names come from the bundle's description, so the loop checks that each class
  // described can in fact be made by the library.
  const auto bundle = tamsel::sdk::Bundle::load(std::string(TAMSEL_TEST_BUNDLE));
  for (const auto& described : bundle->filters()) {
    // The Ref takes over the reference that create returns without adding one, which is why the
    // count below must be exactly 1.
    auto filter = tamsel::Ref<CIFilter>::adopt(create(described.className.c_str()));
    ASSERT_TRUE(filter) << described.className;
    EXPECT_EQ(filter->retainCount(), 1u) << described.className;
    EXPECT_TRUE(filter->customAttributes()->contains("inputHideOriginal")) << described.className;
  }
  // The next test makes this filter through CIFilter, yet the bundle's own entry point must refuse
  // it, as it must an empty or null name.
  EXPECT_EQ(create("CIGaussianBlur"), nullptr);
  EXPECT_EQ(create(""), nullptr);
  EXPECT_EQ(create(nullptr), nullptr);
}

TEST_F(BundleEntryPoints, BitmapPathOfItsOwnFiltersOnly) {
  ASSERT_TRUE(library()) << dlerror();
  const auto create = entryPoint<TamselCreateFilterFunction>(kTamselCreateFilterSymbol);
  const auto draw = entryPoint<TamselNewDrawnBackdoorInContextFunction>(kTamselNewDrawnBackdoorInContextSymbol);
  ASSERT_TRUE(create && draw);
  auto space = tamsel::Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
  // A row is 16 pixels of 4 bytes, hence the 64 bytes per row that the offset further down relies
  // on.
  auto bitmap = tamsel::Ref<CGContext>::adopt(
      CGBitmapContextCreate(nullptr, 16, 16, 8, 64, space.get(), kCGImageAlphaPremultipliedLast));
  CGContextSetRGBFillColor(bitmap.get(), 1, 0, 0, 1);
  CGContextFillRect(bitmap.get(), CGRectMake(4, 4, 8, 8));

  auto shadow = tamsel::Ref<CIFilter>::adopt(create("PCShadowEffectFilter"));
  shadow->setDefaults();
  // Draws into the bitmap itself and returns a separate image, which the caller owns and adopts
  // here.
  auto snapshot = tamsel::Ref<CGImage>::adopt(draw(shadow.get(), bitmap.get(), 1.0));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(CGImageGetWidth(snapshot.get()), 16u);
  const auto* pixels = static_cast<const std::uint8_t*>(CGBitmapContextGetData(bitmap.get()));
  // Bitmap memory starts with the top row while y counts from the bottom, so y = 2 is row 13, and
  // 13 · 64 + 8 · 4 + 3 = 867 is the alpha at x = 8. The square starts at y = 4, so only the
  // shadow can have coloured this pixel.
  EXPECT_GT(pixels[(16 - 1 - 2) * 64 + 8 * 4 + 3], 0) << "the shadow below the square";

  auto blur = CIFilter::filterWithName("CIGaussianBlur");
  EXPECT_EQ(draw(blur.get(), bitmap.get(), 1.0), nullptr);
}

}  // namespace
