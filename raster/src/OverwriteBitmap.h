// A working bitmap whose memory the caller fills itself. Internal: not
// exported.
#pragma once

#include "tamsel/CoreGraphics.h"

namespace tamsel::raster {

// PCBitmapContextCreateGenericRGBWithFilterExtent, with the same sizes,
// settings and failures, but with pixel memory of unspecified content: for
// the base filter, which writes every byte before anything else touches them.
CGContextRef createGenericRGBForOverwrite(CGRect extent);

}  // namespace tamsel::raster
