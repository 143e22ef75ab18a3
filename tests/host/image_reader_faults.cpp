// Image files that once made the SDK's readers fail in ways other than their
// own errors, read from memory as standard input is.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tamsel/sdk/ImageFiles.h"
#include "tamsel/sdk/PngFile.h"

using tamsel::sdk::Failure;

namespace {

using ImageReaderFaults = LeakCheckedTest;

tamsel::sdk::InputFile piped(const std::string& bytes) {
  std::FILE* stream = bytes.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  auto file = tamsel::sdk::readInputStream(stream, "-");
  std::fclose(stream);
  return file;
}

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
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

// The first frame header's height and width set to `side`.
std::string withDeclaredSide(std::string jpeg, std::uint16_t side) {
  const auto frame = jpeg.find("\xFF\xC0");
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

}  // namespace
