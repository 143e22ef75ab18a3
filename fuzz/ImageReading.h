// Reads an image file held in memory as the command reads its standard
// input: the bytes taken in, the header checked, then the rows decoded into a
// platform bitmap made for them. The reader's Failure(InputOutput) naming the
// input is the only failure allowed; an image read in full must hold
// premultiplied pixels in every place, and no platform object may outlive it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "tamsel/CoreGraphics.h"
#include "tamsel/sdk/ImageFiles.h"

namespace image_reading {

inline constexpr char kName[] = "input";

// What the reader's bytes come through: a stream over the fuzzer's data,
// taken into memory as a pipe is.
inline tamsel::sdk::InputFile inputFile(const uint8_t* data, size_t size) {
  // fmemopen only reads through the buffer in "rb" mode; it refuses an empty one.
  tamsel::sdk::FileHandle stream(size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : nullptr);
  if (!stream) return {.stream = {}, .bytes = 0, .name = kName, .memory = {}};
  return tamsel::sdk::readInputStream(stream.get(), kName);
}

// Every pixel's colour at or below its alpha. A bitmap of up to
// kMarkedBytes starts with colour above alpha everywhere, so a pixel that the
// reader left unwritten fails too; a larger one is left untouched, since
// marking it would cost more than reading a damaged file.
inline constexpr size_t kMarkedBytes = size_t{16} << 20;

inline void decode(tamsel::sdk::PixelSource& source) {
  using tamsel::Ref;
  const size_t width = source.width(), height = source.height(), rowBytes = width * 4;
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
  auto bitmap = Ref<CGContext>::adopt(
      TamselBitmapContextCreateForOverwrite(width, height, 8, rowBytes, space.get(), kCGImageAlphaPremultipliedLast));
  if (!bitmap) abort();  // a size that the reader let through but the drawing service refuses
  auto* pixels = static_cast<uint8_t*>(CGBitmapContextGetData(bitmap.get()));
  constexpr uint8_t kUnwritten[4] = {0xFF, 0xFF, 0xFF, 0};
  uint32_t unwritten;
  std::memcpy(&unwritten, kUnwritten, sizeof unwritten);
  if (rowBytes * height <= kMarkedBytes) std::fill_n(reinterpret_cast<uint32_t*>(pixels), width * height, unwritten);
  source.writeInto(pixels, rowBytes);
  for (size_t i = 0; i < rowBytes * height; i += 4)
    if (pixels[i] > pixels[i + 3] || pixels[i + 1] > pixels[i + 3] || pixels[i + 2] > pixels[i + 3]) abort();
}

// Opens and decodes; aborts on any failure but the reader's own.
template <typename Open>
void read(const uint8_t* data, size_t size, Open open) {
  const auto liveBefore = tamsel::liveObjectCount();
  try {
    std::unique_ptr<tamsel::sdk::PixelSource> source = open(inputFile(data, size));
    decode(*source);
  } catch (const tamsel::sdk::Failure& failure) {
    const std::string_view message = failure.what();
    if (failure.status() != tamsel::sdk::ExitStatus::InputOutput || message.find("'input'") == message.npos ||
        message.ends_with(": "))
      abort();
  }
  if (tamsel::liveObjectCount() != liveBefore) abort();  // a leak or an over-release
}

}  // namespace image_reading
