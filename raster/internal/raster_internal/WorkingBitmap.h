// What the base filter asks of the raster library: a working bitmap whose
// memory it fills without clearing it first, the host bitmap's snapshot taken
// with the opaque-bounds scan in one pass, and the host's pixels put back
// after a failed effect. Internal: declared for the framework, hidden from
// the plug-in's exports.
#pragma once

#include <optional>

#include "raster_internal/OpaqueScan.h"
#include "tamsel/CoreGraphics.h"

namespace tamsel::raster {

// PCBitmapContextCreateGenericRGBWithFilterExtent, with the same sizes,
// settings and failures, but with pixel memory of unspecified content: for
// the base filter, which writes every byte before anything else touches them.
CGContextRef createGenericRGBForOverwrite(CGRect extent);

// Puts `source` at `placed` into `bitmap`, just made by
// createGenericRGBForOverwrite, with the default graphics state: afterwards
// every byte of its memory is written, and the pixels are those of `source`
// drawn onto a transparent bitmap. An 8-bit premultiplied RGBA source at a
// whole-pixel place drawn source-over onto transparent pixels leaves exactly
// its bytes, so its rows are copied straight into the bitmap's memory (zeros
// around them) and scanned for the opaque bounds while they are in cache; the
// scanner is returned; with `keepSourceAlpha`, each copied row's alpha is also
// kept by `source` (TamselImageMakeAlphaRows) while the row is in cache.
// Anything else is drawn by the drawing service onto the cleared bitmap, and
// nothing is scanned.
[[gnu::visibility("hidden")]] std::optional<OpaqueBoundsScanner> fillWorkingBitmap(CGContextRef bitmap, CGRect placed,
                                                                                   CGImageRef source,
                                                                                   bool keepSourceAlpha = false);

// The host's bitmap as it is now (`snapshot`, as CGBitmapContextCreateImage
// makes it) and the opaque-bounds scan of it over its own size, the stretch
// applied to the bitmap when `stretch` asks for it. For an RGBA bitmap of the
// makers' row layout both come from one pass: each row is scanned as it is
// copied, while it is in cache.
[[gnu::visibility("hidden")]] OpaqueScan snapshotAndScan(CGContextRef context, bool stretch, Ref<CGImage>& snapshot);

// Copies the pixels of `snapshot`, taken from `context` earlier, back into
// the context's memory byte for byte, whatever its transformation and clip.
[[gnu::visibility("hidden")]] void restorePixels(CGContextRef context, CGImageRef snapshot);

}  // namespace tamsel::raster
