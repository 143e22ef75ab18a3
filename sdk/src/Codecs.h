// The codecs behind ImageFiles.h, one source file each.
#pragma once

#include <memory>

#include "tamsel/sdk/ImageFiles.h"

namespace tamsel::sdk {

std::unique_ptr<PixelSource> openJpeg(InputFile file);
std::unique_ptr<PixelSource> openWebp(InputFile file);

// Each writes the whole image to `stream`, without the final flush;
// Failure(InputOutput) "cannot write 'NAME': <reason>".
void encodePng(std::FILE* stream, const RgbaImage& image, const std::string& name);
void encodeJpeg(std::FILE* stream, const RgbaImage& image, const EncodeOptions& options, const std::string& name);
void encodeWebp(std::FILE* stream, const RgbaImage& image, const EncodeOptions& options, const std::string& name);

inline Failure readFailure(const std::string& name, const std::string& reason) {
  return Failure(ExitStatus::InputOutput, "cannot read '" + name + "': " + reason);
}
inline Failure writeFailure(const std::string& name, const std::string& reason) {
  return Failure(ExitStatus::InputOutput, "cannot write '" + name + "': " + reason);
}

}  // namespace tamsel::sdk
