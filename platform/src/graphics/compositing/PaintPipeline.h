// The one paint pipeline: every operation is a shape and a paint, built for
// the raster space of the pass that needs them (the bitmap itself, or the
// displaced space of a shadow), composited under the clip and global alpha.
#pragma once

#include <functional>
#include <memory>

#include "graphics/DrawingContext.h"
#include "graphics/OperationParts.h"

namespace tamsel::graphics {

struct Operation {
  std::unique_ptr<Shape> shape;
  std::unique_ptr<Paint> paint;
};

// Makes an operation's shape and paint for a pass whose raster space is
// reached from device space by `deviceToRaster`.
using OperationBuilder = std::function<Operation(const CGAffineTransform& deviceToRaster)>;

// Paints an operation with the context's state: its shadow first, when one
// is set, then the operation itself.
void paintOperation(CGContext& context, const OperationBuilder& build);

// Composites `paint` through `shape`, times `alpha` and the clip, into the
// context's bitmap. No shadow.
void compositeShape(CGContext& context, Shape& shape, Paint& paint, std::uint8_t alpha, const Clip& clip);

// Clears what `shape` covers within the clip.
void clearShape(CGContext& context, Shape& shape, const Clip& clip);

// The global alpha as a factor 0..255.
std::uint8_t globalAlpha(const GraphicsState& state);

}  // namespace tamsel::graphics
