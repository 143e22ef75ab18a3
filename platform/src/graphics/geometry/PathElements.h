// The elements of a path: subpaths of lines and Bézier curves, in the
// coordinates they were added in (a CGPath's own, or device space for a
// context's current path).
#pragma once

#include <cstdint>
#include <vector>

#include "tamsel/CoreGraphics.h"

namespace tamsel::graphics {

class PathData {
public:
  enum class Verb : std::uint8_t {
    Move,   // 1 point
    Line,   // 1 point
    Quad,   // 2 points: control, end
    Cubic,  // 3 points: control 1, control 2, end
    Close,  // no point: back to the subpath's start
  };

  // A line or curve with no current point is ignored, as is a close.
  void moveTo(CGPoint p);
  void lineTo(CGPoint p);
  void quadTo(CGPoint control, CGPoint end);
  void cubicTo(CGPoint control1, CGPoint control2, CGPoint end);
  void close();
  // Closed subpaths, each point mapped by `m` (null: as given).
  void addRect(CGRect rect, const CGAffineTransform* m);
  void addEllipse(CGRect rect, const CGAffineTransform* m);
  void append(const PathData& other, const CGAffineTransform* m);
  void clear();

  bool empty() const noexcept { return verbs_.empty(); }
  const std::vector<Verb>& verbs() const noexcept { return verbs_; }
  const std::vector<CGPoint>& points() const noexcept { return points_; }
  // The box of every point, control points included; CGRectNull when empty.
  CGRect boundingBox() const;

private:
  std::vector<Verb> verbs_;
  std::vector<CGPoint> points_;
  CGPoint start_{0, 0};
  CGPoint current_{0, 0};
  bool hasCurrent_ = false;
};

}  // namespace tamsel::graphics

struct CGPath final : tamsel::Object {
  tamsel::graphics::PathData data;
};
