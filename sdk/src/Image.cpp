/*
 * Copies an in-memory image into a caller's buffer, and words the failure for an image that memory
 * cannot hold.
 */
#include "tamsel/sdk/Image.h"

#include <cstring>

namespace tamsel::sdk {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

}  // namespace

void ImagePixels::writeInto(std::uint8_t* pixels, std::size_t rowBytes) {
  // Row by row, since the caller's stride may be wider than the image's.
  for (std::uint32_t y = 0; y < image_.height; ++y)
    std::memcpy(pixels + rowBytes * y, image_.row(y), image_.rowBytes());
}

Failure notEnoughMemory(const std::string& name, std::uint64_t bytes) {
  return Failure(ExitStatus::InputOutput, "not enough memory for '" + name + "' (needs about " +
                                              std::to_string((bytes + kMiB - 1) / kMiB) + " MiB)");
}

}  // namespace tamsel::sdk
