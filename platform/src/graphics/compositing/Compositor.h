// The span kernels: premultiplied source over the destination, one row span
// at a time, for each pixel format. The caller decides per span which kernel
// applies (solid or per-pixel source, uniform or per-pixel factor), so the
// loops themselves hold no decisions beyond the per-pixel alpha tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/DrawingContext.h"
#include "platform_internal/SpanSource.h"

namespace tamsel::graphics {

// d' = min(255, s·f + d·(255 − sa·f)), each product rounded, over `count`
// pixels starting at `destination`.
void compositeSpan(PixelFormat format, std::uint8_t* destination, std::size_t count, const SpanSource& source);

// d' = d·(255 − f): clears the span where the factor is 255.
// Source-over of per-pixel alphas at full strength onto an alpha destination:
// what compositeSpan gives for a source of those alphas.
void overAlphaSpan(std::uint8_t* destination, std::size_t count, const std::uint8_t* alphas);

void clearSpan(PixelFormat format, std::uint8_t* destination, std::size_t count, const std::uint8_t* factors,
               std::uint8_t uniform);

}  // namespace tamsel::graphics
