/*
 * Builds paths as two parallel lists, one of verbs and one of points, where each verb implies how
 * many points it consumes. The rectangle, ellipse and append helpers go through the same basic
 * calls as single elements, so these keep the lists in step and the subpath state right. A move
 * has to come first: until then, and again after a clear, lines, curves and closes are dropped.
 * Transforms are applied as points go in, so the lists hold mapped coordinates only.
 */
#include "graphics/geometry/PathElements.h"

#include <algorithm>

namespace tamsel::graphics {
namespace {

CGPoint mapped(CGPoint p, const CGAffineTransform* m) { return m ? CGPointApplyAffineTransform(p, *m) : p; }

// Control-point distance that makes four cubics the closest fit of a circle:
// 4/3 · (√2 − 1) of the radius.
constexpr double kEllipseKappa = 0.5522847498307936;

}  // namespace

void PathData::moveTo(CGPoint p) {
  verbs_.push_back(Verb::Move);
  points_.push_back(p);
  // The start is remembered because a close stores no point and has to return here.
  start_ = current_ = p;
  hasCurrent_ = true;
}

void PathData::lineTo(CGPoint p) {
  if (!hasCurrent_) return;
  verbs_.push_back(Verb::Line);
  points_.push_back(p);
  current_ = p;
}

void PathData::quadTo(CGPoint control, CGPoint end) {
  if (!hasCurrent_) return;
  verbs_.push_back(Verb::Quad);
  points_.insert(points_.end(), {control, end});
  current_ = end;
}

void PathData::cubicTo(CGPoint control1, CGPoint control2, CGPoint end) {
  if (!hasCurrent_) return;
  verbs_.push_back(Verb::Cubic);
  points_.insert(points_.end(), {control1, control2, end});
  current_ = end;
}

void PathData::close() {
  // The order of the tests matters: a current point implies at least one verb, so `back()` is
  // never reached on an empty list. A second close in a row adds nothing.
  if (!hasCurrent_ || verbs_.back() == Verb::Close) return;
  verbs_.push_back(Verb::Close);
  // The current point survives a close, so a line added next is accepted without a new Move and
  // continues from the subpath's start.
  current_ = start_;
}

// Counterclockwise (y up) from the bottom-left corner, as the published
// helper adds it, whatever the sign of the rectangle's size.
void PathData::addRect(CGRect rect, const CGAffineTransform* m) {
  // The min and max getters standardize the rectangle, so a width of −10 at x = 10 gives x0 = 0
  // and x1 = 10.
  const double x0 = CGRectGetMinX(rect), y0 = CGRectGetMinY(rect);
  const double x1 = CGRectGetMaxX(rect), y1 = CGRectGetMaxY(rect);
  moveTo(mapped({x0, y0}, m));
  lineTo(mapped({x1, y0}, m));
  lineTo(mapped({x1, y1}, m));
  lineTo(mapped({x0, y1}, m));
  close();
}

// Four cubics, counterclockwise (y up) from the middle of the right side.
void PathData::addEllipse(CGRect rect, const CGAffineTransform* m) {
  // A negative size would otherwise give negative radii and reverse the direction or the starting
  // side.
  const CGRect r = CGRectStandardize(rect);
  const double rx = r.size.width / 2, ry = r.size.height / 2;
  const double cx = r.origin.x + rx, cy = r.origin.y + ry;
  // For a 100 by 50 rectangle at the origin the radii are 50 and 25, the control offsets about
  // 27.6 and 13.8, and the curve starts at (100, 25).
  const double kx = rx * kEllipseKappa, ky = ry * kEllipseKappa;
  moveTo(mapped({cx + rx, cy}, m));
  cubicTo(mapped({cx + rx, cy + ky}, m), mapped({cx + kx, cy + ry}, m), mapped({cx, cy + ry}, m));
  cubicTo(mapped({cx - kx, cy + ry}, m), mapped({cx - rx, cy + ky}, m), mapped({cx - rx, cy}, m));
  cubicTo(mapped({cx - rx, cy - ky}, m), mapped({cx - kx, cy - ry}, m), mapped({cx, cy - ry}, m));
  cubicTo(mapped({cx + kx, cy - ry}, m), mapped({cx + rx, cy - ky}, m), mapped({cx + rx, cy}, m));
  close();
}

void PathData::append(const PathData& other, const CGAffineTransform* m) {
  std::size_t next = 0;
  // Each call consumes the next point. Arguments are evaluated in no fixed order, so the control
  // points below are read into locals first and at most one call stays in an argument list.
  const auto point = [&] { return mapped(other.points_[next++], m); };
  for (Verb verb : other.verbs_) {
    switch (verb) {
      case Verb::Move:
        moveTo(point());
        break;
      case Verb::Line:
        lineTo(point());
        break;
      case Verb::Quad: {
        const CGPoint control = point();
        quadTo(control, point());
        break;
      }
      case Verb::Cubic: {
        const CGPoint control1 = point();
        const CGPoint control2 = point();
        cubicTo(control1, control2, point());
        break;
      }
      case Verb::Close:
        close();
        break;
    }
  }
}

void PathData::clear() {
  verbs_.clear();
  points_.clear();
  hasCurrent_ = false;
}

CGRect PathData::boundingBox() const {
  // An empty path has no first point to start from. A lone move, by contrast, gives a box of zero
  // size at its point.
  if (points_.empty()) return CGRectNull;
  double x0 = points_[0].x, x1 = x0, y0 = points_[0].y, y1 = y0;
  for (const CGPoint& p : points_) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

}  // namespace tamsel::graphics
