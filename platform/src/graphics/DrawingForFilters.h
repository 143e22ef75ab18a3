// What the image-filter service asks of the drawing service beyond the
// published functions: whether a draw into a context lands pixel for pixel,
// and images made over memory that a rendering has just filled. Internal to
// the platform, hence hidden from its exports.
#pragma once

#include <cstddef>

#include "platform_internal/BlockCache.h"
#include "tamsel/CoreGraphics.h"

namespace tamsel::graphics {

// Whether an image of `width` × `height` pixels drawn at `target` lands on
// whole device pixels one for one, with nothing in the graphics state that
// reaches beyond a pixel (a shadow). Then each pixel of the context takes
// exactly one pixel of the image, whether it is drawn whole or a band at a time.
[[gnu::visibility("hidden")]] bool drawLandsPixelForPixel(CGContextRef context, CGRect target, std::size_t width,
                                                          std::size_t height);

// A premultiplied RGBA image in `space` over `pixels` (rows `bytesPerRow`
// apart), which its byte buffer then owns: the pixels are never copied.
[[gnu::visibility("hidden")]] CGImageRef createRgbaImageOwning(ByteBlock pixels, std::size_t width, std::size_t height,
                                                               std::size_t bytesPerRow, CGColorSpaceRef space);

}  // namespace tamsel::graphics
