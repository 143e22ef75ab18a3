// Image files that once made the SDK's readers fail in ways other than their
// own errors, read from memory as standard input is.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "SdkFailure.h"
#include "TestSupport.h"
#include "tamsel/CoreGraphics.h"
#include "tamsel/sdk/ImageFiles.h"
#include "tamsel/sdk/PngFile.h"

using tamsel::sdk::Failure;

namespace {

using tamsel::host_testing::failureOf;

using ImageReaderFaults = LeakCheckedTest;

tamsel::sdk::InputFile piped(const std::string& bytes) {
  std::FILE* stream = bytes.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  auto file = tamsel::sdk::readInputStream(stream, "-");
  std::fclose(stream);
  return file;
}

std::string encoded(const tamsel::sdk::RgbaImage& image, tamsel::sdk::ImageFormat format) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  tamsel::sdk::EncodeOptions options;
  options.format = format;
  tamsel::sdk::writeImage(stream, image, options, "encoded");
  std::fclose(stream);
  std::string bytes(buffer, size);
  std::free(buffer);
  return bytes;
}

tamsel::sdk::RgbaImage opaqueNoise(std::uint32_t width, std::uint32_t height) {
  tamsel::sdk::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = i % 4 == 3 ? 255 : (i * 7919) % 251;
  return image;
}

// Reads the whole of `bytes` from memory; the failure's message, or "" once read.
std::string readFailure(const std::string& bytes) {
  return failureOf([&] {
    const auto source = tamsel::sdk::openImage(piped(bytes), std::nullopt);
    std::vector<std::uint8_t> pixels(std::size_t{source->width()} * source->height() * 4);
    source->writeInto(pixels.data(), std::size_t{source->width()} * 4);
  });
}

// A progressive JPEG of `image`, whose scans each hold a part of every block.
std::string progressiveJpeg(const tamsel::sdk::RgbaImage& image) {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    JSAMPROW rows[] = {const_cast<std::uint8_t*>(image.pixels.data()) + image.rowBytes() * y};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

// The first frame header's height and width set to `side`.
std::string withDeclaredSide(std::string jpeg, std::uint16_t side) {
  const auto frame = jpeg.find(jpeg.find("\xFF\xC2") != std::string::npos ? "\xFF\xC2" : "\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  for (std::size_t at : {frame + 5, frame + 7}) {
    jpeg[at] = static_cast<char>(side >> 8);
    jpeg[at + 1] = static_cast<char>(side & 0xFF);
  }
  return jpeg;
}

TEST_F(ImageReaderFaults, AnEmptyInputIsNotAPngFile) {
  EXPECT_EQ(failureOf([] { tamsel::sdk::PngSource source(piped("")); }), "'-' is not a PNG file");
}

// Its scan ends at the closing marker, long before the declared rows: the
// decoder would go on with blank blocks down to the last.
TEST_F(ImageReaderFaults, AJpegWhoseDataEndsAtAMarkerIsTruncated) {
  const auto jpeg = withDeclaredSide(encoded(opaqueNoise(64, 64), tamsel::sdk::ImageFormat::Jpeg), 2048);
  const auto failure = readFailure(jpeg);
  EXPECT_TRUE(failure.starts_with("cannot read '-': truncated JPEG data (row ")) << failure;
}

// A progressive file's coefficients for the whole image are held while it is
// read, beside its pixels: together they keep within the pixel memory limit.
TEST_F(ImageReaderFaults, AProgressiveJpegsCoefficientsKeepWithinThePixelMemoryLimit) {
  const auto jpeg = progressiveJpeg(opaqueNoise(64, 64));
  EXPECT_EQ(readFailure(jpeg), "");
  // 1024 × 1024 pixels take 4 MiB of the 6, and their coefficients 3.
  TamselSetPixelMemoryLimit(6 << 20);
  const auto failure = readFailure(withDeclaredSide(jpeg, 1024));
  TamselSetPixelMemoryLimit(0);
  EXPECT_EQ(failure,
            "cannot read '-': reading its 1024 × 1024 pixels needs more memory than the pixel memory limit leaves "
            "(see --memory-limit)");
}

}  // namespace
