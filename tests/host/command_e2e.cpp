// End-to-end tests of the command as designers use it: room for the effect
// (--extend), JPEG and WebP files, pipes, chains, presets, and values and
// names as people write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "CommandRunner.h"
#include "PngFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using fixtures::Image;
using fixtures::ProgramRun;
using fixtures::Rgba;

namespace {

constexpr Rgba kContent{200, 40, 40, 255};
// The tests work out expected output sizes from these two numbers. They are kept small so that
// margins of a few pixels, and a reflection as tall as the whole image, can be checked by hand.
constexpr std::uint32_t kWidth = 40, kHeight = 24;

// An opaque cross that touches all four borders: a bar across the whole
// width and one down the whole height, transparent elsewhere. Any effect
// that reaches outside its content is cut by some border.
Image crossImage() {
  // A new image starts out transparent, so the two fills alone make the cross: columns 0 to 39 of
  // rows 8 to 15, then columns 16 to 23 of rows 0 to 23.
  Image image(kWidth, kHeight);
  image.fill(0, 8, kWidth, 8, kContent);
  image.fill(16, 0, 8, kHeight, kContent);
  return image;
}

// The worst of the four channels, alpha included, so that one bound covers a whole pixel: {200,
// 40, 40, 255} against {198, 40, 41, 255} gives 2.
int largestDifference(Rgba a, Rgba b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

// The pixel at (x, y) counted from the top left, as files store them.
const Rgba& stored(const Image& image, std::uint32_t x, std::uint32_t y) { return image.pixels[y * image.width + x]; }

// Runs the command inside the test's own temporary folder. Arguments name files relative to that
// folder, while the test itself reads and writes them through file(). Both ways of running pass
// the same environment entry, so a piped result can be compared with a direct one.
class DesignerCommandTest : public TemporaryFolderTest {
protected:
  // The list is taken by value because the program's path is put in front of it; a caller's list
  // stays as it was and can be used for a further run.
  ProgramRun tamsel(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TAMSEL_COMMAND);
    return fixtures::runProgram(arguments, folder(), {{"TAMSEL_BUNDLE", std::nullopt}});
  }
  // A shell command line in the test's folder, for pipes.
  ProgramRun shell(const std::string& line) {
    // The line reaches sh as one argument, so it has to do its own quoting: callers put
    // TAMSEL_COMMAND in single quotes to keep a path with spaces in one word. The status of a pipe
    // is that of its last command.
    return fixtures::runProgram({"/bin/sh", "-c", line}, folder(), {{"TAMSEL_BUNDLE", std::nullopt}});
  }
  // Checks the status alone: a run that only warns still counts as done, and tests that care about
  // warnings look at err themselves. A failed assertion leaves this helper, not the test that
  // called it.
  void expectDone(const ProgramRun& run) { ASSERT_EQ(run.status, 0) << run.err; }
  // Holds the encoded file rather than its pixels, so two files compare equal only if their
  // encoding matches too. The string carries zero bytes as well.
  std::string bytesOf(const std::string& name) { return fixtures::readText(file(name)); }
};

// ---- room for the effect ----

// An opaque bar down the whole height, clear of the sides: a reflection is
// as wide as its content.
Image barImage() {
  Image image(kWidth, kHeight);
  // Columns 8 to 31, which leaves 8 clear columns on either side, while the bar touches the top
  // and bottom borders. A reflection below it therefore has no row to land in unless the image is
  // extended.
  image.fill(8, 0, 24, kHeight, kContent);
  return image;
}

struct ReachCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and made of
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::vector<std::string> arguments;  // filter, settings and options
  // A function rather than an image, so the pixels are made when the case runs and not when the
  // cases are registered.
  Image (*shape)();
  // The margins that --extend auto gives: left, right, top, bottom.
  std::uint32_t left, right, top, bottom;
};

// The fixture already descends from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second testing::Test.
class ExtendAuto : public DesignerCommandTest, public testing::WithParamInterface<ReachCase> {};

// The output grows by what the effect reaches and no more; its outermost
// rows and columns are transparent (nothing of the effect is cut); inside
// the original area, away from the border that the unextended run cuts at,
// it equals the unextended run.
TEST_P(ExtendAuto, CutsNothingAndChangesNothingInside) {
  const auto& reach = GetParam();
  const Image input = reach.shape();
  fixtures::writeRgba8(file("in.png"), input);
  // Both runs go through this one lambda so that they differ in nothing but --extend auto and the
  // output's name.
  auto run = [&](const std::string& output, bool extended) {
    std::vector<std::string> arguments{"apply", reach.arguments[0], "in.png", output};
    // The filter was placed before the file names, so the rest starts one element later:
    // {"shadow", "inputAngle=0"} becomes apply shadow in.png plain.png inputAngle=0.
    arguments.insert(arguments.end(), reach.arguments.begin() + 1, reach.arguments.end());
    if (extended) arguments.insert(arguments.end(), {"--extend", "auto"});
    expectDone(tamsel(arguments));
  };
  run("plain.png", false);
  run("extended.png", true);
  const Image plain = fixtures::readRgba8(file("plain.png"));
  const Image extended = fixtures::readRgba8(file("extended.png"));
  // For ShadowDefaults this is 40 + 4 + 4 = 48 columns, and below 24 + 3 + 7 = 34 rows. A wrong
  // size has to end the test here, because the loops further down index both images by these
  // margins.
  ASSERT_EQ(extended.width, kWidth + reach.left + reach.right);
  ASSERT_EQ(extended.height, kHeight + reach.top + reach.bottom);

  // On a side without a margin the content's own pixels stay as they were.
  std::string cut;
  // Goes row by row over the whole output and keeps the first offending pixel in cut, so a failure
  // prints one position instead of a line for each pixel.
  for (std::uint32_t y = 0; y < extended.height; ++y)
    for (std::uint32_t x = 0; x < extended.width; ++x) {
      const bool outermost = x == 0 || y == 0 || x + 1 == extended.width || y + 1 == extended.height;
      // Widened to signed 64 bits before subtracting: with a left margin of 4, column 0 must
      // become -4, where 32-bit unsigned arithmetic would wrap to a huge column.
      const std::int64_t inputX = std::int64_t{x} - reach.left, inputY = std::int64_t{y} - reach.top;
      const bool onInput = inputX >= 0 && inputY >= 0 && inputX < kWidth && inputY < kHeight;
      // With no margin on a side, the outermost pixels are the input's own. In
      // ShadowRightUnclipped, whose left margin is 0 and top margin 6, output pixel (0, 14) is
      // input pixel (0, 8), which belongs to the horizontal bar and is rightly opaque.
      const Rgba expected = onInput ? stored(input, inputX, inputY) : Rgba{0, 0, 0, 0};
      // One step of difference is allowed for rounding. Beyond the input only alpha is looked at,
      // since the colour of a transparent pixel does not show.
      const bool touched =
          onInput ? largestDifference(stored(extended, x, y), expected) > 1 : stored(extended, x, y).a > 1;
      if (outermost && touched && cut.empty())
        cut = std::to_string(x) + ", " + std::to_string(y) + ": alpha " + std::to_string(stored(extended, x, y).a);
    }
  EXPECT_EQ(cut, "") << "the first outermost pixel with the effect";

  // The largest margin plus one pixel is kept off all four sides, since an effect cut at a border
  // can change pixels that far inside. ShadowDefaults gives 7 + 1 = 8, so columns 8 to 31 and rows
  // 8 to 15 are compared.
  const std::uint32_t border = std::max({reach.left, reach.right, reach.top, reach.bottom}) + 1;
  // The border is added to y instead of being taken from kHeight because the numbers are unsigned:
  // for Reflection the border is 27 against 24 rows, and kHeight - border would wrap and send the
  // loop far outside the image.
  for (std::uint32_t y = border; y + border < kHeight; ++y)
    for (std::uint32_t x = border; x + border < kWidth; ++x)
      ASSERT_LE(largestDifference(stored(plain, x, y), stored(extended, x + reach.left, y + reach.top)), 1)
          << x << ", " << y;
}

// A margin never falls below 0: a blur of 4 reaches 6 pixels up and down, and moving it 10 to the
// right makes 16 on the right and 0 on the left. The reflections add up to 24 + 1 + 1 = 26 and 6 +
// 2 + 1 = 9 rows. A chain adds the margins of its filters side by side: 4, 4, 3, 7 for the shadow
// and 9 all round for the glow make 13, 13, 12, 16.
INSTANTIATE_TEST_SUITE_P(
    EveryReachingEffect, ExtendAuto,
    testing::Values(
        // Down 3 with a blur of 3, the clip holding it to the shadow rectangle
        // (3 and 6 pixels beyond the content) and one pixel more.
        ReachCase{"ShadowDefaults", {"shadow"}, crossImage, 4, 4, 3, 7},
        ReachCase{"ShadowRightUnclipped",
                  {"shadow", "inputAngle=0", "inputOffset=10", "inputBlur=4", "inputClipShadow=false"},
                  crossImage,
                  0,
                  16,
                  6,
                  6},
        ReachCase{"ShadowUpLeft",
                  {"shadow", "inputAngle=135deg", "inputOffset=8", "inputBlur=2", "inputClipShadow=false"},
                  crossImage,
                  10,
                  0,
                  10,
                  0},
        ReachCase{"ShadowBitmapPath", {"shadow", "--path", "bitmap", "inputBlur=5"}, crossImage, 6, 6, 6, 9},
        ReachCase{"OuterGlow", {"outer-glow", "inputSize=3"}, crossImage, 9, 9, 9, 9},
        // Below only: the spacing and the height, no more than the image's,
        // and one row.
        ReachCase{"Reflection", {"reflection", "inputOpacity=1"}, barImage, 0, 0, 0, 26},
        ReachCase{"ReflectionShort", {"reflection", "inputHeight=6", "inputSpacing=2"}, barImage, 0, 0, 0, 9},
        ReachCase{"Chain", {"shadow+outer-glow", "inputSize=3"}, crossImage, 13, 13, 12, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// For these filters the automatic margin must come out as 0 on all sides, and the option must then
// leave no trace: the file is the same to the byte as one written without it.
TEST_F(DesignerCommandTest, EffectsInsideTheContentReachNowhere) {
  fixtures::writeRgba8(file("in.png"), crossImage());
  for (const char* filter : {"inner-shadow", "glass", "plastic", "shine", "inner-glow"}) {
    expectDone(tamsel({"apply", filter, "in.png", "auto.png", "--extend", "auto"}));
    expectDone(tamsel({"apply", filter, "in.png", "plain.png"}));
    EXPECT_EQ(bytesOf("auto.png"), bytesOf("plain.png")) << filter;
  }
}

// none must equal leaving the option out, and a number adds that many pixels on each side. The
// last check compares the middle of the cross, input pixel (20, 12), which 5 pixels of margin move
// to (25, 17).
TEST_F(DesignerCommandTest, ExtendByPixelsAndNone) {
  const Image input = crossImage();
  fixtures::writeRgba8(file("in.png"), input);
  expectDone(tamsel({"apply", "inner-glow", "in.png", "plain.png"}));
  expectDone(tamsel({"apply", "inner-glow", "in.png", "none.png", "--extend", "none"}));
  EXPECT_EQ(bytesOf("none.png"), bytesOf("plain.png"));
  expectDone(tamsel({"apply", "inner-glow", "in.png", "five.png", "--extend", "5"}));
  const Image plain = fixtures::readRgba8(file("plain.png"));
  const Image five = fixtures::readRgba8(file("five.png"));
  // 5 pixels on the left and 5 on the right, so 40 becomes 50; in the same way 24 rows become 34.
  ASSERT_EQ(five.width, kWidth + 10);
  ASSERT_EQ(five.height, kHeight + 10);
  EXPECT_EQ(stored(five, 0, 0), (Rgba{0, 0, 0, 0}));
  // Inside, the inner glow sees the same content: the cross, now clear of
  // the borders, gets its glow at the ends of its bars too.
  EXPECT_EQ(stored(five, 5 + 20, 5 + 12), stored(plain, 20, 12));
}

TEST_F(DesignerCommandTest, AnEffectWhollyOutsideTheImageIsReported) {
  // An opaque image without a clear pixel: whatever part of the shadow falls inside lies behind
  // the content, and the rest falls beyond the borders, so none of it can be seen.
  fixtures::writeRgba8(file("opaque.png"), Image(16, 16, kContent));
  const auto cut = tamsel({"apply", "shadow", "opaque.png", "out.png"});
  expectDone(cut);
  EXPECT_NE(cut.err.find("tamsel: warning: opaque.png: shadow lands wholly outside the image, so nothing of it is in "
                         "the output (--extend auto makes room for it)"),
            std::string::npos)
      << cut.err;
  const auto room = tamsel({"apply", "shadow", "opaque.png", "out.png", "--extend", "auto"});
  expectDone(room);
  // The whole of standard error must be empty, so neither this warning nor another may appear once
  // there is room.
  EXPECT_EQ(room.err, "");
  // An effect that draws nothing visible is no effect cut off.
  const auto clear = tamsel({"apply", "shadow", "opaque.png", "out.png", "inputColor=transparent"});
  expectDone(clear);
  EXPECT_EQ(clear.err, "");
}

// ---- formats ----

TEST_F(DesignerCommandTest, FormatsByExtensionOrOptionAndReadByContent) {
  fixtures::writeRgba8(file("in.png"), crossImage());
  expectDone(tamsel({"apply", "shadow", "in.png", "out.jpg"}));
  expectDone(tamsel({"apply", "shadow", "in.png", "out.webp"}));
  // The option wins over the extension: the file is called forced.png and holds a JPEG, which the
  // later read depends on.
  expectDone(tamsel({"apply", "shadow", "in.png", "forced.png", "--format", "jpeg", "--quality", "80"}));
  // A JPEG file begins with these three bytes, so the check sees what was written and not what the
  // file is called.
  EXPECT_TRUE(bytesOf("out.jpg").starts_with("\xFF\xD8\xFF"));
  EXPECT_TRUE(bytesOf("forced.png").starts_with("\xFF\xD8\xFF"));
  const auto webp = bytesOf("out.webp");
  // A WebP file is a RIFF container: the four letters RIFF, a four-byte length, and then WEBP at
  // offset 8.
  EXPECT_TRUE(webp.starts_with("RIFF") && webp.substr(8, 4) == "WEBP");

  // A JPEG named .png is read as the JPEG that it is; the WebP is lossless.
  expectDone(tamsel({"apply", "inner-glow", "forced.png", "back.png", "inputColor=transparent"}));
  // Only the width is compared, because JPEG does not keep exact pixels.
  EXPECT_EQ(fixtures::readRgba8(file("back.png")).width, kWidth);
  expectDone(tamsel({"apply", "shadow", "in.png", "direct.png"}));
  // An inner glow in a transparent colour draws nothing, so the command serves here as a converter
  // to PNG. The WebP and the PNG of the same shadow take the same route, and equal bytes show that
  // they were decoded to equal pixels.
  expectDone(tamsel({"apply", "inner-glow", "out.webp", "fromwebp.png", "inputColor=transparent"}));
  expectDone(tamsel({"apply", "inner-glow", "direct.png", "frompng.png", "inputColor=transparent"}));
  EXPECT_EQ(bytesOf("fromwebp.png"), bytesOf("frompng.png"));
}

TEST_F(DesignerCommandTest, ABatchWritesTheFormatItIsToldUnderItsExtension) {
  fixtures::writeRgba8(file("a.png"), crossImage());
  // Makes the second input, so that the batches below start from two different formats.
  expectDone(tamsel({"apply", "shadow", "a.png", "b.jpg"}));
  // With --format, both outputs take the extension of that format in place of their own: a.png
  // becomes out/a.webp and b.jpg becomes out/b.webp.
  expectDone(tamsel({"apply", "shadow", "--out-dir", "out", "a.png", "b.jpg", "--format", "webp"}));
  EXPECT_TRUE(bytesOf("out/a.webp").starts_with("RIFF"));
  EXPECT_TRUE(bytesOf("out/b.webp").starts_with("RIFF"));
  // Without --format each input keeps its own name and format, even within one batch.
  expectDone(tamsel({"apply", "shadow", "--out-dir", "kept", "a.png", "b.jpg"}));
  EXPECT_TRUE(bytesOf("kept/a.png").starts_with("\x89PNG"));
  EXPECT_TRUE(bytesOf("kept/b.jpg").starts_with("\xFF\xD8\xFF"));
}

TEST_F(DesignerCommandTest, JpegHasTheBackgroundUnderIt) {
  // Wholly transparent, so that the JPEG, which cannot store alpha, shows nothing but the
  // background.
  fixtures::writeRgba8(file("clear.png"), Image(8, 8));
  for (const auto& [background, expected] : std::vector<std::pair<std::string, Rgba>>{
           {"white", {255, 255, 255, 255}}, {"#000", {0, 0, 0, 255}}, {"rgb(0, 128, 255)", {0, 128, 255, 255}}}) {
    std::vector<std::string> arguments{"apply", "inner-glow", "clear.png", "out.jpg"};
    // White is the default, so its case leaves the option out and tests just that.
    if (background != "white") arguments.insert(arguments.end(), {"--background", background});
    expectDone(tamsel(arguments));
    expectDone(tamsel({"apply", "inner-glow", "out.jpg", "seen.png", "inputColor=transparent"}));
    // A difference of 2 is allowed because the colour has been through JPEG's lossy coding.
    EXPECT_LE(largestDifference(stored(fixtures::readRgba8(file("seen.png")), 4, 4), expected), 2) << background;
  }
}

// ---- pipes ----

TEST_F(DesignerCommandTest, PipesEqualTheFileForm) {
  fixtures::writeRgba8(file("in.png"), crossImage());
  expectDone(tamsel({"apply", "shadow", "in.png", "file.png"}));
  // The first dash stands for the input and the second for the output. Without a name there is no
  // extension to go by, and the result is PNG.
  expectDone(shell(std::string("cat in.png | '") + TAMSEL_COMMAND + "' apply shadow - - > piped.png"));
  EXPECT_EQ(bytesOf("piped.png"), bytesOf("file.png"));
  // A dash has no extension, so WebP has to be asked for; the run to file.webp below gets it from
  // the name.
  expectDone(shell(std::string("'") + TAMSEL_COMMAND + "' apply shadow in.png - --format webp > piped.webp"));
  expectDone(tamsel({"apply", "shadow", "in.png", "file.webp"}));
  EXPECT_EQ(bytesOf("piped.webp"), bytesOf("file.webp"));
  // The image goes to out.png here, which leaves standard output free for the snapshot.
  expectDone(
      shell(std::string("'") + TAMSEL_COMMAND + "' apply shadow --path bitmap in.png out.png --snapshot - > snap.png"));
  // The snapshot must give back the input's pixels exactly, the transparent ones included.
  EXPECT_EQ(fixtures::readRgba8(file("snap.png")), crossImage());
}

// ---- chains and presets ----

TEST_F(DesignerCommandTest, AChainEqualsItsFiltersOneAfterTheOther) {
  fixtures::writeRgba8(file("in.png"), crossImage());
  // A setting may name its filter, as shadow.inputBlur does, or stand alone when just one filter
  // of the chain has it, as inputSize and inputOpacity do here. The last filter's capital letter
  // makes no difference.
  expectDone(tamsel({"apply", "shadow+outer-glow+Reflection", "in.png", "chain.png", "shadow.inputBlur=2",
                     "inputSize=2", "inputOpacity=0.8", "--extend", "8"}));
  // Only the first of the single steps extends, because a chain makes its room once: 40 × 24
  // becomes 56 × 40. Extending at each of the three steps would end at 88 × 72.
  expectDone(tamsel({"apply", "shadow", "in.png", "one.png", "inputBlur=2", "--extend", "8"}));
  expectDone(tamsel({"apply", "outer-glow", "one.png", "two.png", "inputSize=2"}));
  expectDone(tamsel({"apply", "reflection", "two.png", "three.png", "inputOpacity=0.8"}));
  // The single steps pass through 8-bit PNG files, so equal bytes mean that the chain loses or
  // keeps exactly as much between its filters as those files do.
  EXPECT_EQ(bytesOf("chain.png"), bytesOf("three.png"));
}

TEST_F(DesignerCommandTest, APresetSavedAndReadBackGivesTheSameBytes) {
  fixtures::writeRgba8(file("in.png"), crossImage());
  expectDone(
      tamsel({"apply", "shadow+outer-glow", "in.png", "direct.png", "shadow.inputColor=#00408080", "inputAngle=315deg",
              "outer-glow.inputColor=orange", "inputSize=2", "--save-preset", "look.json"}));
  const auto preset = nlohmann::json::parse(bytesOf("look.json"));
  EXPECT_EQ(preset["effects"][0]["filter"], "shadow");
  // The path is written out although the command line gave none, so the preset does not lean on a
  // default.
  EXPECT_EQ(preset["effects"][0]["path"], "image");
  // The preset stores components as fractions of 255: in #00408080, 40 is 64 / 255 = 0.25098 and
  // 80 is 128 / 255 = 0.50196.
  EXPECT_EQ(preset["effects"][0]["parameters"]["inputColor"],
            nlohmann::json::parse("[0.0, 0.25098039215686274, 0.5019607843137255, 0.5019607843137255]"));
  EXPECT_EQ(preset["effects"][1]["filter"], "outer-glow");

  expectDone(tamsel({"apply", "--preset", "look.json", "in.png", "fromPreset.png"}));
  EXPECT_EQ(bytesOf("fromPreset.png"), bytesOf("direct.png"));
  // Saved again from the preset alone, it is the same preset.
  expectDone(tamsel({"apply", "--preset", "look.json", "--save-preset", "again.json"}));
  EXPECT_EQ(bytesOf("again.json"), bytesOf("look.json"));
  // The command line's settings go over the preset's.
  expectDone(tamsel({"apply", "--preset", "look.json", "in.png", "changed.png", "inputSize=4"}));
  EXPECT_NE(bytesOf("changed.png"), bytesOf("direct.png"));

  // Values may also be written in the value syntax.
  fixtures::writeText(file("written.json"),
                      R"({"effects": [{"filter": "SHADOW", "parameters": {"inputColor": "#00408080",
                         "inputAngle": "315deg"}}, {"filter": "outer-glow", "path": "image",
                         "parameters": {"inputColor": [1, 0.6470588235294118, 0], "inputSize": 2}}]})");
  // The hand-written preset differs in form alone: a filter name in capitals, a hexadecimal
  // colour, an angle with its unit, and orange as three fractions (165 / 255 = 0.64706) with the
  // alpha left out.
  expectDone(tamsel({"apply", "--preset", "written.json", "in.png", "written.png"}));
  EXPECT_EQ(bytesOf("written.png"), bytesOf("direct.png"));
}

// ---- values and names ----

TEST_F(DesignerCommandTest, ColoursAsPeopleWriteThem) {
  fixtures::writeRgba8(file("in.png"), crossImage());
  // The alpha 88 is 136 / 255 = 0.5333, which the forms below write as a fraction and as a
  // percentage. In #F808 each digit counts twice, giving FF 88 00 88.
  expectDone(tamsel({"apply", "outer-glow", "in.png", "reference.png", "inputColor=#ff880088"}));
  for (const char* colour :
       {"#F808", "rgba(255, 136, 0, 0.53333333333333333)", "rgb(255 136 0 / 53.333333333333333%)"}) {
    expectDone(tamsel({"apply", "outer-glow", "in.png", "out.png", std::string("inputColor=") + colour}));
    EXPECT_EQ(bytesOf("out.png"), bytesOf("reference.png")) << colour;
  }
  // Orange is 255, 165, 0, and 165 / 255 is 0.6470588235294118. The missing fourth component means
  // opaque, as it does for a colour name.
  expectDone(tamsel({"apply", "outer-glow", "in.png", "reference.png", "inputColor=1,0.6470588235294118,0"}));
  for (const char* colour : {"orange", "Orange", "#ffa500"}) {
    expectDone(tamsel({"apply", "outer-glow", "in.png", "out.png", std::string("inputColor=") + colour}));
    EXPECT_EQ(bytesOf("out.png"), bytesOf("reference.png")) << colour;
  }

  // Components above 1 are passed on as they stand, with a warning.
  const auto run = tamsel({"apply", "outer-glow", "in.png", "out.png", "inputColor=0,200,255"});
  expectDone(run);
  // The suggestion divides by 255: 200 / 255 = 0.784 and 255 / 255 = 1. The text is compared
  // whole, so the warning must also appear just once.
  EXPECT_EQ(run.err, "tamsel: warning: inputColor=0,200,255: colour components are 0 to 1; did you mean 0,0.784,1?\n");
  // A component of exactly 1 is still in range and brings no warning.
  EXPECT_EQ(tamsel({"apply", "outer-glow", "in.png", "out.png", "inputColor=0,0.5,1"}).err, "");
}

TEST_F(DesignerCommandTest, NamesWithoutRegardToCase) {
  fixtures::writeRgba8(file("in.png"), crossImage());
  expectDone(tamsel({"apply", "shadow", "in.png", "lower.png"}));
  expectDone(tamsel({"apply", "Shadow", "in.png", "mixed.png"}));
  // A filter also answers to its class name, PCShadowEffectFilter, here in small letters.
  expectDone(tamsel({"apply", "pcshadoweffectfilter", "in.png", "class.png"}));
  EXPECT_EQ(bytesOf("mixed.png"), bytesOf("lower.png"));
  EXPECT_EQ(bytesOf("class.png"), bytesOf("lower.png"));
}

TEST_F(DesignerCommandTest, DescribeShowsAnglesInDegreesAndItsJsonAsBefore) {
  const auto text = tamsel({"describe", "shadow"});
  expectDone(text);
  // The default angle is three quarters of a turn: 3π / 2 = 4.71238898038469 radians, or 270
  // degrees. The range below runs to 2π, a full turn.
  EXPECT_NE(text.out.find("4.71238898038469 (270deg)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("0..6.283185307179586 (0deg..360deg)"), std::string::npos) << text.out;
  const auto json = nlohmann::json::parse(tamsel({"describe", "shadow", "--json"}).out);
  // The JSON keeps the plain number in radians, without the degrees that the text form adds for
  // people.
  EXPECT_EQ(json["inputAngle"]["kCIAttributeDefault"], 4.71238898038469);
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string message;  // the whole of standard error
};

class DesignerUsage : public DesignerCommandTest, public testing::WithParamInterface<UsageCase> {};

// Three faulty presets are written for each case, whether it reads them or not, so that a case is
// nothing but arguments and a message.
TEST_P(DesignerUsage, IsRefusedWithItsMessage) {
  fixtures::writeRgba8(file("in.png"), crossImage());
  fixtures::writeText(file("unknown-filter.json"), R"({"effects": [{"filter": "shadow"}, {"filter": "sparkle"}]})");
  fixtures::writeText(file("unknown-key.json"),
                      R"({"effects": [{"filter": "shadow", "parameters": {"inputBlr": 3}}]})");
  fixtures::writeText(file("wrong-kind.json"),
                      R"({"effects": [{"filter": "shadow", "parameters": {"inputColor": true}}]})");
  auto arguments = GetParam().arguments;
  const auto run = tamsel(arguments);
  // Status 2 marks a usage error, and every case must end with it, whether the mistake is in the
  // arguments or in a preset.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, GetParam().message + "\n");
  // The mistake has to be found before output begins, so no out.png may be left behind.
  EXPECT_FALSE(fs::exists(file("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    EveryNewMistake, DesignerUsage,
    testing::Values(
        UsageCase{"ExtendWord",
                  {"apply", "shadow", "in.png", "out.png", "--extend", "some"},
                  "tamsel: --extend expects auto, none or a number of pixels from 0 to 262144, not 'some'"},
        UsageCase{"ReachNotFinite",
                  {"apply", "shadow", "in.png", "out.png", "--extend", "auto", "inputBlur=inf"},
                  "tamsel: --extend auto: the reach of shadow is not finite with these parameters; give --extend N"},
        UsageCase{
            "ReachBeyondMemory",
            {"apply", "outer-glow", "in.png", "out.png", "--extend", "auto", "inputSize=200", "--memory-limit", "1M"},
            "tamsel: --extend: in.png extended to 1240 × 1224 pixels needs 6 MiB, beyond the pixel memory "
            "limit of 1 MiB (see --memory-limit)"},
        UsageCase{"Format",
                  {"apply", "shadow", "in.png", "out.png", "--format", "gif"},
                  "tamsel: --format expects png, jpeg or webp, not 'gif'"},
        UsageCase{"Quality",
                  {"apply", "shadow", "in.png", "out.jpg", "--quality", "high"},
                  "tamsel: --quality expects a whole number from 0 to 100, not 'high'"},
        UsageCase{"QualityOfPng",
                  {"apply", "shadow", "in.png", "out.png", "--quality", "80"},
                  "tamsel: --quality applies to JPEG and WebP output only"},
        UsageCase{"Background",
                  {"apply", "shadow", "in.png", "out.jpg", "--background", "sky"},
                  "tamsel: --background expects a colour (r,g,b[,a] from 0 to 1, #rgb[a], #rrggbb[aa], rgb(…), "
                  "rgba(…) or a CSS colour name), not 'sky'"},
        UsageCase{"BatchFromStandardInput",
                  {"apply", "shadow", "--out-dir", "d", "-"},
                  "tamsel: a batch (--out-dir) cannot read standard input ('-')"},
        UsageCase{"SnapshotAndOutputOnStandardOutput",
                  {"apply", "shadow", "--path", "bitmap", "in.png", "-", "--snapshot", "-"},
                  "tamsel: --snapshot and the output cannot both be standard output ('-')"},
        UsageCase{"KeyOfTwoFilters",
                  {"apply", "shadow+outer-glow", "in.png", "out.png", "inputColor=red"},
                  "tamsel: inputColor is a parameter of shadow and outer-glow; name the filter: shadow.inputColor "
                  "or outer-glow.inputColor"},
        UsageCase{"KeyOfNoFilter",
                  {"apply", "shadow+outer-glow", "in.png", "out.png", "inputOpacity=1"},
                  "tamsel: no filter of the chain shadow+outer-glow has a parameter 'inputOpacity'"},
        UsageCase{"QualifierOutsideTheChain",
                  {"apply", "shadow", "in.png", "out.png", "glow.inputSize=1"},
                  "tamsel: 'glow' in 'glow.inputSize' is no filter of the chain shadow"},
        UsageCase{"SnapshotOfAChain",
                  {"apply", "shadow+glass", "--path", "bitmap", "in.png", "out.png", "--snapshot", "s.png"},
                  "tamsel: --snapshot applies to a single filter, not a chain"},
        UsageCase{"PresetFilter",
                  {"apply", "--preset", "unknown-filter.json", "in.png", "out.png"},
                  "tamsel: the preset 'unknown-filter.json', effect 2 (sparkle): unknown filter 'sparkle' (see "
                  "'tamsel list')"},
        UsageCase{"PresetKey",
                  {"apply", "--preset", "unknown-key.json", "in.png", "out.png"},
                  "tamsel: the preset 'unknown-key.json', effect 1 (shadow): PCShadowEffectFilter has no parameter "
                  "'inputBlr'; did you mean 'inputBlur'?"},
        UsageCase{"PresetValue",
                  {"apply", "--preset", "wrong-kind.json", "in.png", "out.png"},
                  "tamsel: the preset 'wrong-kind.json', effect 1 (shadow): inputColor expects a colour (r,g,b[,a] "
                  "from 0 to 1, #rgb[a], #rrggbb[aa], rgb(…), rgba(…) or a CSS colour name), not true"},
        UsageCase{"MisspelledFilter",
                  {"apply", "shaddow", "in.png", "out.png"},
                  "tamsel: unknown filter 'shaddow' (see 'tamsel list'); did you mean 'shadow'?"},
        UsageCase{"MisspelledKey",
                  {"apply", "outer-glow", "in.png", "out.png", "inputSise=3"},
                  "tamsel: PCOuterGlowEffectFilter has no parameter 'inputSise' (see 'tamsel describe outer-glow'); "
                  "did you mean 'inputSize'?"},
        UsageCase{"MisspelledOption",
                  {"apply", "shadow", "in.png", "out.png", "--extnd", "auto"},
                  "tamsel: The following argument was not expected: --extnd (see tamsel --help); did you mean "
                  "'--extend'?"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- threads ----

// A shape large enough for the platform's bands, with soft edges.
Image largeDisc() {
  constexpr std::uint32_t kSide = 700;
  Image image(kSide, kSide);
  for (std::uint32_t y = 0; y < kSide; ++y)
    for (std::uint32_t x = 0; x < kSide; ++x) {
      // Measured from the pixel's centre, hence the halves, to the disc's centre at (300, 380).
      // With a radius of 250 the disc stays clear of all four borders.
      const double distance = std::hypot(x + 0.5 - 300.0, y + 0.5 - 380.0);
      // The edge fades over one pixel: a distance of 249.5 or less gives 255, 250 gives 128, and
      // 250.5 or more gives 0.
      const auto alpha = static_cast<std::uint8_t>(std::lround(255 * std::clamp(250.5 - distance, 0.0, 1.0)));
      // Red follows the column and green the row, so a row or column written to the wrong place
      // changes the bytes.
      image.pixels[y * kSide + x] = {static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y % 256), 90, alpha};
    }
  return image;
}

TEST_F(DesignerCommandTest, AnyNumberOfThreadsWritesTheSameBytes) {
  fixtures::writeRgba8(file("a.png"), largeDisc());
  fixtures::writeRgba8(file("b.png"), crossImage());
  for (const std::vector<std::string>& chain :
       {std::vector<std::string>{"shadow+outer-glow", "--extend", "auto", "shadow.inputBlur=12"},
        {"inner-glow", "--path", "bitmap", "inputSize=20"}}) {
    SCOPED_TRACE(chain.front());
    std::vector<std::string> one = {"apply"};
    one.insert(one.end(), chain.begin(), chain.end());
    // Copies of the common beginning; each adds its own files and thread count, and one itself
    // stays unchanged for the batches below.
    auto alone = one, shared = one;
    alone.insert(alone.end(), {"a.png", "one-thread.png", "--threads", "1"});
    shared.insert(shared.end(), {"a.png", "fifteen-threads.png", "--threads", "15"});
    expectDone(tamsel(alone));
    expectDone(tamsel(shared));
    EXPECT_EQ(bytesOf("one-thread.png"), bytesOf("fifteen-threads.png"));

    auto batch = one, batchWithThreads = one;
    batch.insert(batch.end(), {"--out-dir", "plain", "a.png", "b.png"});
    batchWithThreads.insert(batchWithThreads.end(),
                            {"--out-dir", "split", "a.png", "b.png", "-j", "2", "--threads", "5"});
    expectDone(tamsel(batch));
    expectDone(tamsel(batchWithThreads));
    for (const char* name : {"a.png", "b.png"})
      EXPECT_EQ(bytesOf(std::string("plain/") + name), bytesOf(std::string("split/") + name)) << name;
    // Ties the batches to the single runs: without this, two batches could agree with each other
    // and still differ from a run of a.png alone.
    EXPECT_EQ(bytesOf("plain/a.png"), bytesOf("one-thread.png"));
    // Both folders go before the next chain, so that its comparison cannot pick up files left by
    // this one.
    fs::remove_all(file("plain"));
    fs::remove_all(file("split"));
  }
}

// One worker keeps its buffers from one input to the next: what it writes
// for each is what a run of that input alone writes.
TEST_F(DesignerCommandTest, AWorkerKeepingItsBuffersWritesWhatSingleRunsWrite) {
  Image other = largeDisc();
  // Reversing all the pixels turns the image by half a turn and moves the disc's centre to (400,
  // 320). The size stays the same, so anything left in a buffer from a.png would show in b.png.
  std::reverse(other.pixels.begin(), other.pixels.end());
  fixtures::writeRgba8(file("a.png"), largeDisc());
  fixtures::writeRgba8(file("b.png"), other);
  fixtures::writeRgba8(file("c.png"), crossImage());
  for (const char* path : {"image", "bitmap"}) {
    SCOPED_TRACE(path);
    // -j 1 sends all three inputs through the same worker, with the small c.png last, after two
    // larger images.
    expectDone(tamsel({"apply", "shadow", "--path", path, "--out-dir", "out", "a.png", "b.png", "c.png", "-j", "1"}));
    for (const char* name : {"a.png", "b.png", "c.png"}) {
      expectDone(tamsel({"apply", "shadow", "--path", path, name, "single.png"}));
      // Compared inside EXPECT_TRUE so that a failure names the file and does not print two whole
      // images.
      EXPECT_TRUE(bytesOf(std::string("out/") + name) == bytesOf("single.png")) << name;
    }
    fs::remove_all(file("out"));
  }
}

TEST_F(DesignerCommandTest, ThreadsOutsideOneTo256AreAUsageError) {
  fixtures::writeRgba8(file("in.png"), crossImage());
  // Covers one below and one above the range, a fraction, a word, and a negative number, which
  // must be taken as the option's value and not as another option.
  for (const char* threads : {"0", "2.5", "257", "many", "-3"}) {
    const auto run = tamsel({"apply", "shadow", "in.png", "out.png", "--threads", threads});
    EXPECT_EQ(run.status, 2) << threads;
    EXPECT_EQ(run.err, std::string("tamsel: --threads expects a whole number from 1 to 256, not '") + threads + "'\n");
    EXPECT_FALSE(fs::exists(file("out.png")));
  }
}

// Whatever the width (rows of an odd width end between eight-byte words),
// and after another effect of a chain as after the first.
TEST_F(DesignerCommandTest, AnEffectWhollyOutsideIsReportedAtAnyWidthAndInAChain) {
  // At four bytes a pixel, a row of 15 takes 60 bytes, seven eight-byte words and a half, while a
  // row of 16 fills eight words exactly.
  for (const std::uint32_t width : {15u, 16u}) {
    SCOPED_TRACE(width);
    fixtures::writeRgba8(file("opaque.png"), Image(width, 9, kContent));
    for (const char* path : {"image", "bitmap"}) {
      const auto run = tamsel({"apply", "shadow+reflection", "opaque.png", "out.png", "--path", path});
      expectDone(run);
      // Both effects must be reported in the one run. The shadow adds nothing visible to the
      // opaque image, so the reflection after it again meets full content and has no room below.
      for (const char* effect : {"shadow", "reflection"})
        EXPECT_NE(
            run.err.find(std::string("tamsel: warning: opaque.png: ") + effect + " lands wholly outside the image"),
            std::string::npos)
            << path << ": " << run.err;
    }
  }
}

}  // namespace

// Inputs of different sizes, each large enough for the reader's and the
// effect's recycled blocks, in an order where a smaller input follows a
// larger one and takes its blocks: a batch on one worker and on two that
// share the cache writes what a run of each input alone writes.
TEST_F(DesignerCommandTest, BatchReusingBlocksAcrossSizesWritesWhatSingleRunsWrite) {
  const auto noisyDisc = [](std::uint32_t width, std::uint32_t height, unsigned seed) {
    Image image(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        // The position is taken as a fraction of each side, so the shape stretches with the image:
        // at 1600 × 1100 it is an ellipse around (800, 495).
        const double distance = std::hypot((x + 0.5) / width - 0.5, (y + 0.5) / height - 0.45);
        // The edge is soft: alpha rises from 0 at a distance of 0.4 to 255 at 0.375.
        const auto alpha = static_cast<std::uint8_t>(std::lround(255 * std::clamp((0.4 - distance) * 40, 0.0, 1.0)));
        // The seed shifts the pattern, so images of equal size still differ: seeds 1 and 4 are 3 ×
        // 17 = 51 steps apart in this channel.
        const auto noise = static_cast<std::uint8_t>((x * 131 + y * 71 + seed * 17 + (x * y >> 5)) & 0xFF);
        image.pixels[std::size_t{y} * width + x] = {noise, static_cast<std::uint8_t>(x + seed), 90, alpha};
      }
    return image;
  };
  // The order is what the test is about: a small image follows a large one, a tall one comes next,
  // and the last has the size of the first with other pixels. Sorting the names would lose that.
  const std::vector<std::string> names = {"wide.png", "small.png", "tall.png", "wide-again.png"};
  fixtures::writeRgba8(file(names[0]), noisyDisc(1600, 1100, 1));
  fixtures::writeRgba8(file(names[1]), noisyDisc(700, 500, 2));
  fixtures::writeRgba8(file(names[2]), noisyDisc(900, 1700, 3));
  fixtures::writeRgba8(file(names[3]), noisyDisc(1600, 1100, 4));
  for (const std::vector<std::string>& workers :
       {std::vector<std::string>{"-j", "1", "--threads", "1"}, std::vector<std::string>{"-j", "2", "--threads", "6"}}) {
    SCOPED_TRACE(workers[1]);
    std::vector<std::string> batch = {"apply", "shadow", "shadow.inputBlur=12", "--out-dir", "out"};
    batch.insert(batch.end(), names.begin(), names.end());
    batch.insert(batch.end(), workers.begin(), workers.end());
    expectDone(tamsel(batch));
    for (const auto& name : names) {
      // workers[3] is the thread count, so the single run uses as many threads as the batch it is
      // compared with.
      expectDone(tamsel({"apply", "shadow", "shadow.inputBlur=12", name, "single.png", "--threads", workers[3]}));
      EXPECT_TRUE(bytesOf("out/" + name) == bytesOf("single.png")) << name;
    }
    // Removed so that the second batch is judged by its own files and not by those of the first.
    fs::remove_all(file("out"));
  }
}
