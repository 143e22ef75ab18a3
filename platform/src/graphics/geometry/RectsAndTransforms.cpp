// The rectangle and affine-transform helpers, with the published semantics:
// rectangles with a negative size are standardised before use, CGRectNull
// (origin at +infinity) is the result of an empty intersection, CGRectInfinite
// contains everything.
#include <algorithm>
#include <cmath>
#include <limits>

#include "graphics/geometry/AffineInverse.h"

namespace tamsel::graphics {

// Divides the 2×2 part by its largest magnitude before taking the determinant, so that very small
// or large scales neither underflow nor overflow there. A uniform scale of 1e-200 would give a
// determinant of 1e-400, which a double rounds to 0; normalised, it is 1.
std::optional<CGAffineTransform> inverseOf(const CGAffineTransform& m) {
  const double scale = std::max({std::fabs(m.a), std::fabs(m.b), std::fabs(m.c), std::fabs(m.d)});
  // Written as a negation so that a NaN scale is refused along with an all-zero matrix. A NaN that
  // std::max passes over still makes the determinant NaN, and the next check refuses that.
  if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
  const double a = m.a / scale, b = m.b / scale, c = m.c / scale, d = m.d / scale;
  const double determinant = a * d - b * c;
  if (determinant == 0 || !std::isfinite(determinant)) return std::nullopt;
  // Inverting m / scale gives a result scale times too large, hence the second division. For a
  // uniform scale of 4, a and the determinant are 1 and ia is 1 / 1 / 4 = 0.25.
  const double ia = d / determinant / scale, ib = -b / determinant / scale;
  const double ic = -c / determinant / scale, id = a / determinant / scale;
  // The new translation is the old one sent through the inverted 2×2 part and negated: scaling by
  // 2 with tx = 10 inverts to ia = 0.5 and tx = -5.
  const CGAffineTransform inverse{ia, ib, ic, id, -(m.tx * ia + m.ty * ic), -(m.tx * ib + m.ty * id)};
  // A usable determinant does not ensure a finite result: a scale of 1e-310 has a reciprocal
  // beyond the range of double, and tx or ty may themselves be infinite or NaN.
  for (double v : {inverse.a, inverse.b, inverse.c, inverse.d, inverse.tx, inverse.ty}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return inverse;
}

}  // namespace tamsel::graphics

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

}  // namespace

extern "C" {

const CGPoint CGPointZero = {0, 0};
const CGSize CGSizeZero = {0, 0};
const CGRect CGRectZero = {{0, 0}, {0, 0}};
const CGRect CGRectNull = {{kInfinity, kInfinity}, {0, 0}};
// Starting at -kMax / 2 with size kMax puts the far edges at kMax / 2, so edge arithmetic on this
// constant stays finite.
const CGRect CGRectInfinite = {{-kMax / 2, -kMax / 2}, {kMax, kMax}};
const CGAffineTransform CGAffineTransformIdentity = {1, 0, 0, 1, 0, 0};

CGPoint CGPointMake(CGFloat x, CGFloat y) { return {x, y}; }
CGSize CGSizeMake(CGFloat width, CGFloat height) { return {width, height}; }
CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) { return {{x, y}, {width, height}}; }

// Keeps the area covered and makes both sizes non-negative: x = 10 with width -4 becomes x = 6
// with width 4. The edge getters go through here, so callers may pass either form.
CGRect CGRectStandardize(CGRect rect) {
  if (CGRectIsNull(rect)) return CGRectNull;
  if (rect.size.width < 0) {
    // The origin must move while the width is still negative; after the sign flips this would
    // shift it the wrong way.
    rect.origin.x += rect.size.width;
    rect.size.width = -rect.size.width;
  }
  if (rect.size.height < 0) {
    rect.origin.y += rect.size.height;
    rect.size.height = -rect.size.height;
  }
  return rect;
}

CGFloat CGRectGetMinX(CGRect rect) { return CGRectStandardize(rect).origin.x; }
CGFloat CGRectGetMinY(CGRect rect) { return CGRectStandardize(rect).origin.y; }
CGFloat CGRectGetMaxX(CGRect rect) {
  const CGRect r = CGRectStandardize(rect);
  return r.origin.x + r.size.width;
}
CGFloat CGRectGetMaxY(CGRect rect) {
  const CGRect r = CGRectStandardize(rect);
  return r.origin.y + r.size.height;
}
CGFloat CGRectGetMidX(CGRect rect) {
  const CGRect r = CGRectStandardize(rect);
  return r.origin.x + r.size.width / 2;
}
CGFloat CGRectGetMidY(CGRect rect) {
  const CGRect r = CGRectStandardize(rect);
  return r.origin.y + r.size.height / 2;
}
CGFloat CGRectGetWidth(CGRect rect) { return std::fabs(rect.size.width); }
CGFloat CGRectGetHeight(CGRect rect) { return std::fabs(rect.size.height); }

// One coordinate at +infinity is enough, and the size is not looked at. -infinity does not count.
bool CGRectIsNull(CGRect rect) { return rect.origin.x == kInfinity || rect.origin.y == kInfinity; }

// A negative size is not empty, since it still covers an area once standardised.
bool CGRectIsEmpty(CGRect rect) { return CGRectIsNull(rect) || rect.size.width == 0 || rect.size.height == 0; }

// Besides the constant, a rectangle with an infinite side counts, whatever its finite origin.
bool CGRectIsInfinite(CGRect rect) {
  if (CGRectEqualToRect(rect, CGRectInfinite)) return true;
  return !CGRectIsNull(rect) && (std::isinf(rect.size.width) || std::isinf(rect.size.height));
}

bool CGPointEqualToPoint(CGPoint a, CGPoint b) { return a.x == b.x && a.y == b.y; }
bool CGSizeEqualToSize(CGSize a, CGSize b) { return a.width == b.width && a.height == b.height; }

bool CGRectEqualToRect(CGRect a, CGRect b) {
  const bool aNull = CGRectIsNull(a), bNull = CGRectIsNull(b);
  // Null rectangles equal each other whatever their sizes or other coordinate, and equal nothing
  // else.
  if (aNull || bNull) return aNull == bNull;
  a = CGRectStandardize(a);
  b = CGRectStandardize(b);
  return CGPointEqualToPoint(a.origin, b.origin) && CGSizeEqualToSize(a.size, b.size);
}

bool CGRectContainsPoint(CGRect rect, CGPoint point) {
  if (CGRectIsNull(rect)) return false;
  const CGRect r = CGRectStandardize(rect);
  // Minimum edges are inside and maximum edges outside, so rectangles side by side never both
  // claim a point. A rectangle of zero width or height contains none.
  return point.x >= r.origin.x && point.x < r.origin.x + r.size.width && point.y >= r.origin.y &&
         point.y < r.origin.y + r.size.height;
}

bool CGRectContainsRect(CGRect outer, CGRect inner) {
  if (CGRectIsNull(outer) || CGRectIsNull(inner)) return false;
  // Edges compare inclusively here, unlike for points, so a rectangle contains itself.
  return CGRectGetMinX(inner) >= CGRectGetMinX(outer) && CGRectGetMaxX(inner) <= CGRectGetMaxX(outer) &&
         CGRectGetMinY(inner) >= CGRectGetMinY(outer) && CGRectGetMaxY(inner) <= CGRectGetMaxY(outer);
}

// Rectangles that only share an edge intersect in a zero-width or zero-height one, which is empty,
// so they do not count as intersecting.
bool CGRectIntersectsRect(CGRect a, CGRect b) { return !CGRectIsEmpty(CGRectIntersection(a, b)); }

CGRect CGRectInset(CGRect rect, CGFloat dx, CGFloat dy) {
  if (CGRectIsNull(rect)) return CGRectNull;
  CGRect r = CGRectStandardize(rect);
  r.origin.x += dx;
  r.origin.y += dy;
  r.size.width -= 2 * dx;
  r.size.height -= 2 * dy;
  // Must be caught here, as a negative size would later be standardised into a real area.
  // Insetting a width of 10 by 5 leaves a valid zero width; by 6 leaves -2 and gives null. NaN
  // also gives null.
  if (!(r.size.width >= 0) || !(r.size.height >= 0)) return CGRectNull;
  return r;
}

CGRect CGRectOffset(CGRect rect, CGFloat dx, CGFloat dy) {
  if (CGRectIsNull(rect)) return CGRectNull;
  CGRect r = CGRectStandardize(rect);
  r.origin.x += dx;
  r.origin.y += dy;
  return r;
}

CGRect CGRectIntegral(CGRect rect) {
  if (CGRectIsNull(rect)) return CGRectNull;
  if (CGRectIsInfinite(rect)) return CGRectInfinite;
  const CGRect r = CGRectStandardize(rect);
  const double x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
  // Rounds the far edge rather than the width: x = 0.5 with width 1 ends at 1.5, so it must reach
  // 2, giving width 2 from 0.
  const double x1 = std::ceil(r.origin.x + r.size.width), y1 = std::ceil(r.origin.y + r.size.height);
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

CGRect CGRectUnion(CGRect a, CGRect b) {
  // Only null is ignored; an empty rectangle still stretches the union to its origin. {0, 0, 0, 0}
  // with {5, 5, 1, 1} gives {0, 0, 6, 6}.
  if (CGRectIsNull(a)) return CGRectStandardize(b);
  if (CGRectIsNull(b)) return CGRectStandardize(a);
  if (CGRectIsInfinite(a) || CGRectIsInfinite(b)) return CGRectInfinite;
  const double x0 = std::min(CGRectGetMinX(a), CGRectGetMinX(b));
  const double y0 = std::min(CGRectGetMinY(a), CGRectGetMinY(b));
  const double x1 = std::max(CGRectGetMaxX(a), CGRectGetMaxX(b));
  const double y1 = std::max(CGRectGetMaxY(a), CGRectGetMaxY(b));
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

CGRect CGRectIntersection(CGRect a, CGRect b) {
  if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectNull;
  if (CGRectIsInfinite(a)) return CGRectStandardize(b);
  if (CGRectIsInfinite(b)) return CGRectStandardize(a);
  const double x0 = std::max(CGRectGetMinX(a), CGRectGetMinX(b));
  const double y0 = std::max(CGRectGetMinY(a), CGRectGetMinY(b));
  const double x1 = std::min(CGRectGetMaxX(a), CGRectGetMaxX(b));
  const double y1 = std::min(CGRectGetMaxY(a), CGRectGetMaxY(b));
  // Equal edges pass, so {0, 0, 10, 10} and {10, 0, 5, 10} give a zero-width rectangle at x = 10
  // rather than null.
  if (!(x1 >= x0) || !(y1 >= y0)) return CGRectNull;
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

// ---- Affine transforms: x' = a·x + c·y + tx, y' = b·x + d·y + ty ----

CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty) {
  return {a, b, c, d, tx, ty};
}
CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) { return {1, 0, 0, 1, tx, ty}; }
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) { return {sx, 0, 0, sy, 0, 0}; }
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle) {
  const double cosine = std::cos(angle), sine = std::sin(angle);
  // A quarter turn sends (1, 0) to about (0, 1), so positive angles turn the x axis towards the y
  // axis.
  return {cosine, sine, -sine, cosine, 0, 0};
}

// t1 first, then t2.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2) {
  // t1's translation goes through t2's 2×2 part, so order matters: scaling by 2 then moving by 10
  // gives tx = 10, the reverse gives 20.
  return {t1.a * t2.a + t1.b * t2.c, t1.a * t2.b + t1.b * t2.d,           t1.c * t2.a + t1.d * t2.c,
          t1.c * t2.b + t1.d * t2.d, t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty) {
  // The new step is passed first, so it acts on points before t does: translating a scale of 2 by
  // 5 gives tx = 10. Scale and rotate below follow the same order.
  return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy) {
  return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle) {
  return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}

// A transform that cannot be inverted comes back unchanged.
CGAffineTransform CGAffineTransformInvert(CGAffineTransform t) { return tamsel::graphics::inverseOf(t).value_or(t); }

bool CGAffineTransformIsIdentity(CGAffineTransform t) {
  // The comparison is exact, so a rotation by a computed full turn is not the identity, its sine
  // being slightly off zero.
  return CGAffineTransformEqualToTransform(t, CGAffineTransformIdentity);
}

bool CGAffineTransformEqualToTransform(CGAffineTransform t1, CGAffineTransform t2) {
  return t1.a == t2.a && t1.b == t2.b && t1.c == t2.c && t1.d == t2.d && t1.tx == t2.tx && t1.ty == t2.ty;
}

CGPoint CGPointApplyAffineTransform(CGPoint point, CGAffineTransform t) {
  return {t.a * point.x + t.c * point.y + t.tx, t.b * point.x + t.d * point.y + t.ty};
}

CGSize CGSizeApplyAffineTransform(CGSize size, CGAffineTransform t) {
  // A size has no position, so tx and ty are left out. The result may be negative, as under a
  // mirroring scale of -1.
  return {t.a * size.width + t.c * size.height, t.b * size.width + t.d * size.height};
}

// Returns the upright box around the four transformed corners, which under rotation is larger than
// the shape: a unit square turned by 45° gives a box about 1.414 on each side. Applying the
// inverse afterwards therefore need not restore the original.
CGRect CGRectApplyAffineTransform(CGRect rect, CGAffineTransform t) {
  if (CGRectIsNull(rect)) return CGRectNull;
  if (CGRectIsInfinite(rect)) return CGRectInfinite;
  const CGRect r = CGRectStandardize(rect);
  const CGPoint corners[4] = {
      CGPointApplyAffineTransform(r.origin, t),
      CGPointApplyAffineTransform({r.origin.x + r.size.width, r.origin.y}, t),
      CGPointApplyAffineTransform({r.origin.x, r.origin.y + r.size.height}, t),
      CGPointApplyAffineTransform({r.origin.x + r.size.width, r.origin.y + r.size.height}, t),
  };
  // Seeded from a corner rather than from 0, which would stretch the box to the origin.
  double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
  for (const CGPoint& p : corners) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

}  // extern "C"
