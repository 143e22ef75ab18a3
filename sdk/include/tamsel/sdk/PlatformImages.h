// Moving pixels between the command's RGBA images and the platform's images
// and bitmap contexts.
#pragma once

#include "tamsel/CoreGraphics.h"
#include "tamsel/sdk/PngFile.h"

namespace tamsel::sdk {

// A new premultiplied RGBA CGImage holding a copy of `image`.
Ref<CGImage> makeCGImage(const RgbaImage& image);

// Whether `image` holds 8-bit premultiplied RGBA, rows of which the SDK
// takes as they are.
bool isPremultipliedRgba(CGImageRef image);

// The pixels of an 8-bit image: RGBA premultiplied or straight, gray, or
// alpha only. Throws Failure(InputOutput) for any other layout.
RgbaImage imageFromCGImage(CGImageRef image);

// Copies `image` into an RGBA bitmap context of the same size.
void copyIntoBitmap(const RgbaImage& image, CGContextRef bitmap);

// The pixels that an RGBA bitmap context holds now.
RgbaImage imageFromBitmap(CGContextRef bitmap);

}  // namespace tamsel::sdk
