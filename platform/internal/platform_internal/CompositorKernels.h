// The compositor's kernels that have a form per instruction set:
// graphics/compositing/Compositor_sse2.cpp and Compositor_avx2.cpp, one text for both in
// CompositorKernels.inc. Compositor.cpp takes the table that
// simd::choose picks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_internal/SpanSource.h"

namespace tamsel::graphics {

struct CompositorKernels {
  // Source over an RGBA destination, every case of SpanSource.
  void (*compositeRgba)(std::uint8_t* destination, std::size_t count, const SpanSource& source);
  // A per-pixel source at full strength over an alpha destination.
  void (*overAlphaRow)(std::uint8_t* destination, std::size_t count, const std::uint8_t* source);
  // The same from the source's alphas alone (one byte a pixel).
  void (*overAlphaBytes)(std::uint8_t* destination, std::size_t count, const std::uint8_t* alphas);
};

namespace sse2 {
extern const CompositorKernels kCompositorKernels;
}
namespace avx2 {
extern const CompositorKernels kCompositorKernels;
}

}  // namespace tamsel::graphics
