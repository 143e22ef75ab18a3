// The shadow that the context's graphics state asks of a paint operation.
#pragma once

#include "graphics/compositing/PaintPipeline.h"

namespace tamsel::graphics {

// Casts the shadow of the operation that `build` makes, when the context's
// state sets one: the operation's alpha blurred, tinted by the shadow colour
// and displaced by the offset, composited under the clip. Internal to the
// drawing service, hence hidden from the platform's exports.
[[gnu::visibility("hidden")]] void castShadow(CGContext& context, const OperationBuilder& build);

}  // namespace tamsel::graphics
