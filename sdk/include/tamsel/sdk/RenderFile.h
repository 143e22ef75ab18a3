// One filter applied to one image file, the result (and on the bitmap path
// its snapshot) written to files.
#pragma once

#include <filesystem>
#include <optional>

#include "tamsel/sdk/Render.h"

namespace tamsel::sdk {

// Reads `input`, renders it and writes `output` (and `snapshot`, when given)
// as PNG. The targets are checked and their temporary files made before the
// work; every output is complete before any replaces its target, and the
// output and its snapshot are replaced together or not at all. Throws
// Failure: InputOutput for the files, as render() for the rendering.
void renderFile(const Bundle& bundle, CIFilter& filter, const std::filesystem::path& input,
                const std::filesystem::path& output, const std::optional<std::filesystem::path>& snapshot,
                ResultPath path, double resolution);

}  // namespace tamsel::sdk
