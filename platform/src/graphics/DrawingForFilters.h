// What the image-filter service asks of the drawing service beyond the
// published functions: whether a draw into a context lands pixel for pixel,
// and images made over memory that a rendering has just filled. Internal to
// the platform, hence hidden from its exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_internal/BlockCache.h"
#include "tamsel/CoreGraphics.h"

namespace tamsel::graphics {

// Whether an image of `width` × `height` pixels drawn at `target` lands on
// whole device pixels one for one, with nothing in the graphics state that
// reaches beyond a pixel (a shadow). Then each pixel of the context takes
// exactly one pixel of the image, whether it is drawn whole or a band at a time.
[[gnu::visibility("hidden")]] bool drawLandsPixelForPixel(CGContextRef context, CGRect target, std::size_t width,
                                                          std::size_t height);

// The rows of an image made only as they are composited, so that the image
// never exists: fillRow may be called from several threads at once, for
// any pixels of the image, each asked for at most once per draw.
class RowSource {
public:
  virtual ~RowSource() = default;
  // Premultiplied RGBA of columns [column, column + count) of image row
  // `row` (0 is the top row) into `out`, 4·count bytes.
  virtual void fillRow(std::size_t row, std::size_t column, std::size_t count, std::uint8_t* out) = 0;
};

// Composites a `width` × `height` image whose rows `rows` makes at `target`,
// where drawLandsPixelForPixel holds, with the same bytes as
// CGContextDrawImage of that image there.
[[gnu::visibility("hidden")]] void drawRowsPixelForPixel(CGContextRef context, CGRect target, std::size_t width,
                                                         std::size_t height, RowSource& rows);

// A premultiplied RGBA image in `space` over `pixels` (rows `bytesPerRow`
// apart), which its byte buffer then owns: the pixels are never copied.
[[gnu::visibility("hidden")]] CGImageRef createRgbaImageOwning(ByteBlock pixels, std::size_t width, std::size_t height,
                                                               std::size_t bytesPerRow, CGColorSpaceRef space);

}  // namespace tamsel::graphics
