// Reads whole PNG files from memory: every colour type, bit depth and
// interlacing, damaged and truncated data, and headers that declare sizes
// that the file cannot hold or the pixel memory limit refuses.
#include "ImageReading.h"
#include "tamsel/sdk/PngFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  image_reading::read(data, size, [](tamsel::sdk::InputFile file) {
    return std::make_unique<tamsel::sdk::PngSource>(std::move(file));
  });
  return 0;
}
