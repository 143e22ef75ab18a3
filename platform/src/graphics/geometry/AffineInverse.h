// Affine-transform helpers beyond the published ones.
#pragma once

#include <optional>

#include "tamsel/CoreGraphics.h"

namespace tamsel::graphics {

// The inverse of `m`, or none when `m` is singular or the inverse has an
// entry beyond the double range. The linear part is scaled to its largest
// entry first, so that a determinant beyond the range (entries of 1e200,
// say) does not make a representable inverse look singular.
std::optional<CGAffineTransform> inverseOf(const CGAffineTransform& m);

}  // namespace tamsel::graphics
