// Mutable paths and the context's current path.
#include "graphics/DrawingContext.h"

using tamsel::graphics::PathData;

extern "C" {

// The caller owns the new path and gives it up through CGPathRelease.
CGMutablePathRef CGPathCreateMutable(void) { return new CGPath(); }

CGMutablePathRef CGPathCreateMutableCopy(CGPathRef path) {
  if (!path) return nullptr;
  auto* copy = new CGPath();
  // Copies both lists and the subpath state, so the copy can go on with an open subpath and later
  // edits to one path don't show in the other.
  copy->data = path->data;
  return copy;
}

void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y) {
  // The point is mapped once, as it is added; changing `*m` afterwards has no effect on the path.
  if (path) path->data.moveTo(m ? CGPointApplyAffineTransform({x, y}, *m) : CGPoint{x, y});
}

void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y) {
  if (path) path->data.lineTo(m ? CGPointApplyAffineTransform({x, y}, *m) : CGPoint{x, y});
}

void CGPathAddQuadCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cpx, CGFloat cpy, CGFloat x,
                               CGFloat y) {
  if (!path) return;
  // With the identity standing in for a null transform, both points take the same route. Under a
  // translation by (10, 0), a control point (0, 5) is stored as (10, 5).
  const CGAffineTransform t = m ? *m : CGAffineTransformIdentity;
  path->data.quadTo(CGPointApplyAffineTransform({cpx, cpy}, t), CGPointApplyAffineTransform({x, y}, t));
}

void CGPathAddCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x,
                           CGFloat cp2y, CGFloat x, CGFloat y) {
  if (!path) return;
  const CGAffineTransform t = m ? *m : CGAffineTransformIdentity;
  // Mapping the control points is enough: the affine image of a Bézier curve is the curve of its
  // mapped points.
  path->data.cubicTo(CGPointApplyAffineTransform({cp1x, cp1y}, t), CGPointApplyAffineTransform({cp2x, cp2y}, t),
                     CGPointApplyAffineTransform({x, y}, t));
}

void CGPathCloseSubpath(CGMutablePathRef path) {
  if (path) path->data.close();
}

void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect) {
  // The corners are mapped one by one, so a rotation gives a turned rectangle, not an upright box
  // around it.
  if (path) path->data.addRect(rect, m);
}

void CGPathAddEllipseInRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect) {
  if (path) path->data.addEllipse(rect, m);
}

void CGPathAddPath(CGMutablePathRef path, const CGAffineTransform* m, CGPathRef other) {
  if (!path || !other) return;
  if (path == other) {
    // Appending a path to itself needs a snapshot: `append` walks the other path's lists while it
    // grows its own, and growth can move the storage being read.
    const PathData copy = other->data;
    path->data.append(copy, m);
    return;
  }
  path->data.append(other->data, m);
}

// A null path counts as empty, while a path holding just a move does not.
bool CGPathIsEmpty(CGPathRef path) { return !path || path->data.empty(); }

// Null and empty paths both give CGRectNull. Control points count, so the box can be larger than
// the curve itself.
CGRect CGPathGetBoundingBox(CGPathRef path) { return path ? path->data.boundingBox() : CGRectNull; }

CGPathRef CGPathRetain(CGPathRef path) {
  tamsel::refRetain(path);
  return path;
}

void CGPathRelease(CGPathRef path) { tamsel::refRelease(path); }

// ---- The current path: user-space points, stored mapped by the CTM ----

void CGContextBeginPath(CGContextRef context) {
  if (context) context->path.clear();
}

void CGContextMoveToPoint(CGContextRef context, CGFloat x, CGFloat y) {
  // The CTM in force now is baked into the point. Under a scale of 2, (10, 10) is stored as (20,
  // 20) and stays there if the CTM changes before the path is painted.
  if (context) context->path.moveTo(CGPointApplyAffineTransform({x, y}, context->state.ctm));
}

void CGContextAddLineToPoint(CGContextRef context, CGFloat x, CGFloat y) {
  if (context) context->path.lineTo(CGPointApplyAffineTransform({x, y}, context->state.ctm));
}

void CGContextAddCurveToPoint(CGContextRef context, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x,
                              CGFloat y) {
  if (!context) return;
  const CGAffineTransform& t = context->state.ctm;
  context->path.cubicTo(CGPointApplyAffineTransform({cp1x, cp1y}, t), CGPointApplyAffineTransform({cp2x, cp2y}, t),
                        CGPointApplyAffineTransform({x, y}, t));
}

void CGContextClosePath(CGContextRef context) {
  if (context) context->path.close();
}

void CGContextAddRect(CGContextRef context, CGRect rect) {
  // The CTM takes the place of the transform argument of the CGPath calls, so a rotated CTM turns
  // the rectangle too.
  if (context) context->path.addRect(rect, &context->state.ctm);
}

void CGContextAddEllipseInRect(CGContextRef context, CGRect rect) {
  if (context) context->path.addEllipse(rect, &context->state.ctm);
}

void CGContextAddPath(CGContextRef context, CGPathRef path) {
  // The path's points are taken as user space and copied in mapped form, so later edits to `path`
  // don't reach the context.
  if (context && path) context->path.append(path->data, &context->state.ctm);
}

bool CGContextIsPathEmpty(CGContextRef context) { return !context || context->path.empty(); }

}  // extern "C"
