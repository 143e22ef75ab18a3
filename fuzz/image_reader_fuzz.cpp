// Reads whole image files from memory in whichever format their content is
// (PNG, JPEG, WebP), as the command reads its standard input: the JPEG and
// WebP readers with their orientations, subsamplings, alpha and damage.
#include <optional>

#include "ImageReading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  image_reading::read(
      data, size, [](tamsel::sdk::InputFile file) { return tamsel::sdk::openImage(std::move(file), std::nullopt); });
  return 0;
}
