// End-to-end tests of the tamsel command: it is run as a user runs it, on
// PNG files made here, and judged by its exit status, its messages and the
// pixels of what it writes.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "CommandRunner.h"
#include "PngFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using fixtures::Image;
using fixtures::ProgramRun;
using fixtures::Rgba;
using nlohmann::json;

namespace {

// The content of most inputs: an opaque blue square, (24, 40) to (72, 80) in
// user space (y up), on a 96 × 96 transparent image: room below for a
// reflection, around for shadows and glows.
constexpr std::uint32_t kSide = 96;
// The far edges are exclusive: the square fills x 24 to 71 and y 40 to 79, so a probe at y 80 or
// above, or at y 39 or below, is off the content.
constexpr std::uint32_t kLeft = 24, kBottom = 40, kWidth = 48, kHeight = 40;
// Its luminance is about 88.7 of 255, which leaves room for an effect to move it by kVisibleChange
// either way. Blue well above red lets a yellow glow show as red rising and blue falling.
constexpr Rgba kContent{60, 90, 160, 255};

// 2/255: an opaque pixel survives the PNG round trip exactly, but a probe
// that an effect should not reach may still get the last few 1/255 of a
// blur's tail.
constexpr int kUnchangedTolerance = 2;
// 8/255: the least change that counts as the effect being there; every
// effect at its defaults changes its probed pixels by far more.
constexpr int kVisibleChange = 8;

// The default content of writeInput. A test that needs more on the picture takes this one and
// fills further squares into it.
Image contentImage() {
  Image image(kSide, kSide);
  image.fill(kLeft, kBottom, kWidth, kHeight, kContent);
  return image;
}

// The weights add up to 1, so the result keeps the 0 to 255 scale of the channels. Alpha plays no
// part: an empty black pixel gives 0, as dark as an opaque one, so a check that cares about
// presence has to look at alpha as well.
double luminance(Rgba pixel) { return 0.2126 * pixel.r + 0.7152 * pixel.g + 0.0722 * pixel.b; }

// The worst channel decides, and alpha counts like a colour: (60, 90, 160, 255) against (60, 90,
// 160, 250) gives 5. A sum or an average would let several small errors hide, or add up to, a
// large one.
int largestDifference(Rgba a, Rgba b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

std::string describePixel(Rgba pixel) {
  return "(" + std::to_string(pixel.r) + ", " + std::to_string(pixel.g) + ", " + std::to_string(pixel.b) + ", " +
         std::to_string(pixel.a) + ")";
}

// Each test works inside its own folder, so the file names passed to the command are relative to
// it, while the test reads the same files back through file().
class CommandTest : public TemporaryFolderTest {
protected:
  // Runs the command in the test's folder. Unless a test says otherwise it
  // finds the bundle beside itself, as it does in the build tree.
  ProgramRun tamsel(std::vector<std::string> arguments,
                    std::map<std::string, std::optional<std::string>> environment = {}) {
    // The program itself has to come first in the list handed to runProgram. The vector was taken
    // by value, so the insertion leaves the caller's list, such as the arguments of a FailureCase,
    // as it was.
    arguments.insert(arguments.begin(), TAMSEL_COMMAND);
    // try_emplace adds the entry only if the key is absent: a test that passes its own
    // TAMSEL_BUNDLE keeps it, and every other run gets the entry with no value.
    environment.try_emplace("TAMSEL_BUNDLE", std::nullopt);
    return fixtures::runProgram(arguments, folder(), environment);
  }

  // The names in the test's folder: what a run has left behind.
  std::set<std::string> entries() const {
    // A set, because directory_iterator promises no order and two listings must compare equal if
    // they hold the same names. Only the top level is listed, and only names: a file overwritten
    // in place does not show here, which is why FailureTest also reads out.png.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename().string());
    return names;
  }

  // Returns the picture it wrote, so a test can compare output pixels with the input without
  // decoding the file again. A name with a folder in it needs that folder to exist first.
  Image writeInput(const std::string& name, const Image& image = contentImage()) {
    fixtures::writeRgba8(file(name), image);
    return image;
  }
};

// ---- list and describe ----

struct FilterClass {
  // Selects the table in expectedTable and names the parameterised tests, so it has to be unique
  // and made of characters that a test name may hold.
  const char* className;
  // The short name accepted on the command line. Its hyphens keep it out of the test names, but
  // the demo's file names are built from it.
  const char* alias;
  // The English text, which is also the key under which a translation file is searched.
  const char* displayName;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing parameterised test
// would print the struct as raw bytes.
void PrintTo(const FilterClass& filter, std::ostream* out) { *out << filter.className; }

// The order counts. The JSON listing is compared with it as an array,
// TranslationsServeTheDisplayNames expects the drop shadow at index 0, and kEffectCases picks its
// filters by index, so a new class belongs at the end unless those are changed too.
constexpr FilterClass kFilterClasses[] = {
    {"PCShadowEffectFilter", "shadow", "Drop Shadow"},
    {"PCInnerShadowEffectFilter", "inner-shadow", "Inner Shadow"},
    {"PCReflectionEffectFilter", "reflection", "Reflection"},
    {"PCGlassEffectFilter", "glass", "Glass"},
    {"PCPlasticEffectFilter", "plastic", "Plastic"},
    {"PCShineEffectFilter", "shine", "Shine"},
    {"PCOuterGlowEffectFilter", "outer-glow", "Outer Glow"},
    {"PCInnerGlowEffectFilter", "inner-glow", "Inner Glow"},
};

// The JSON form is held to the exact content, the plain text only to mentioning the names, so the
// text layout can change without breaking this test.
TEST_F(CommandTest, ListNamesEveryFilterOfTheBundle) {
  const auto run = tamsel({"list", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto expected = json::array();
  for (const auto& filter : kFilterClasses)
    expected.push_back({{"class", filter.className},
                        {"alias", filter.alias},
                        {"displayName", filter.displayName},
                        {"category", "Stylize"}});
  // Parsed values are compared, so whitespace and the order of keys within an object do not
  // matter, but the order of the filters in the array does.
  EXPECT_EQ(json::parse(run.out), expected);

  const auto text = tamsel({"list"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const auto& filter : kFilterClasses) {
    EXPECT_NE(text.out.find(filter.className), std::string::npos) << filter.className;
    EXPECT_NE(text.out.find(filter.displayName), std::string::npos) << filter.displayName;
  }
}

// The parameter tables of the eight effects, as describe --json spells them.
const json kHideOriginal = {{"kCIAttributeType", "kCIAttributeTypeBoolean"},
                            {"kCIAttributeDisplayName", "Hide Original Content"},
                            {"kCIAttributeDefault", false}};
// Angles are in radians. The comparison of parsed JSON is exact, so describe has to print enough
// digits for this very double to come back.
constexpr double kTwoPi = 6.283185307179586;

// There is no display name in this table. As whole tables are compared for equality, describe must
// leave the name out for angles too. The defaults used below are 4.71238898038469, which is 270
// degrees, and 1.5707963267948966, which is 90.
json angle(double defaultValue) {
  return {{"kCIAttributeType", "kCIAttributeTypeAngle"},
          {"kCIAttributeMin", 0},
          {"kCIAttributeMax", kTwoPi},
          {"kCIAttributeSliderMin", 0},
          {"kCIAttributeSliderMax", kTwoPi},
          {"kCIAttributeDefault", defaultValue}};
}
// The slider stops at 100, but there is no kCIAttributeMax: a distance has no stated upper bound.
// The failure cases build on this with inputBlur=1e6, which is expected to get as far as creating
// the bitmap and end in status 3, not in a usage error.
json distance(const char* name, double defaultValue) {
  return {{"kCIAttributeType", "kCIAttributeTypeDistance"},
          {"kCIAttributeDisplayName", name},
          {"kCIAttributeMin", 0},
          {"kCIAttributeSliderMin", 0},
          {"kCIAttributeSliderMax", 100},
          {"kCIAttributeDefault", defaultValue}};
}
// The limits are written as integers and the default as a double. The JSON library compares
// numbers across the two kinds by value, so 1 here matches 1.0 in the output.
json fraction(const char* name, double defaultValue) {
  return {{"kCIAttributeType", "kCIAttributeTypeScalar"},
          {"kCIAttributeDisplayName", name},
          {"kCIAttributeMin", 0},
          {"kCIAttributeMax", 1},
          {"kCIAttributeSliderMin", 0},
          {"kCIAttributeSliderMax", 1},
          {"kCIAttributeDefault", defaultValue}};
}
// Only the default is listed, as an array of red, green, blue and alpha from 0 to 1; neither a
// type nor a display name is expected.
json colour(double r, double g, double b, double a) { return {{"kCIAttributeDefault", {r, g, b, a}}}; }

// Shared by the drop shadow and the inner shadow, which differ only in the clip switch. The angle
// of 270 degrees points down, as y runs up. With an offset of 3 the drop shadow's lower edge moves
// from 40 to 37, which is where its probe looks, and the inner shadow darkens the strip under the
// top edge.
json shadowTable(bool withClip) {
  json table = {{"inputHideOriginal", kHideOriginal},
                {"inputColor", colour(0, 0, 0, 0.5)},
                {"inputAngle", angle(4.71238898038469)},
                {"inputOffset", distance("Offset", 3)},
                {"inputBlur", distance("Blur", 3)}};
  // The inner shadow must not have this key at all: an extra key fails the comparison just as a
  // missing one does.
  if (withClip)
    table["inputClipShadow"] = {{"kCIAttributeType", "kCIAttributeTypeBoolean"},
                                {"kCIAttributeDisplayName", "Clip Shadow with Content"},
                                {"kCIAttributeDefault", true}};
  return table;
}

// Shared by both glows. The colour is opaque yellow with no blue in it, which is what the
// Yellowish and Yellower checks rely on.
json glowTable() {
  return {{"inputHideOriginal", kHideOriginal}, {"inputColor", colour(1, 1, 0, 1)}, {"inputSize", distance("Size", 5)}};
}

// Picks the table by class name. The two glow classes are not tested for: they reach the last
// line, and so would a name that no branch knows. A filter added to kFilterClasses therefore needs
// a branch here, or it is held to the glow table.
json expectedTable(std::string_view className) {
  if (className == "PCShadowEffectFilter") return shadowTable(true);
  if (className == "PCInnerShadowEffectFilter") return shadowTable(false);
  if (className == "PCReflectionEffectFilter") {
    auto opacity = fraction("Opacity", 0.3);
    // Only the reflection's opacity carries an identity value, so it is added to this copy and not
    // in fraction(), where the horizons and the curve would get it too.
    opacity["kCIAttributeIdentity"] = 0;
    return {{"inputHideOriginal", kHideOriginal},
            {"inputOpacity", opacity},
            {"inputHeight", distance("Height", 30)},
            {"inputSpacing", distance("Spacing", 1)}};
  }
  // The two colours are written out because, unlike those made by colour(), they have display
  // names.
  if (className == "PCGlassEffectFilter")
    return {{"inputHideOriginal", kHideOriginal},
            {"inputLightColor", {{"kCIAttributeDisplayName", "Light Color"}, {"kCIAttributeDefault", {1, 1, 1, 0.3}}}},
            {"inputDarkColor", {{"kCIAttributeDisplayName", "Dark Color"}, {"kCIAttributeDefault", {0, 0, 0, 0.5}}}},
            {"inputHorizon", fraction("Horizon", 0.7)},
            {"inputCurve", fraction("Curve", 0.5)},
            {"inputFlipCurve",
             {{"kCIAttributeType", "kCIAttributeTypeBoolean"},
              {"kCIAttributeDisplayName", "Flip Curve"},
              {"kCIAttributeDefault", false}}}};
  if (className == "PCPlasticEffectFilter")
    return {{"inputHideOriginal", kHideOriginal},
            {"inputColor", colour(1, 1, 1, 0.3)},
            {"inputHorizon", fraction("Horizon", 0.5)}};
  if (className == "PCShineEffectFilter")
    return {{"inputHideOriginal", kHideOriginal},
            {"inputColor", colour(1, 1, 1, 0.3)},
            {"inputAngle", angle(1.5707963267948966)},
            {"inputHorizon", fraction("Horizon", 0.5)}};
  return glowTable();
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one CommandTest already has.
class DescribeTest : public CommandTest, public testing::WithParamInterface<FilterClass> {};

TEST_P(DescribeTest, DescribesTheParameterTable) {
  const auto& filter = GetParam();
  // By class name and by alias alike.
  for (const char* name : {filter.className, filter.alias}) {
    // Both names must lead to the same table. The loop's messages carry the name in use, so a
    // failure shows which of the two was not resolved properly.
    const auto run = tamsel({"describe", name, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Equality covers the table in both directions: a parameter or attribute that is missing,
    // added or changed fails here.
    EXPECT_EQ(json::parse(run.out), expectedTable(filter.className)) << name;
  }
  const auto text = tamsel({"describe", filter.alias});
  ASSERT_EQ(text.status, 0) << text.err;
  // The table needs a name of its own: items() only refers to the object it is called on, and a
  // temporary would be gone before the loop ran.
  const auto table = expectedTable(filter.className);
  for (const auto& [key, attributes] : table.items()) {
    EXPECT_NE(text.out.find(key), std::string::npos) << key;
    // Angles and plain colours have no display name. The check has to come first, since reading an
    // absent key of a const JSON object through operator[] is undefined.
    if (attributes.contains("kCIAttributeDisplayName")) {
      const auto name = attributes["kCIAttributeDisplayName"].get<std::string>();
      EXPECT_NE(text.out.find(name), std::string::npos) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFilter, DescribeTest, testing::ValuesIn(kFilterClasses),
                         [](const auto& info) { return std::string(info.param.className); });

TEST_F(CommandTest, TranslationsServeTheDisplayNames) {
  // The keys are the English display names and not parameter keys such as inputOffset. One file
  // serves both commands below: it holds the name of a parameter for describe and the name of a
  // filter for list.
  fixtures::writeText(file("de.json"), R"({"Offset": "Versatz", "Drop Shadow": "Schlagschatten"})");
  const auto described = tamsel({"describe", "shadow", "--json", "--translations", "de.json"});
  ASSERT_EQ(described.status, 0) << described.err;
  const auto table = json::parse(described.out);
  EXPECT_EQ(table["inputOffset"]["kCIAttributeDisplayName"], "Versatz");
  EXPECT_EQ(table["inputBlur"]["kCIAttributeDisplayName"], "Blur");  // no translation: the English text

  const auto listed = tamsel({"list", "--json", "--translations", "de.json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // Index 0 is the drop shadow, because list keeps the order of kFilterClasses.
  EXPECT_EQ(json::parse(listed.out)[0]["displayName"], "Schlagschatten");
}

// ---- apply at the defaults ----

enum class Expect {
  Unchanged,    // as the input, within kUnchangedTolerance
  Transparent,  // alpha within kUnchangedTolerance of 0
  Lighter,      // luminance up by kVisibleChange at least
  Darker,       // luminance down by kVisibleChange at least
  DarkShade,    // a visible, nearly black shade where the input is transparent
  Yellowish,    // a visible glow, red and green well above blue
  Yellower,     // the input pushed towards yellow: red up, blue down
  FaintCopy,    // the input's colour at 30 % strength, give or take the fade
};

struct Probe {
  std::uint32_t x, y;  // user space, y up
  Expect expect;
};

struct EffectCase {
  // A copy of an entry of kFilterClasses, chosen by index in the table below.
  FilterClass filter;
  // Every case pairs pixels where the effect must show with at least one that it must leave alone,
  // so a run that does nothing and one that paints over everything both fail.
  std::vector<Probe> probes;
};

void PrintTo(const EffectCase& effect, std::ostream* out) { *out << effect.filter.className; }

// Where each effect shows at its defaults on the content square: left 24,
// bottom 40, right 72, top 80.
const EffectCase kEffectCases[] = {
    {kFilterClasses[0], {{48, 37, Expect::DarkShade}, {48, 60, Expect::Unchanged}, {48, 90, Expect::Transparent}}},
    {kFilterClasses[1], {{48, 78, Expect::Darker}, {48, 60, Expect::Unchanged}, {48, 90, Expect::Transparent}}},
    {kFilterClasses[2], {{48, 36, Expect::FaintCopy}, {48, 5, Expect::Transparent}, {48, 60, Expect::Unchanged}}},
    {kFilterClasses[3], {{48, 78, Expect::Lighter}, {48, 42, Expect::Darker}, {48, 90, Expect::Transparent}}},
    {kFilterClasses[4], {{26, 78, Expect::Lighter}, {70, 42, Expect::Unchanged}, {48, 90, Expect::Transparent}}},
    {kFilterClasses[5], {{48, 60, Expect::Lighter}, {24, 60, Expect::Unchanged}, {48, 90, Expect::Transparent}}},
    {kFilterClasses[6], {{48, 82, Expect::Yellowish}, {48, 60, Expect::Unchanged}, {2, 93, Expect::Transparent}}},
    {kFilterClasses[7], {{48, 78, Expect::Yellower}, {48, 60, Expect::Unchanged}, {48, 90, Expect::Transparent}}},
};

// Judges one output pixel against the input pixel at the same place. The result is an
// AssertionResult and not a bool so that a failure prints both pixels. An expectation without a
// case in the switch leaves holds false and fails.
testing::AssertionResult meets(Expect expect, Rgba before, Rgba after) {
  bool holds = false;
  switch (expect) {
    case Expect::Unchanged:
      holds = largestDifference(before, after) <= kUnchangedTolerance;
      break;
    case Expect::Transparent:
      // Colour is ignored, since it means next to nothing at an alpha of 0 to 2.
      holds = after.a <= kUnchangedTolerance;
      break;
    case Expect::Lighter:
      // On the content this asks for a luminance of at least about 96.7, from 88.7. Darker mirrors
      // it with at most about 80.7.
      holds = luminance(after) >= luminance(before) + kVisibleChange;
      break;
    case Expect::Darker:
      holds = luminance(after) <= luminance(before) - kVisibleChange;
      break;
    case Expect::DarkShade:
      // The alpha condition is essential: an untouched transparent black pixel has luminance 0 and
      // would otherwise pass as a shade.
      holds = before.a == 0 && after.a >= kVisibleChange && luminance(after) < 40;
      break;
    case Expect::Yellowish:
      // An empty pixel fails on alpha alone. Red and green are each compared with blue, so a red
      // or a green glow does not pass for a yellow one.
      holds = after.a >= kVisibleChange && after.r >= after.b + kVisibleChange && after.g >= after.b + kVisibleChange;
      break;
    case Expect::Yellower:
      // Compares with kContent and not with before, so the probe has to lie on the content square:
      // red must reach 68 and blue must drop to 152 or less.
      holds = after.r >= kContent.r + kVisibleChange && after.b <= kContent.b - kVisibleChange;
      break;
    // Full strength would be 0.3 × 255 = 76.5. The probe at y 36 lies below the content's edge at
    // 40 with a spacing of 1 between, so two to three of the 30 rows have faded. If the fade is
    // even, that leaves about 70, well inside 55 to 80.
    case Expect::FaintCopy: {
      // 30 % of opaque, less the fade of the first few rows of 30.
      const bool strength = after.a >= 55 && after.a <= 80;
      // 4/255: the straight colour of a pixel at alpha ~70 carries the
      // rounding of the premultiplied store, up to 255 / 70 / 2.
      const bool colour = std::abs(after.r - kContent.r) <= 4 && std::abs(after.g - kContent.g) <= 4 &&
                          std::abs(after.b - kContent.b) <= 4;
      holds = strength && colour;
      break;
    }
  }
  if (holds) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "before " << describePixel(before) << ", after " << describePixel(after);
}

// The parameter is a pair of effect and path, so each effect meets the same probes on both paths.
class EffectTest : public CommandTest, public testing::WithParamInterface<std::tuple<EffectCase, const char*>> {};

TEST_P(EffectTest, AppliesItsEffectAtTheDefaults) {
  const auto& [effect, path] = GetParam();
  const auto input = writeInput("in.png");
  // No settings are given, so what shows is the effect of the filter's own defaults.
  const auto run = tamsel({"apply", effect.filter.alias, "in.png", "out.png", "--path", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // A run that succeeds must be silent on standard error, warnings included.
  EXPECT_EQ(run.err, "");
  const auto output = fixtures::readRgba8(file("out.png"));
  // The size is asserted before the probes, as they use the input's coordinates and mean nothing
  // on a picture of another size.
  ASSERT_EQ(output.width, kSide);
  ASSERT_EQ(output.height, kSide);
  for (const auto& probe : effect.probes)
    EXPECT_TRUE(meets(probe.expect, input.at(probe.x, probe.y), output.at(probe.x, probe.y)))
        << "at (" << probe.x << ", " << probe.y << "), expecting " << static_cast<int>(probe.expect);
}

INSTANTIATE_TEST_SUITE_P(EveryFilterBothPaths, EffectTest,
                         testing::Combine(testing::ValuesIn(kEffectCases), testing::Values("image", "bitmap")),
                         [](const auto& info) {
                           // The name becomes a std::string first because two C strings cannot be
                           // joined with +. A test is then called PCGlassEffectFilter_bitmap, for
                           // example.
                           std::string name = std::get<0>(info.param).filter.className;
                           return name + "_" + std::get<1>(info.param);
                         });

// ---- the bitmap path's options ----

TEST_F(CommandTest, SnapshotIsTheBitmapAsItWasHandedOver) {
  const auto input = writeInput("in.png");
  const auto run = tamsel({"apply", "glass", "in.png", "out.png", "--path", "bitmap", "--snapshot", "before.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  // No tolerance is needed: the input has only opaque and fully transparent pixels, so
  // premultiplying alpha and dividing by it again loses nothing.
  EXPECT_EQ(fixtures::readRgba8(file("before.png")), input);
  // Shows that the filter did change the bitmap. Without this, a snapshot taken after a filter
  // that drew nothing would pass as well.
  EXPECT_NE(fixtures::readRgba8(file("out.png")), input);
}

TEST_F(CommandTest, ResolutionScalesWhatTheFilterDraws) {
  writeInput("in.png");
  // At resolution 2 the filter draws at half scale: the content, put back by
  // the filter, covers (12, 20) to (36, 40) instead of (24, 40) to (72, 80).
  ASSERT_EQ(tamsel({"apply", "plastic", "in.png", "one.png", "--path", "bitmap", "--resolution", "1"}).status, 0);
  ASSERT_EQ(tamsel({"apply", "plastic", "in.png", "two.png", "--path", "bitmap", "--resolution", "2"}).status, 0);
  const auto one = fixtures::readRgba8(file("one.png"));
  const auto two = fixtures::readRgba8(file("two.png"));
  // Each probe lies in just one of the two rectangles: (30, 30) is below the full-size content but
  // inside the halved one, and (60, 70) is the reverse. Content that is drawn twice, or not
  // scaled, fails one of the four checks.
  EXPECT_EQ(one.at(30, 30).a, 0);
  EXPECT_EQ(two.at(30, 30).a, 255);
  EXPECT_EQ(one.at(60, 70).a, 255);
  EXPECT_EQ(two.at(60, 70).a, 0);
  // The default is resolution 1.
  ASSERT_EQ(tamsel({"apply", "plastic", "in.png", "default.png", "--path", "bitmap"}).status, 0);
  // The files are compared byte by byte, so leaving the option out must give exactly what
  // resolution 1 gives and not merely something close.
  EXPECT_EQ(fixtures::readText(file("default.png")), fixtures::readText(file("one.png")));
}

TEST_F(CommandTest, HideOriginalLeavesTheEffectAloneOnTheBitmapPath) {
  const auto input = writeInput("in.png");
  // The switch is spelled true here and 1 for the image path, so both spellings are used on the
  // way.
  ASSERT_EQ(tamsel({"apply", "plastic", "in.png", "bitmap.png", "--path", "bitmap", "inputHideOriginal=true"}).status,
            0);
  ASSERT_EQ(tamsel({"apply", "plastic", "in.png", "image.png", "inputHideOriginal=1"}).status, 0);
  const auto bitmap = fixtures::readRgba8(file("bitmap.png"));
  EXPECT_EQ(bitmap.at(70, 42).a, 0);                                                  // below the highlight: nothing
  // The alpha of 77 comes from plastic's default colour, white at 0.3: 0.3 × 255 = 76.5, rounded
  // up. With the original hidden nothing lies beneath, so the pixel is that colour itself.
  EXPECT_TRUE(meets(Expect::Unchanged, Rgba{255, 255, 255, 77}, bitmap.at(26, 78)));  // the highlight alone
  // The image path keeps the input's content whatever the switch says.
  EXPECT_EQ(fixtures::readRgba8(file("image.png")).at(70, 42), input.at(70, 42));
}

// ---- value syntax ----

TEST_F(CommandTest, SpellingsOfOneValueGiveTheSameResult) {
  writeInput("in.png");
  // Each inner list spells one value. 270 degrees is 4.71238898038469 radians, a colour without
  // alpha is opaque, and +0.3E+1 is 3. Unit, hexadecimal digits and booleans are taken in either
  // case.
  const std::vector<std::vector<std::string>> groups = {
      {"inputAngle=270deg", "inputAngle=4.71238898038469", "inputAngle=270DEG"},
      {"inputColor=#ff0000", "inputColor=1,0,0", "inputColor=1,0,0,1", "inputColor=#FF0000ff"},
      {"inputClipShadow=0", "inputClipShadow=false", "inputClipShadow=FALSE"},
      {"inputOffset=3", "inputOffset=3e0", "inputOffset=+0.3E+1"},
  };
  for (const auto& group : groups) {
    std::string first;
    for (const auto& setting : group) {
      const auto run = tamsel({"apply", "shadow", "in.png", "out.png", setting});
      ASSERT_EQ(run.status, 0) << setting << ": " << run.err;
      // Read at once, because every setting writes to the same out.png and the next run replaces
      // it.
      const auto bytes = fixtures::readText(file("out.png"));
      // An empty string means that no reference has been taken yet. This works because a PNG file
      // is never empty, and because first starts afresh for each group.
      if (first.empty()) first = bytes;
      EXPECT_EQ(bytes, first) << setting << " differs from " << group[0];
    }
  }
}

TEST_F(CommandTest, SettingsReachTheFilter) {
  const auto input = writeInput("in.png");
  // Up instead of down, in red, and over the content instead of clipped.
  const auto run = tamsel(
      {"apply", "shadow", "in.png", "out.png", "inputAngle=90deg", "inputColor=#ff0000", "inputClipShadow=false"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto output = fixtures::readRgba8(file("out.png"));
  // The default shadow is dark at this very pixel, so an alpha of 0 proves that the angle was
  // taken over.
  EXPECT_EQ(output.at(48, 37).a, 0);  // nothing below
  // The content ends at 80. Moved up by the default offset of 3, the shadow reaches 83, so y 82
  // shows the shadow with no content over it.
  const auto above = output.at(48, 82);
  EXPECT_GE(above.a, kVisibleChange);
  EXPECT_GE(above.r, 200);
  EXPECT_LE(std::max(above.g, above.b), 10);
  EXPECT_NE(output.at(48, 78), input.at(48, 78));  // unclipped: the shadow lies over the content's top
}

TEST_F(CommandTest, FileNamesAfterTheSeparatorMayHoldEquals) {
  writeInput("a=b.png");
  // Before the separator an argument with an equals sign is a setting, as inputHorizon=0.25 is
  // here. After it, a=b.png and c=d.png are plain file names.
  const auto run = tamsel({"apply", "shine", "inputHorizon=0.25", "--", "a=b.png", "c=d.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(file("c=d.png")));
}

TEST_F(CommandTest, ReadsPngOfOtherLayouts) {
  // The content square as 16-bit gray with alpha: 0x3c3c is 60 in 8 bits.
  fixtures::RawPng gray{kSide, kSide, PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, {}, {}, {}, std::nullopt};
  for (std::uint32_t row = 0; row < kSide; ++row) {
    // The rows of a PNG run from the top down while y runs up: row 0 is y 95, and the content's y
    // 40 to 79 falls on rows 55 to 16.
    const std::uint32_t y = kSide - 1 - row;
    // Four bytes a pixel: a 16-bit gray sample, then a 16-bit alpha. The zeros make every pixel
    // transparent until the loop fills in the content.
    std::vector<std::uint8_t> samples(kSide * 4, 0);
    // The test on y sits in the loop condition, so a row outside the square runs no step and stays
    // empty. At x 24 the bytes 96 and 97 get the gray and 98 and 99 the alpha. Both bytes of a
    // sample are equal, so their order cannot matter.
    for (std::uint32_t x = kLeft; x < kLeft + kWidth && y >= kBottom && y < kBottom + kHeight; ++x)
      for (int i = 0; i < 4; ++i) samples[x * 4 + i] = i < 2 ? 0x3c : 0xff;
    gray.rows.push_back(samples);
  }
  fixtures::writeRaw(file("gray.png"), gray);
  const auto run = tamsel({"apply", "shadow", "gray.png", "out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto output = fixtures::readRgba8(file("out.png"));
  // The gray value has to appear in all three colour channels, and exactly: 0x3c3c is 60 × 257, so
  // the reduction to 8 bits leaves no remainder to round.
  EXPECT_EQ(output.at(48, 60), (Rgba{60, 60, 60, 255}));
  EXPECT_TRUE(meets(Expect::DarkShade, Rgba{0, 0, 0, 0}, output.at(48, 37)));
}

// ---- batches ----

TEST_F(CommandTest, BatchWritesEachResultUnderItsInputsName) {
  writeInput("a.png");
  // The extra square in the corner makes b.png differ from a.png, so a result stored under the
  // wrong input's name would show.
  auto other = contentImage();
  other.fill(0, 0, 10, 10, kContent);
  writeInput("b.png", other);
  const auto single = tamsel({"apply", "inner-glow", "b.png", "single.png", "inputSize=3"});
  ASSERT_EQ(single.status, 0) << single.err;

  // Two workers for two files let them run side by side. The folder out does not exist yet: the
  // command has to create it.
  const auto batch = tamsel({"apply", "inner-glow", "--out-dir", "out", "a.png", "b.png", "inputSize=3", "-j", "2"});
  ASSERT_EQ(batch.status, 0) << batch.err;
  // A file in a batch must come out byte for byte as it does when it is run alone with the same
  // setting.
  EXPECT_EQ(fixtures::readText(file("out/b.png")), fixtures::readText(file("single.png")));
  EXPECT_TRUE(fs::exists(file("out/a.png")));
}

TEST_F(CommandTest, BatchReportsAFailingFileAndGoesOn) {
  writeInput("a.png");
  writeInput("c.png");
  fixtures::writeText(file("b.png"), "not a picture");
  // Both failing files stand between good ones, so c.png is written only if the run goes on after
  // a failure.
  const auto run = tamsel({"apply", "glass", "--out-dir", "out", "a.png", "b.png", "missing.png", "c.png"});
  EXPECT_EQ(run.status, 1);
  // In a batch the message starts with the file it concerns. A single run gives the same text
  // without that prefix, as the NotAPng case shows.
  EXPECT_NE(run.err.find("tamsel: b.png: 'b.png' is not a PNG file"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("tamsel: missing.png: cannot read 'missing.png'"), std::string::npos) << run.err;
  std::set<std::string> written;
  // The exact set is compared, so a failing input must not leave an empty or half-written file
  // behind either.
  for (const auto& entry : fs::directory_iterator(file("out"))) written.insert(entry.path().filename().string());
  EXPECT_EQ(written, (std::set<std::string>{"a.png", "c.png"}));
}

TEST_F(CommandTest, BatchStatusIsTheHighestOfItsFiles) {
  writeInput("opaque.png");
  writeInput("clear.png", Image(kSide, kSide));
  // With no blur, a transparent input gives the drop shadow an empty clip
  // rectangle, which the library refuses (3); a missing file is 1.
  const auto run = tamsel(
      {"apply", "shadow", "--out-dir", "out", "missing.png", "clear.png", "opaque.png", "inputBlur=0", "-j", "1"});
  // The three files end with 1, 3 and 0 in this order. The first status would give 1, the last 0
  // and the sum 4, so only the maximum gives 3.
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("tamsel: clear.png: PCBitmapContextCreateException: Unable to create zero size context"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(file("out/opaque.png")));
  EXPECT_FALSE(fs::exists(file("out/clear.png")));
}

// ---- failures: status, one line, nothing written ----

struct FailureCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold no spaces or
  // hyphens.
  const char* name;
  // Without the program's name, which tamsel() puts in front.
  std::vector<std::string> arguments;
  // 1 stands for a file that cannot be read or written, 2 for a command line that makes no sense,
  // 3 for a refusal by the library and 4 for a bundle that cannot be used.
  int status;
  // Only the start is compared, so a case can end before text that varies, such as the system's
  // own reason after the colon.
  std::string message;  // the start of the line on standard error
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

// The files and bundles named here are laid out by the test body below, so a case that needs
// another one has to add it there. The folders nowhere and d are never made: a refused batch that
// created its output folder first would be caught by the comparison of names.
const FailureCase kFailureCases[] = {
    {"MissingInput", {"apply", "shadow", "missing.png", "out.png"}, 1, "tamsel: cannot read 'missing.png': "},
    {"NotAPng", {"apply", "shadow", "text.png", "out.png"}, 1, "tamsel: 'text.png' is not a PNG file"},
    {"TruncatedPng", {"apply", "shadow", "truncated.png", "out.png"}, 1, "tamsel: cannot read 'truncated.png': "},
    {"OutputFolderMissing",
     {"apply", "shadow", "in.png", "nowhere/out.png"},
     1,
     "tamsel: cannot write 'nowhere/out.png'"},
    {"OutputIsAFolder", {"apply", "shadow", "in.png", "folder"}, 1, "tamsel: cannot write 'folder'"},
    {"UnknownCommand", {"frobnicate"}, 2, "tamsel: "},
    {"NoCommand", {}, 2, "tamsel: "},
    {"UnknownFilter", {"apply", "sparkle", "in.png", "out.png"}, 2, "tamsel: unknown filter 'sparkle'"},
    {"UnknownFilterDescribed", {"describe", "sparkle"}, 2, "tamsel: unknown filter 'sparkle'"},
    {"UnknownKey",
     {"apply", "shadow", "in.png", "out.png", "inputSize=3"},
     2,
     "tamsel: PCShadowEffectFilter has no parameter 'inputSize'"},
    {"InputImageIsNoSetting",
     {"apply", "shadow", "in.png", "out.png", "inputImage=in.png"},
     2,
     "tamsel: PCShadowEffectFilter has no parameter 'inputImage'"},
    {"UnknownOption", {"apply", "shadow", "in.png", "out.png", "--sparkle"}, 2, "tamsel: "},
    {"NotANumber",
     {"apply", "shadow", "in.png", "out.png", "inputOffset=three"},
     2,
     "tamsel: inputOffset expects a number, not 'three'"},
    {"NumberWithSpace",
     {"apply", "shadow", "in.png", "out.png", "inputOffset= 3"},
     2,
     "tamsel: inputOffset expects a number"},
    {"NotABoolean",
     {"apply", "shadow", "in.png", "out.png", "inputClipShadow=yes"},
     2,
     "tamsel: inputClipShadow expects true, false, 1 or 0, not 'yes'"},
    {"NotAColour",
     {"apply", "shadow", "in.png", "out.png", "inputColor=1,0"},
     2,
     "tamsel: inputColor expects a colour"},
    {"BadHexColour",
     {"apply", "shadow", "in.png", "out.png", "inputColor=#ff000"},
     2,
     "tamsel: inputColor expects a colour"},
    {"NotAnAngle",
     {"apply", "shadow", "in.png", "out.png", "inputAngle=northdeg"},
     2,
     "tamsel: inputAngle expects an angle"},
    {"BadPath", {"apply", "shadow", "in.png", "out.png", "--path", "canvas"}, 2, "tamsel: "},
    {"ResolutionOnImagePath",
     {"apply", "shadow", "in.png", "out.png", "--resolution", "2"},
     2,
     "tamsel: --resolution applies to --path bitmap only"},
    {"ResolutionZero",
     {"apply", "shadow", "in.png", "out.png", "--path", "bitmap", "--resolution", "0"},
     2,
     "tamsel: --resolution expects a finite number above 0"},
    {"ResolutionInfinite",
     {"apply", "shadow", "in.png", "out.png", "--path", "bitmap", "--resolution", "inf"},
     2,
     "tamsel: --resolution expects a finite number above 0"},
    {"ResolutionNaN",
     {"apply", "shadow", "in.png", "out.png", "--path", "bitmap", "--resolution", "nan"},
     2,
     "tamsel: --resolution expects a finite number above 0"},
    {"SnapshotOnImagePath",
     {"apply", "shadow", "in.png", "out.png", "--snapshot", "snap.png"},
     2,
     "tamsel: --snapshot applies to --path bitmap only"},
    {"SnapshotInBatch",
     {"apply", "shadow", "--out-dir", "d", "in.png", "--path", "bitmap", "--snapshot", "s.png"},
     2,
     "tamsel: --snapshot does not apply to a batch"},
    {"WorkersWithoutBatch",
     {"apply", "shadow", "in.png", "out.png", "-j", "2"},
     2,
     "tamsel: -j applies to a batch (--out-dir) only"},
    {"NoWorkers", {"apply", "shadow", "--out-dir", "d", "in.png", "-j", "0"}, 2, "tamsel: -j expects at least 1"},
    {"OneFileOnly", {"apply", "shadow", "in.png"}, 2, "tamsel: apply takes one input and one output file"},
    {"ThreeFiles",
     {"apply", "shadow", "in.png", "out.png", "more.png"},
     2,
     "tamsel: apply takes one input and one output file"},
    {"DuplicateBatchNames",
     {"apply", "shadow", "--out-dir", "d", "in.png", "folder/in.png"},
     2,
     "tamsel: 'in.png' and 'folder/in.png' would both write 'd/in.png'"},
    {"RefusedBitmapImagePath",
     {"apply", "shadow", "in.png", "out.png", "inputBlur=1e6"},
     3,
     "PCBitmapContextCreateException: Unable to create bitmap context ("},
    {"RefusedBitmapBitmapPath",
     {"apply", "shadow", "in.png", "out.png", "inputBlur=1e6", "--path", "bitmap"},
     3,
     "PCBitmapContextCreateException: Unable to create bitmap context ("},
    {"ZeroSizeBitmap",
     {"apply", "shadow", "clear.png", "out.png", "inputBlur=0"},
     3,
     "PCBitmapContextCreateException: Unable to create zero size context (0, 6, 0)"},
    {"NoBundleThere", {"list", "--bundle", "nowhere"}, 4, "tamsel: no bundle at 'nowhere'"},
    {"BundleWithoutLibrary", {"list", "--bundle", "empty.bundle"}, 4, "tamsel: cannot load 'empty.bundle/libGone.so'"},
    {"BundleWithBadDescription",
     {"apply", "shadow", "in.png", "out.png", "--bundle", "broken.bundle"},
     4,
     "tamsel: cannot read 'broken.bundle/description.json'"},
    {"BundleThatRefuses",
     {"apply", "shadow", "in.png", "out.png", "--bundle", "refusing.bundle"},
     4,
     "tamsel: the bundle 'refusing.bundle' refused to register"},
};

class FailureTest : public CommandTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ExitsWithItsStatusAndOneLineAndWritesNothing) {
  const auto& failure = GetParam();
  writeInput("in.png");
  writeInput("clear.png", Image(kSide, kSide));
  // Serves two cases: as an output path that is a folder, and as the home of a second in.png whose
  // result would collide with the first in a batch.
  fs::create_directory(file("folder"));
  writeInput("folder/in.png");
  fixtures::writeText(file("text.png"), "plain text, not a picture\n");
  // The PNG signature and header chunk take 8 + 25 = 33 bytes, so 60 bytes keep them whole and
  // break off later. The file is recognised as a PNG and fails only while being read, which sets
  // it apart from text.png.
  fixtures::writeText(file("truncated.png"), fixtures::readText(file("in.png")).substr(0, 60));
  fs::create_directory(file("empty.bundle"));
  // The description is valid but names a library that is not in the folder, so the failure comes
  // from loading it and not from reading the JSON.
  fixtures::writeText(file("empty.bundle/description.json"),
                      R"({"name": "Tamsel", "library": "libGone.so", "filters": []})");
  fs::create_directory(file("broken.bundle"));
  // The JSON breaks off in the middle of the object, so reading the description already fails and
  // no library is looked for.
  fixtures::writeText(file("broken.bundle/description.json"), R"({"name": "Tamsel", "library": )");
  fs::create_directory(file("refusing.bundle"));
  // This bundle is complete, with a library and a full description, so the run gets past both
  // earlier failures and ends only when the bundle refuses to register.
  fs::copy_file(REFUSING_BUNDLE_LIBRARY, file("refusing.bundle/libRefusing.so"));
  fixtures::writeText(file("refusing.bundle/description.json"),
                      R"({"name": "Refusing", "library": "libRefusing.so", "filters": [)"
                      R"({"class": "PCShadowEffectFilter", "displayName": "Drop Shadow", "category": "Stylize"}]})");
  // An earlier result that a failed run must leave as it was.
  fixtures::writeText(file("out.png"), "the earlier result");
  // Taken once everything is in place, so a difference afterwards can only come from the run
  // itself.
  const auto before = entries();

  const auto run = tamsel(failure.arguments);
  EXPECT_EQ(run.status, failure.status) << run.err;
  // With a start position of 0, rfind can match only at the very beginning, so this asks whether
  // the output starts with the message.
  EXPECT_EQ(run.err.rfind(failure.message, 0), 0u) << run.err;
  // One newline means that the message is a single line and is ended properly; a usage text
  // printed after it would fail here.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // Catches additional files, such as a snapshot or a leftover temporary file, as well as removed
  // ones. The next check covers what this one cannot see, a change inside out.png.
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(fixtures::readText(file("out.png")), "the earlier result");
}

INSTANTIATE_TEST_SUITE_P(EveryStatus, FailureTest, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandTest, BundleNamedByTheEnvironmentIsTheOnlyOneTried) {
  writeInput("in.png");
  // The other tests run without the variable and find a bundle beside the command, so status 4
  // here shows that it does not fall back on that one.
  const auto missing = tamsel({"list"}, {{"TAMSEL_BUNDLE", "nowhere"}});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err, "tamsel: no bundle at 'nowhere' (no description.json)\n");
  const auto found = tamsel({"list"}, {{"TAMSEL_BUNDLE", TAMSEL_TEST_BUNDLE}});
  EXPECT_EQ(found.status, 0) << found.err;
  // --bundle comes before the environment.
  const auto option = tamsel({"list", "--bundle", TAMSEL_TEST_BUNDLE}, {{"TAMSEL_BUNDLE", "nowhere"}});
  EXPECT_EQ(option.status, 0) << option.err;
}

// ---- help and demo ----

TEST_F(CommandTest, HelpDescribesEveryCommand) {
  const auto main = tamsel({"--help"});
  // Help that was asked for is a success and goes to standard output, unlike the missing command
  // in kFailureCases, which ends with status 2.
  EXPECT_EQ(main.status, 0);
  for (const char* command : {"list", "describe", "apply", "demo"})
    EXPECT_NE(main.out.find(command), std::string::npos) << command;
  const auto apply = tamsel({"apply", "--help"});
  EXPECT_EQ(apply.status, 0);
  for (const char* option : {"--path", "--resolution", "--snapshot", "--out-dir", "-j", "--bundle", "--translations"})
    EXPECT_NE(apply.out.find(option), std::string::npos) << option;
  for (const char* command : {"list", "describe", "demo"}) {
    const auto help = tamsel({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.out.find("--bundle"), std::string::npos) << command;
  }
}

TEST_F(CommandTest, DemoWritesEveryResultAndAContactSheet) {
  const auto run = tamsel({"demo"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("demo-out/contact-sheet.png"), std::string::npos) << run.out;
  // Eight filters on two paths make 16 files, and with the sample and the sheet 18. The names are
  // built from the aliases, as in inner-glow-bitmap.png.
  std::set<std::string> expected{"sample.png", "contact-sheet.png"};
  for (const auto& filter : kFilterClasses)
    for (const char* path : {"image", "bitmap"}) expected.insert(std::string(filter.alias) + "-" + path + ".png");
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(file("demo-out"))) written.insert(entry.path().filename().string());
  // Equal sets mean that no result is missing and that no other file is left in the folder.
  EXPECT_EQ(written, expected);
  const auto sheet = fixtures::readRgba8(file("demo-out/contact-sheet.png"));
  EXPECT_GT(sheet.width, 4 * 200u);
}

// ---- the embedding example ----

TEST_F(CommandTest, EmbeddingExampleRunsAFilter) {
  // Started directly, because tamsel() would put the command's path in front. The example is a
  // program of its own and is given the bundle as its argument.
  const auto run = fixtures::runProgram({TAMSEL_EMBED_EXAMPLE, TAMSEL_TEST_BUNDLE}, file(""));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("PCShadowEffectFilter: Drop Shadow"), std::string::npos) << run.out;
}

// `serve` is a module of its own: a command without it beside it (nor under
// its install) still applies effects, and says what `serve` lacks.
TEST_F(CommandTest, ServeModuleIsNeededOnlyToServe) {
  writeInput("in.png");
  // The copy stands alone in the test's folder, with neither a bundle nor the serve module beside
  // it. That is why both runs below pass --bundle.
  fs::copy_file(TAMSEL_COMMAND, file("tamsel"));
  fs::permissions(file("tamsel"), fs::perms::owner_exec, fs::perm_options::add);
  // tamsel() always starts the command from the build tree, so the copy is run by its own path,
  // with TAMSEL_BUNDLE given no value as tamsel() does.
  const auto apply = fixtures::runProgram(
      {file("tamsel").string(), "apply", "shadow", "in.png", "out.png", "--bundle", TAMSEL_TEST_BUNDLE}, folder(),
      {{"TAMSEL_BUNDLE", std::nullopt}});
  EXPECT_EQ(apply.status, 0) << apply.err;
  // Port 0 leaves the choice of a free port to the system, so the test does not depend on a
  // particular port being available.
  const auto serve = fixtures::runProgram(
      {file("tamsel").string(), "serve", "--port", "0", "--bundle", TAMSEL_TEST_BUNDLE}, folder(), {});
  EXPECT_EQ(serve.status, 1);
  // Only the start is fixed, as the text after the colon is the reason for the failed load and may
  // vary between systems.
  EXPECT_EQ(serve.err.rfind("tamsel: cannot load the serve module: ", 0), 0u) << serve.err;
}

}  // namespace
