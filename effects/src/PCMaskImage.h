// The image masks that the shadows and the reflection clip or paint with.
#pragma once

#include <cinttypes>
#include <cstdio>

#include "tamsel/CoreGraphics.h"
#include "tamsel/Raster.h"

namespace tamsel::effects {

// A bitmap refused on the way to a mask raises as the bitmap makers raise
// theirs: an effect drawn without its clip or sheet would be wrong.
[[noreturn]] inline void raiseBitmapRefused(CGContextRef alpha) {
  char reason[160];
  std::snprintf(reason, sizeof reason, "Unable to create bitmap context (%" PRIu64 ", %" PRIu64 ", %" PRIu64 ")",
                static_cast<std::uint64_t>(CGBitmapContextGetWidth(alpha)),
                static_cast<std::uint64_t>(CGBitmapContextGetHeight(alpha)),
                static_cast<std::uint64_t>(CGBitmapContextGetBytesPerRow(alpha)));
  throw NSException(kPCBitmapContextCreateException, reason);
}

// The mask of an alpha bitmap that exists. Only the mask's copy of the pixels
// can still be refused (by the pixel memory limit).
inline Ref<CGImage> createMaskImage(CGContextRef alpha) {
  auto mask = Ref<CGImage>::adopt(PCBitmapContextCreateMaskImage(alpha, nullptr));
  if (!mask) raiseBitmapRefused(alpha);
  return mask;
}

}  // namespace tamsel::effects
