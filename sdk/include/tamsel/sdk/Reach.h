// How far a filter, as its parameters stand, can draw beyond the bounds of
// its content: the room that a host must leave around the content so that
// nothing of the effect is cut at the image's border.
#pragma once

#include <string_view>

#include "tamsel/CoreImage.h"

namespace tamsel::sdk {

// Whole pixels on each side; left and right as drawn, top the image's first
// row. Infinite or NaN when a parameter makes the reach so.
struct Margins {
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;

  bool finite() const;
  bool empty() const { return left == 0 && right == 0 && top == 0 && bottom == 0; }
  Margins& operator+=(const Margins& other);
};

// The reach of `filter` (of class `className`, its parameters set) on an
// image of `height` rows at `resolution` (the bitmap path's; 1 on the image
// path, whose pixels the parameters measure). Effects that draw only inside
// their content, and effects that draw nothing visible (a transparent
// colour, an opacity of 0), reach nowhere.
//   drop shadow: the offset's part towards each side (negative away from
//     it) plus the reach of its blur (a Gaussian of σ = blur / 2, cut at ⌈3σ⌉), one pixel more for a
//     fractional offset; with the clip on, no more than one pixel beyond
//     the shadow rectangle's margins, |⌈dx⌉| + blur and |⌈dy⌉| + blur.
//   outer glow: the reach of its blur, ⌈3 · size⌉, on every side.
//   reflection: below, the spacing and the height, the height at most the
//     image's (a reflection mirrors no more than the content), and one row
//     more.
Margins reachOf(std::string_view className, CIFilter& filter, double height, double resolution);

}  // namespace tamsel::sdk
