// The PNG writer: every kind of PNG read and written back at every
// compression and with one and many threads gives the pixels it read, as
// libpng, zlib and our reader see the file, and the same bytes for any
// number of threads. The files are kept in TAMSEL_PNG_WRITER_FILES for the
// Pillow check (png_writer_pillow.py) that runs after this test.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <fstream>

#include "PngFixtures.h"
#include "tamsel/CoreGraphics.h"
#include "tamsel/sdk/ImageFiles.h"
#include "tamsel/sdk/PngFile.h"

namespace fs = std::filesystem;
using tamsel::sdk::PngCompression;
using tamsel::sdk::RgbaImage;

namespace {

struct KindCase {
  const char* name;
  fixtures::RawPng png;
};

void PrintTo(const KindCase& kind, std::ostream* out) { *out << kind.name; }

// Samples that repeat in places and vary in others, so that every filter
// and match length has work to do.
std::vector<std::uint8_t> samples(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = (i / 97) % 3 == 0 ? static_cast<std::uint8_t>(i / 301) : static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

fixtures::RawPng kind(std::uint32_t width, std::uint32_t height, int colorType, int bitDepth) {
  fixtures::RawPng png{width, height, colorType, bitDepth, false, {}, {}, {}, std::nullopt};
  const int channels = colorType == PNG_COLOR_TYPE_RGBA         ? 4
                       : colorType == PNG_COLOR_TYPE_RGB        ? 3
                       : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                : 1;
  const std::size_t rowBytes = (std::size_t{width} * channels * bitDepth + 7) / 8;
  for (std::uint32_t y = 0; y < height; ++y) png.rows.push_back(samples(rowBytes, y * 7919 + 1));
  if (colorType == PNG_COLOR_TYPE_PALETTE) png.palette = samples(3 * (std::size_t{1} << bitDepth), 99);
  return png;
}

std::vector<KindCase> kinds() {
  std::vector<KindCase> cases;
  for (int depth : {1, 2, 4, 8, 16}) {
    static const char* names[] = {"Gray1", "Gray2", "Gray4", "Gray8", "Gray16"};
    cases.push_back({names[cases.size()], kind(61, 23, PNG_COLOR_TYPE_GRAY, depth)});
  }
  cases.push_back({"GrayAlpha8", kind(61, 23, PNG_COLOR_TYPE_GRAY_ALPHA, 8)});
  cases.push_back({"GrayAlpha16", kind(61, 23, PNG_COLOR_TYPE_GRAY_ALPHA, 16)});
  cases.push_back({"Rgb8", kind(61, 23, PNG_COLOR_TYPE_RGB, 8)});
  cases.push_back({"Rgb16", kind(61, 23, PNG_COLOR_TYPE_RGB, 16)});
  cases.push_back({"Rgba16", kind(61, 23, PNG_COLOR_TYPE_RGBA, 16)});
  cases.push_back({"Palette1", kind(61, 23, PNG_COLOR_TYPE_PALETTE, 1)});
  cases.push_back({"Palette8", kind(61, 23, PNG_COLOR_TYPE_PALETTE, 8)});
  auto transparentPalette = kind(61, 23, PNG_COLOR_TYPE_PALETTE, 4);
  transparentPalette.paletteAlpha = samples(16, 5);
  cases.push_back({"Palette4WithTransparency", transparentPalette});
  auto keyed = kind(61, 23, PNG_COLOR_TYPE_GRAY, 8);
  keyed.transparentGray = 0;
  cases.push_back({"GrayWithTransparentKey", keyed});
  auto interlaced = kind(61, 23, PNG_COLOR_TYPE_RGBA, 8);
  interlaced.interlaced = true;
  cases.push_back({"InterlacedRgba8", interlaced});
  // Several bands of rows, so that threads share the work.
  cases.push_back({"LargeRgba8", kind(1100, 700, PNG_COLOR_TYPE_RGBA, 8)});
  // Rows longer than deflate's 32 KiB window, so the row above is out of
  // reach, over two bands.
  cases.push_back({"WideRgba8", kind(9000, 40, PNG_COLOR_TYPE_RGBA, 8)});
  return cases;
}

std::string bytesOf(const RgbaImage& image, PngCompression compression, std::size_t threads) {
  TamselSetThreadCount(threads);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  tamsel::sdk::EncodeOptions options;
  options.compression = compression;
  tamsel::sdk::writeImage(stream, image, options, "out.png");
  std::fclose(stream);
  std::string bytes(buffer, size);
  std::free(buffer);
  TamselSetThreadCount(0);
  return bytes;
}

std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The chunks' CRCs checked and their IDAT data inflated by zlib alone, which
// checks the stream's Adler-32: the filtered rows, one byte per row more.
void expectOneZlibStream(const std::string& png, const RgbaImage& image) {
  std::string stream;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = bigEndian(png, at);
    const std::string type = png.substr(at + 4, 4);
    const auto* typeAndData = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    EXPECT_EQ(crc32(0, typeAndData, length + 4), bigEndian(png, at + 8 + length)) << type;
    if (type == "IDAT") stream += png.substr(at + 8, length);
    at += 12 + length;
  }
  std::vector<Bytef> rows((image.rowBytes() + 1) * image.height + 1);
  uLongf size = rows.size();
  EXPECT_EQ(uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(stream.data()), stream.size()), Z_OK);
  EXPECT_EQ(size, rows.size() - 1);
}

fixtures::Image straight(const RgbaImage& image) {
  fixtures::Image out(image.width, image.height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const std::uint8_t* p = image.pixels.data() + 4 * i;
    out.pixels[i] = {tamsel::sdk::unpremultiply(p[0], p[3]), tamsel::sdk::unpremultiply(p[1], p[3]),
                     tamsel::sdk::unpremultiply(p[2], p[3]), p[3]};
  }
  return out;
}

class PngWriterTest : public testing::TestWithParam<KindCase> {};

TEST_P(PngWriterTest, WritesWhatItReadAtEveryCompressionAndThreadCount) {
  const auto& kind = GetParam();
  const fs::path folder = TAMSEL_PNG_WRITER_FILES;
  fs::create_directories(folder);
  const fs::path input = folder / (std::string(kind.name) + ".in.png");
  fixtures::writeRaw(input, kind.png);
  const RgbaImage read = tamsel::sdk::readPng(input);
  const fixtures::Image expected = straight(read);

  const std::pair<PngCompression, const char*> compressions[] = {
      {PngCompression::Fast, "fast"}, {PngCompression::Default, "default"}, {PngCompression::Small, "small"}};
  for (const auto& [compression, name] : compressions) {
    SCOPED_TRACE(name);
    const std::string bytes = bytesOf(read, compression, 1);
    EXPECT_EQ(bytesOf(read, compression, 15), bytes) << "the bytes depend on the number of threads";
    expectOneZlibStream(bytes, read);
    const fs::path output = folder / (std::string(kind.name) + "." + name + ".png");
    std::ofstream(output, std::ios::binary) << bytes;
    EXPECT_EQ(fixtures::readRgba8(output), expected) << "as libpng reads it";
    EXPECT_EQ(tamsel::sdk::readPng(output).pixels, read.pixels) << "as our reader reads it";
    // Pillow compares its reading of the output with this one of libpng's.
    const auto libpng = fixtures::readRgba8(output);
    std::ofstream(folder / (std::string(kind.name) + "." + name + ".rgba"), std::ios::binary)
        .write(reinterpret_cast<const char*>(libpng.pixels.data()), libpng.pixels.size() * 4);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PngWriterTest, testing::ValuesIn(kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngWriter, SmallIsNoLargerThanLibpngsOwnChoiceAndDefaultWithinATenth) {
  // libpng at its defaults (its filter heuristic, zlib level 6), as the
  // writer was before.
  const fs::path folder = TAMSEL_PNG_WRITER_FILES;
  fs::create_directories(folder);
  const fs::path input = folder / "libpng-defaults.png";
  fixtures::writeRaw(input, kind(1100, 700, PNG_COLOR_TYPE_RGBA, 8));
  const RgbaImage read = tamsel::sdk::readPng(input);
  const fs::path straightFile = folder / "libpng-defaults-straight.png";
  fixtures::writeRgba8(straightFile, straight(read));
  EXPECT_LE(bytesOf(read, PngCompression::Small, 1).size(), fs::file_size(straightFile));
  EXPECT_LE(bytesOf(read, PngCompression::Default, 1).size(), fs::file_size(straightFile) * 11 / 10);
}

}  // namespace

namespace {

// libpng's own reading of `path` as 8-bit RGBA, premultiplied: what the
// reader gives, found without it.
std::vector<std::uint8_t> libpngPremultiplied(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<std::uint8_t> pixels(rowBytes * png_get_image_height(png, info));
  std::vector<png_bytep> rows;
  for (std::size_t y = 0; y < png_get_image_height(png, info); ++y) rows.push_back(pixels.data() + rowBytes * y);
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  for (std::size_t i = 0; i < pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c) pixels[i + c] = tamsel::sdk::premultiply(pixels[i + c], pixels[i + 3]);
  return pixels;
}

TEST(PngReader, ReadsEightBitFilesAsLibpngDoesWithEveryRowFilter) {
  // libpng's writer picks each row's filter, so these rows use all five.
  const fs::path folder = TAMSEL_PNG_WRITER_FILES;
  fs::create_directories(folder);
  const std::pair<int, const char*> layouts[] = {{PNG_COLOR_TYPE_GRAY, "gray"},
                                                 {PNG_COLOR_TYPE_GRAY_ALPHA, "gray-alpha"},
                                                 {PNG_COLOR_TYPE_RGB, "rgb"},
                                                 {PNG_COLOR_TYPE_RGBA, "rgba"}};
  for (const auto& [colorType, name] : layouts) {
    const fs::path input = folder / (std::string("eight-bit-") + name + ".png");
    fixtures::writeRaw(input, kind(301, 203, colorType, 8));
    EXPECT_EQ(tamsel::sdk::readPng(input).pixels, libpngPremultiplied(input)) << name;
  }
}

}  // namespace
