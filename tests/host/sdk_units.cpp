// The SDK's image files (JPEG and WebP beside PNG), its value syntax for
// colours as people write them, and its suggestions for misspelled names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#include "PngFixtures.h"
#include "SdkFailure.h"
#include "TestSupport.h"
#include "tamsel/CoreGraphics.h"
#include "tamsel/sdk/ImageFiles.h"
#include "tamsel/sdk/Suggest.h"
#include "tamsel/sdk/ValueSyntax.h"

namespace fs = std::filesystem;
using tamsel::sdk::EncodeOptions;
using tamsel::sdk::Failure;
using tamsel::sdk::ImageFormat;
using tamsel::sdk::RgbaImage;

namespace {

using tamsel::host_testing::failureOf;

using SdkFiles = TemporaryFolderTest;

// Checks image reading and writing, colour parsing and name suggestions of tamsel::sdk by calling
// them directly. In the image tests, gradient or a random loop makes premultiplied RGBA pixels,
// write encodes them into a temporary folder with the options that encoding builds, and read
// decodes the file again for comparison. Lossless formats are compared exactly, lossy ones by
// largestError against a bound. Two tests drive libjpeg and libpng themselves, to get an EXIF
// orientation or a chosen row filter into a file.
RgbaImage read(const fs::path& path) {
  const auto source = tamsel::sdk::openImage(path);
  RgbaImage image{source->width(), source->height(), {}};
  image.pixels.resize(image.rowBytes() * image.height);
  source->writeInto(image.pixels.data(), image.rowBytes());
  return image;
}

// An ASSERT in a void helper returns from the helper alone: when the file cannot be opened, the
// calling test is marked as failed but still runs on.
void write(const fs::path& path, const RgbaImage& image, const EncodeOptions& options) {
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(stream);
  tamsel::sdk::writeImage(stream, image, options, path.string());
  std::fclose(stream);
}

EncodeOptions encoding(ImageFormat format, std::optional<int> quality = std::nullopt,
                       std::array<double, 3> background = {1, 1, 1}) {
  EncodeOptions options;
  options.format = format;
  options.quality = quality;
  options.background = background;
  return options;
}

// Opaque smooth colour: what a photo's JPEG holds.
RgbaImage gradient(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, {}};
  // Integer division keeps the samples below 255: at width 48 the last column gets 47 * 255 / 48 =
  // 249. With alpha at 255, premultiplied and straight colour are the same, so no rounding enters
  // before the codec.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 255 / width),
                                               static_cast<std::uint8_t>(y * 255 / height), 128, 255});
  return image;
}

// The samples are promoted to int before the subtraction, so 3 against 5 gives -2 and not a
// wrapped byte. The loop runs over a's samples, so b must hold at least as many.
int largestError(const RgbaImage& a, const RgbaImage& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) largest = std::max(largest, std::abs(a.pixels[i] - b.pixels[i]));
  return largest;
}

TEST_F(SdkFiles, JpegRoundTripsWithinItsQualitysError) {
  const auto image = gradient(48, 32);
  // Two bytes differ by at most 255, so 256 lets the first quality pass the comparison with its
  // predecessor.
  int previous = 256;
  for (const auto& [quality, bound] : std::vector<std::pair<int, int>>{{30, 24}, {75, 10}, {95, 4}}) {
    write(file("out.jpg"), image, encoding(ImageFormat::Jpeg, quality, {1, 1, 1}));
    const auto back = read(file("out.jpg"));
    ASSERT_EQ(back.width, image.width);
    ASSERT_EQ(back.height, image.height);
    const int error = largestError(back, image);
    EXPECT_LE(error, bound) << quality;
    EXPECT_LE(error, previous) << quality;
    previous = error;
  }
}

TEST_F(SdkFiles, JpegGetsTheBackgroundUnderTranslucentPixels) {
  // Half-transparent red, premultiplied, over a blue background.
  RgbaImage image{16, 16, {}};
  for (int i = 0; i < 256; ++i) image.pixels.insert(image.pixels.end(), {128, 0, 0, 128});
  write(file("out.jpg"), image, encoding(ImageFormat::Jpeg, 95, {0, 0, 1}));
  const auto back = read(file("out.jpg"));
  const std::uint8_t* centre = back.pixels.data() + back.rowBytes() * 8 + 8 * 4;
  // With alpha 128, 127/255 of the background shows: red is 128 + 0, blue is 0 + 255 * 127 / 255 =
  // 127. The tolerance of 3 takes up JPEG's colour conversion and quantisation.
  EXPECT_NEAR(centre[0], 128, 3);
  EXPECT_NEAR(centre[1], 0, 3);
  EXPECT_NEAR(centre[2], 127, 3);
  EXPECT_EQ(centre[3], 255);
}

TEST_F(SdkFiles, WebpLosslessRoundTripsExactly) {
  std::mt19937 random(14);
  RgbaImage image{33, 17, {}};
  for (std::uint32_t i = 0; i < image.width * image.height; ++i) {
    const auto alpha = static_cast<std::uint8_t>(random() % 256);
    // Premultiplied colour may not exceed its alpha: alpha 99 allows 0 to 99, and alpha 0 gives a
    // remainder by 1, hence 0. The sum alpha + 1 is an int, so 255 does not wrap to 0.
    for (int c = 0; c < 3; ++c) image.pixels.push_back(static_cast<std::uint8_t>(random() % (alpha + 1)));
    image.pixels.push_back(alpha);
  }
  // What a PNG keeps of it is what the WebP keeps.
  write(file("out.png"), image, encoding(ImageFormat::Png));
  write(file("out.webp"), image, encoding(ImageFormat::WebP));
  // Comparing the two decoded files, not the input, leaves out what is lost when premultiplied
  // colour is converted to the straight alpha that both formats store, and back.
  EXPECT_EQ(read(file("out.webp")).pixels, read(file("out.png")).pixels);
  write(file("lossy.webp"), gradient(48, 32), encoding(ImageFormat::WebP, 90));
  EXPECT_LE(largestError(read(file("lossy.webp")), gradient(48, 32)), 12);
}

TEST_F(SdkFiles, ReadByContentWhateverTheName) {
  const auto image = gradient(8, 4);
  // The suffix contradicts the content in these three files, so decoding works only if the content
  // decides.
  write(file("png.jpg"), image, encoding(ImageFormat::Png));
  write(file("jpeg.webp"), image, encoding(ImageFormat::Jpeg, 95));
  write(file("webp.png"), image, encoding(ImageFormat::WebP));
  EXPECT_EQ(read(file("png.jpg")).pixels, image.pixels);
  EXPECT_LE(largestError(read(file("jpeg.webp")), image), 4);
  EXPECT_EQ(read(file("webp.png")).pixels, image.pixels);

  // From memory, as standard input is read.
  std::FILE* stream = std::fopen(file("webp.png").c_str(), "rb");
  auto source = tamsel::sdk::openImage(tamsel::sdk::readInputStream(stream, "-"), std::nullopt);
  std::fclose(stream);
  RgbaImage piped{source->width(), source->height(), std::vector<std::uint8_t>(image.pixels.size())};
  source->writeInto(piped.pixels.data(), piped.rowBytes());
  EXPECT_EQ(piped.pixels, image.pixels);
}

TEST_F(SdkFiles, RefusesWhatItCannotRead) {
  // Content of no known format is reported under the one its suffix promises: text in a .jpg is
  // "not a JPEG file", an empty .webp "not a WebP file".
  fixtures::writeText(file("text.jpg"), "not an image at all");
  fixtures::writeText(file("text.webp"), "");
  EXPECT_EQ(failureOf([&] { read(file("text.jpg")); }), "'" + file("text.jpg").string() + "' is not a JPEG file");
  EXPECT_EQ(failureOf([&] { read(file("text.webp")); }), "'" + file("text.webp").string() + "' is not a WebP file");

  write(file("whole.jpg"), gradient(64, 64), encoding(ImageFormat::Jpeg, 90));
  const auto bytes = fixtures::readText(file("whole.jpg"));
  fixtures::writeText(file("cut.jpg"), bytes.substr(0, bytes.size() / 2));
  const auto cut = failureOf([&] { read(file("cut.jpg")); });
  // Only the beginning is compared, since the row at which the data gives out depends on how the
  // encoder packed it.
  EXPECT_TRUE(cut.starts_with("cannot read '" + file("cut.jpg").string() + "': truncated JPEG data (row ")) << cut;
  write(file("whole.webp"), gradient(64, 64), encoding(ImageFormat::WebP));
  const auto webp = fixtures::readText(file("whole.webp"));
  fixtures::writeText(file("cut.webp"), webp.substr(0, webp.size() / 2));
  EXPECT_EQ(failureOf([&] { read(file("cut.webp")); }),
            "cannot read '" + file("cut.webp").string() + "': truncated WebP data");

  // The pixel memory limit holds before any pixel memory is asked for.
  TamselSetPixelMemoryLimit(4 * 64 * 64 - 1);
  const auto limited = failureOf([&] { tamsel::sdk::openImage(file("whole.jpg")); });
  // The limit outlasts the test, so it is put back before the expectation, and later tests can
  // read images again.
  TamselSetPixelMemoryLimit(0);
  EXPECT_NE(limited.find("its 64 × 64 pixels need 1 MiB, beyond the pixel memory limit"), std::string::npos) << limited;
}

// A JPEG of four opaque quadrants (red, green / blue, white, top row first)
// with an EXIF block that gives `orientation`.
void writeOrientedJpeg(const fs::path& path, int orientation) {
  constexpr int kWidth = 32, kHeight = 16;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&info, stream);
  info.image_width = kWidth;
  info.image_height = kHeight;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  // Big-endian TIFF, one directory entry: orientation, a SHORT.
  const unsigned char exif[] = {
      'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
      8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, static_cast<unsigned char>(orientation),
      0,   0,   0,   0,    0,    0};
  // libjpeg takes extra markers only between jpeg_start_compress and the first scanline, and EXIF
  // belongs in APP1.
  jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
  std::vector<unsigned char> row(kWidth * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool right = x >= kWidth / 2, bottom = y >= kHeight / 2;
      const unsigned char colour[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
      // The index runs from 0 to 3 in reading order: x = 20, y = 3 is right but not bottom, so
      // colour 1, green.
      std::memcpy(&row[x * 3], colour[(bottom ? 2 : 0) + (right ? 1 : 0)], 3);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Finishing requires that kHeight rows have been written, and it puts the last bytes into the
  // stream, so fclose must come after it.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(stream);
}

TEST_F(SdkFiles, JpegOrientationIsAppliedAsViewersShowIt) {
  // The quadrants as shown, top left, top right, bottom left, bottom right:
  // R red, G green, B blue, W white.
  const std::pair<int, const char*> cases[] = {{1, "RGBW"}, {2, "GRWB"}, {3, "WBGR"}, {4, "BWRG"},
                                               {5, "RBGW"}, {6, "BRWG"}, {7, "WGBR"}, {8, "GWRB"}};
  for (const auto& [orientation, expected] : cases) {
    writeOrientedJpeg(file("oriented.jpg"), orientation);
    const auto image = read(file("oriented.jpg"));
    // From 5 on the orientations exchange rows and columns, so the stored 32 × 16 is shown as 16 ×
    // 32. With 6, a quarter turn clockwise, RG over BW becomes BR over WG.
    const bool turned = orientation >= 5;
    ASSERT_EQ(image.width, turned ? 16u : 32u) << orientation;
    ASSERT_EQ(image.height, turned ? 32u : 16u) << orientation;
    std::string seen;
    // Quarter points are the middle of the quadrants, away from the borders where JPEG blurs
    // colours: in a 32 × 16 image they are x 8 and 24, y 4 and 12.
    for (const auto& [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
      const auto x = static_cast<std::uint32_t>(fx * image.width), y = static_cast<std::uint32_t>(fy * image.height);
      const std::uint8_t* pixel = image.pixels.data() + image.rowBytes() * y + x * 4;
      const bool r = pixel[0] > 128, g = pixel[1] > 128, b = pixel[2] > 128;
      // White has all three channels high, so it must be tested before red, green and blue. A dark
      // pixel gives '?', which no expected string contains.
      seen += r && g && b ? 'W' : r ? 'R' : g ? 'G' : b ? 'B' : '?';
    }
    EXPECT_EQ(seen, expected) << "orientation " << orientation;
  }
}

// ---- colours and names ----

TEST(ColourSyntax, AsCssWritesThem) {
  struct Case {
    const char* text;
    std::array<double, 4> expected;
  };
  const double third = 0x33 / 255.0;
  // A single hex digit stands for two equal ones, so the 8 in #f80 is 0x88. The expected colour is
  // straight, not premultiplied: at alpha 0.25 red is still 1.
  const Case cases[] = {
      {"#f80", {1, 0x88 / 255.0, 0, 1}},
      {"#F808", {1, 0x88 / 255.0, 0, 0x88 / 255.0}},
      {"rgb(255, 51, 0)", {1, third, 0, 1}},
      {"RGB(255,51,0)", {1, third, 0, 1}},
      {"rgba(255, 51, 0, 0.25)", {1, third, 0, 0.25}},
      {"rgb(255 51 0 / 25%)", {1, third, 0, 0.25}},
      {"rgb(100% 20% 0%)", {1, 0.2, 0, 1}},
      {"rgba(0, 0, 0, 0)", {0, 0, 0, 0}},
      {"orange", {1, 0xa5 / 255.0, 0, 1}},
      {"RebeccaPurple", {0x66 / 255.0, third, 0x99 / 255.0, 1}},
      {"transparent", {0, 0, 0, 0}},
  };
  for (const auto& [text, expected] : cases) {
    const auto value = tamsel::sdk::parseValue(text, tamsel::sdk::ValueKind::Color);
    ASSERT_TRUE(value && value->colorValue()) << text;
    const CIColor& colour = *value->colorValue();
    EXPECT_EQ((std::array{colour.red(), colour.green(), colour.blue(), colour.alpha()}), expected) << text;
  }
  for (const char* bad :
       {"#ff", "#fffff", "rgb(1, 2)", "rgb(1, 2, 3", "rgb(a, b, c)", "rgba(1 2 3 4 5)", "orang", "rgb()", "#"})
    EXPECT_FALSE(tamsel::sdk::parseValue(bad, tamsel::sdk::ValueKind::Color)) << bad;
}

TEST(ColourSyntax, ComponentsAboveOneGetAWarningWithTheMeantColour) {
  // Components above 1 are taken as 0 to 255 and divided: 200 / 255 is shown as 0.784 and 128 /
  // 255 as 0.502. One that is at most 1 stays, so the alpha 0.5 beside 255,0,0 is kept. Notations
  // that count to 255 themselves get no warning.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0,200,255", "colour components are 0 to 1; did you mean 0,0.784,1?"},
      {"255,0,0,128", "colour components are 0 to 1; did you mean 1,0,0,0.502?"},
      {"255,0,0,0.5", "colour components are 0 to 1; did you mean 1,0,0,0.5?"},
      {"0,0.5,1", std::nullopt},
      {"#ffffff", std::nullopt},
      {"rgb(255, 0, 0)", std::nullopt},
  };
  for (const auto& [text, warning] : cases) EXPECT_EQ(tamsel::sdk::colorRangeWarning(text), warning) << text;
}

TEST(Suggestions, TheNearestNames) {
  const std::vector<std::string> filters{"shadow", "inner-shadow", "reflection", "outer-glow", "inner-glow"};
  EXPECT_EQ(tamsel::sdk::didYouMean("shaddow", filters), "; did you mean 'shadow'?");
  EXPECT_EQ(tamsel::sdk::didYouMean("inner-glw", filters), "; did you mean 'inner-glow'?");
  // By edits glow is far from both names, but they contain it, so a part of a name counts as a
  // match too.
  EXPECT_EQ(tamsel::sdk::didYouMean("glow", filters), "; did you mean 'outer-glow' or 'inner-glow'?");
  EXPECT_EQ(tamsel::sdk::didYouMean("sparkle", filters), "");
  const std::vector<std::string> keys{"inputAngle", "inputBlur", "inputColor", "inputOffset"};
  EXPECT_EQ(tamsel::sdk::didYouMean("inputBlr", keys), "; did you mean 'inputBlur'?");
  EXPECT_EQ(tamsel::sdk::didYouMean("blur", keys), "; did you mean 'inputBlur'?");
  EXPECT_EQ(tamsel::sdk::didYouMean("INPUTCOLOUR", keys), "; did you mean 'inputColor'?");
}

// Every row filter that a PNG writer may choose, each forced on every row of
// an RGBA image, reads back as the pixels written, premultiplied.
TEST_F(SdkFiles, EveryRowFilterReadsBack) {
  constexpr std::uint32_t kWidth = 37, kHeight = 9;
  std::mt19937 random(18);
  std::vector<std::uint8_t> straight(kWidth * kHeight * 4);
  for (auto& sample : straight) sample = static_cast<std::uint8_t>(random());
  // Byte 3 is the first pixel's alpha and 16 bytes are four pixels, so every fourth pixel becomes
  // opaque and the others keep random alpha.
  for (std::size_t i = 3; i < straight.size(); i += 16) straight[i] = 255;
  RgbaImage expected{kWidth, kHeight, straight};
  for (std::size_t i = 0; i < straight.size(); i += 4)
    for (int c = 0; c < 3; ++c) expected.pixels[i + c] = tamsel::sdk::premultiply(straight[i + c], straight[i + 3]);
  const std::pair<int, const char*> filters[] = {{PNG_FILTER_NONE, "none"},
                                                 {PNG_FILTER_SUB, "sub"},
                                                 {PNG_FILTER_UP, "up"},
                                                 {PNG_FILTER_AVG, "average"},
                                                 {PNG_FILTER_PAETH, "paeth"}};
  for (const auto& [filter, name] : filters) {
    SCOPED_TRACE(name);
    const auto path = file(std::string(name) + ".png");
    std::FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(stream);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, stream);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A single flag leaves libpng no choice between filters. It must be set before the first row,
    // because the filters that look at the row above need a buffer for it from the start.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < kHeight; ++y) png_write_row(png, straight.data() + y * kWidth * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(stream);
    EXPECT_EQ(read(path).pixels, expected.pixels);
  }
}

}  // namespace
