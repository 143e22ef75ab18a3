#include "graphics/scan/PathCoverage.h"

#include <algorithm>
#include <cstring>

namespace tamsel::graphics {
namespace {

// How far (pixels) a flattened curve may stray from the true one: a pixel
// that a curve crosses then loses well under a 1/255 level of its area.
constexpr double kFlatness = 1.0 / 128;
// Deepest halving of a curve: enough to bring a curve spanning the whole
// double range down to kFlatness, and a bound on the work for any input.
constexpr int kMaxCurveDepth = 1100;
// Cells (floats) per band: the band's rows are as many as fit.
constexpr std::size_t kBandCells = 1 << 16;

// Halfway between a and b without overflowing near the double range's end.
inline double midway(double a, double b) { return a * 0.5 + b * 0.5; }
inline CGPoint midway(CGPoint a, CGPoint b) { return {midway(a.x, b.x), midway(a.y, b.y)}; }

// The point at parameter t of the line from a to b, exact at both ends.
inline double lerp(double a, double b, double t) { return a * (1 - t) + b * t; }
// Where v crosses `at` between a and b (a ≠ b), 0..1: by halves so that no
// difference of two huge values overflows, whole where halving two tiny
// (subnormal) values would make them equal.
inline double crossing(double a, double b, double at) {
  const double half = b * 0.5 - a * 0.5;
  const double t = half != 0 ? (at * 0.5 - a * 0.5) / half : (at - a) / (b - a);
  return t > 0 ? std::min(t, 1.0) : 0.0;
}

}  // namespace

PathShape::PathShape(const PathData& path, const CGAffineTransform* toRaster, FillRule rule, bool antialias)
    : verbs_(path.verbs()), points_(path.points()), rule_(rule), antialias_(antialias) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    CGPoint& p = points_[i];
    if (toRaster) p = CGPointApplyAffineTransform(p, *toRaster);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) drawable_ = false;
    if (i == 0) {
      x0 = x1 = p.x;
      y0 = y1 = p.y;
    }
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  if (points_.empty()) drawable_ = false;
  if (drawable_) bounds_ = {x0, y0, x1, y1};
}

PathShape::PathShape(std::shared_ptr<const Edges> edges, const PixelBox& whole, FillRule rule, bool antialias,
                     const RealBox& bounds)
    : drawable_(edges != nullptr),
      bounds_(bounds),
      rule_(rule),
      antialias_(antialias),
      bandCopy_(true),
      whole_(whole),
      edges_(std::move(edges)) {}

std::unique_ptr<Shape> PathShape::copyForBandOf(const PixelBox& whole) const {
  const auto same = [&](const PixelBox& p) {
    return p.x0 == whole.x0 && p.y0 == whole.y0 && p.x1 == whole.x1 && p.y1 == whole.y1;
  };
  // A band's shape holds only its pass's edges: it can copy itself for that pass alone.
  if (bandCopy_) {
    return same(whole_) ? std::unique_ptr<Shape>(new PathShape(edges_, whole_, rule_, antialias_, bounds_)) : nullptr;
  }
  std::shared_ptr<const Edges> edges;
  if (drawable_ && !whole.empty()) {
    const std::lock_guard lock(prepareMutex_);
    if (!prepared_ || !same(preparedBox_)) {
      prepared_ = std::make_shared<const Edges>(edgesWithin(whole));
      preparedBox_ = whole;
    }
    edges = prepared_;
  }
  return std::unique_ptr<Shape>(new PathShape(std::move(edges), whole, rule_, antialias_, bounds_));
}

void PathShape::begin(const PixelBox& box) {
  if (bandCopy_) {
    // Coordinates from the whole pass's corner; only the band's rows.
    box_ = whole_;
    const PixelBox rows = box.intersect(whole_);
    startRows(rows.y0 - whole_.y0, rows.y1 - whole_.y0);
    return;
  }
  box_ = box;
  edges_.reset();
  if (!drawable_ || box.empty()) return;
  edges_ = std::make_shared<const Edges>(edgesWithin(box));
  startRows(0, box.height());
}

void PathShape::startRows(std::int64_t from, std::int64_t to) {
  active_.clear();
  nextEdge_ = 0;
  bandTop_ = -1;
  rowsEnd_ = to;
  if (!edges_ || to <= from) return;
  width_ = static_cast<std::size_t>(box_.width());
  stride_ = width_ + 2;
  bandRows_ = std::clamp<std::int64_t>(static_cast<std::int64_t>(kBandCells / stride_), 1, to - from);
  cells_.assign(static_cast<std::size_t>(bandRows_) * stride_, 0.0f);
  runs_.resize(static_cast<std::size_t>(bandRows_));
  for (auto& runs : runs_) runs.clear();
  coverage_.resize(width_);
}

PathShape::Edges PathShape::edgesWithin(const PixelBox& box) const {
  Edges edges;
  CGPoint start{0, 0}, current{0, 0};
  bool open = false;
  std::size_t next = 0;
  for (PathData::Verb verb : verbs_) {
    switch (verb) {
      case PathData::Verb::Move:
        if (open) addLine(box, current, start, edges);
        start = current = points_[next++];
        open = true;
        break;
      case PathData::Verb::Line:
        addLine(box, current, points_[next], edges);
        current = points_[next++];
        break;
      case PathData::Verb::Quad: {
        // The same curve as a cubic: controls two thirds of the way to the
        // quadratic's control point.
        const CGPoint control = points_[next], end = points_[next + 1];
        const CGPoint c1{current.x + (control.x - current.x) * (2.0 / 3),
                         current.y + (control.y - current.y) * (2.0 / 3)};
        const CGPoint c2{end.x + (control.x - end.x) * (2.0 / 3), end.y + (control.y - end.y) * (2.0 / 3)};
        addCubic(box, current, c1, c2, end, edges);
        current = end;
        next += 2;
        break;
      }
      case PathData::Verb::Cubic:
        addCubic(box, current, points_[next], points_[next + 1], points_[next + 2], edges);
        current = points_[next + 2];
        next += 3;
        break;
      case PathData::Verb::Close:
        addLine(box, current, start, edges);
        current = start;
        break;
    }
  }
  if (open) addLine(box, current, start, edges);
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  return edges;
}

void PathShape::addLine(const PixelBox& box, CGPoint from, CGPoint to, Edges& out) const {
  const double ox = static_cast<double>(box.x0), oy = static_cast<double>(box.y0);
  addClippedLine(box, from.x - ox, from.y - oy, to.x - ox, to.y - oy, out);
}

// Box coordinates from here on: the box is [0, width] × [0, height].
void PathShape::addClippedLine(const PixelBox& box, double x0, double y0, double x1, double y1, Edges& out) const {
  if (y0 == y1) return;  // a horizontal line adds no winding
  float winding = 1;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    winding = -1;
  }
  const double height = static_cast<double>(box.height()), width = static_cast<double>(box.width());
  if (y1 <= 0 || y0 >= height) return;
  // Cut to the box's rows, both ends from the original line.
  const double ax = x0, ay = y0, bx = x1, by = y1;
  if (ay < 0) {
    x0 = lerp(ax, bx, crossing(ay, by, 0));
    y0 = 0;
  }
  if (by > height) {
    x1 = lerp(ax, bx, crossing(ay, by, height));
    y1 = height;
  }
  if (x0 >= width && x1 >= width) return;

  // Split where the line crosses the left and right edges; each part then
  // lies on one side of each edge.
  double ts[4] = {0, 0, 0, 1};
  std::size_t count = 1;
  for (double edge : {0.0, width}) {
    if ((x0 < edge && x1 > edge) || (x0 > edge && x1 < edge)) ts[count++] = crossing(x0, x1, edge);
  }
  ts[count++] = 1;
  if (count == 4 && ts[1] > ts[2]) std::swap(ts[1], ts[2]);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const double ya = lerp(y0, y1, ts[i]), yb = lerp(y0, y1, ts[i + 1]);
    if (!(yb > ya)) continue;
    double xa = lerp(x0, x1, ts[i]), xb = lerp(x0, x1, ts[i + 1]);
    const double middle = midway(xa, xb);
    if (middle >= width) continue;
    if (middle <= 0) {
      xa = xb = 0;
    } else {
      xa = std::clamp(xa, 0.0, width);
      xb = std::clamp(xb, 0.0, width);
    }
    out.push_back({xa, ya, xb, yb, (xb - xa) / (yb - ya), winding});
  }
}

void PathShape::addCubic(const PixelBox& box, CGPoint p0, CGPoint p1, CGPoint p2, CGPoint p3, Edges& out) const {
  const double ox = static_cast<double>(box.x0), oy = static_cast<double>(box.y0);
  const double width = static_cast<double>(box.width()), height = static_cast<double>(box.height());
  struct Piece {
    CGPoint p[4];
    int depth;
  };
  std::vector<Piece> stack;
  stack.push_back(
      {{{p0.x - ox, p0.y - oy}, {p1.x - ox, p1.y - oy}, {p2.x - ox, p2.y - oy}, {p3.x - ox, p3.y - oy}}, 0});
  while (!stack.empty()) {
    const Piece piece = stack.back();
    stack.pop_back();
    const CGPoint* p = piece.p;
    const double minX = std::min({p[0].x, p[1].x, p[2].x, p[3].x}), maxX = std::max({p[0].x, p[1].x, p[2].x, p[3].x});
    const double minY = std::min({p[0].y, p[1].y, p[2].y, p[3].y}), maxY = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
    const bool outside = maxX <= 0 || minX >= width || maxY <= 0 || minY >= height;
    // The chord is within 3/4 of the larger second difference of the curve.
    const double ddx0 = p[0].x - 2 * p[1].x + p[2].x, ddy0 = p[0].y - 2 * p[1].y + p[2].y;
    const double ddx1 = p[1].x - 2 * p[2].x + p[3].x, ddy1 = p[1].y - 2 * p[2].y + p[3].y;
    const double dd = std::max(ddx0 * ddx0 + ddy0 * ddy0, ddx1 * ddx1 + ddy1 * ddy1);
    const bool flat = dd * (9.0 / 16) <= kFlatness * kFlatness;
    if (outside || flat || piece.depth >= kMaxCurveDepth) {
      addClippedLine(box, p[0].x, p[0].y, p[3].x, p[3].y, out);
      continue;
    }
    // De Casteljau halving.
    const CGPoint a = midway(p[0], p[1]), b = midway(p[1], p[2]), c = midway(p[2], p[3]);
    const CGPoint ab = midway(a, b), bc = midway(b, c), middle = midway(ab, bc);
    stack.push_back({{middle, bc, c, p[3]}, piece.depth + 1});
    stack.push_back({{p[0], a, ab, middle}, piece.depth + 1});
  }
}

// Deposits for the rows from `top` on: each row gets the same deposits, in
// the same order, wherever its band starts.
void PathShape::scanBand(std::int64_t topRow) {
  bandTop_ = topRow;
  // Rows of the last band that were never asked for still hold cells.
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    float* cells = cells_.data() + i * stride_;
    for (const Run& run : runs_[i]) std::fill(cells + run.from, cells + run.to, 0.0f);
    runs_[i].clear();
  }
  const Edges& edges = *edges_;
  const double top = static_cast<double>(topRow);
  const double bottom = static_cast<double>(std::min(topRow + bandRows_, rowsEnd_));
  std::erase_if(active_, [&](std::size_t e) { return edges[e].y1 <= top; });
  while (nextEdge_ < edges.size() && edges[nextEdge_].y0 < bottom) {
    if (edges[nextEdge_].y1 > top) active_.push_back(nextEdge_);
    ++nextEdge_;
  }
  for (std::size_t e : active_) depositEdge(edges[e], top, bottom);
}

void PathShape::depositEdge(const Edge& edge, double top, double bottom) {
  const double ya = std::max(edge.y0, top), yb = std::min(edge.y1, bottom);
  if (!(yb > ya)) return;
  const double width = static_cast<double>(width_);
  const auto xAt = [&](double y) {
    if (y == edge.y0) return edge.x0;
    if (y == edge.y1) return edge.x1;
    return std::clamp(edge.x0 + (y - edge.y0) * edge.dxdy, 0.0, width);
  };
  const std::int64_t firstRow = static_cast<std::int64_t>(std::floor(ya));
  const std::int64_t endRow = static_cast<std::int64_t>(std::ceil(yb));
  const std::int64_t bandTop = static_cast<std::int64_t>(top);
  for (std::int64_t r = firstRow; r < endRow; ++r) {
    const double from = std::max(ya, static_cast<double>(r)), to = std::min(yb, static_cast<double>(r + 1));
    if (!(to > from)) continue;
    depositRowPiece(static_cast<std::size_t>(r - bandTop), xAt(from), xAt(to),
                    static_cast<float>((to - from) * edge.winding));
  }
}

void PathShape::depositRowPiece(std::size_t row, double xa, double xb, float height) {
  float* cells = cells_.data() + row * stride_;
  const double left = std::min(xa, xb), right = std::max(xa, xb);
  const std::int64_t first = static_cast<std::int64_t>(left), last = static_cast<std::int64_t>(right);
  std::vector<Run>& runs = runs_[row];
  if (first == last || right - left < 1e-9) {
    // Within one column: the fraction right of the line's middle stays in
    // the column, the rest carries to the next.
    const double inside = midway(left, right) - static_cast<double>(first);
    cells[first] += static_cast<float>(height * (1 - inside));
    cells[first + 1] += static_cast<float>(height * inside);
    runs.push_back({first, first + 2});
    return;
  }
  const double perColumn = height / (right - left);
  for (std::int64_t x = first; x <= last; ++x) {
    const double a = std::max(left, static_cast<double>(x)), b = std::min(right, static_cast<double>(x + 1));
    if (!(b > a)) continue;
    const double part = (b - a) * perColumn;
    const double inside = midway(a, b) - static_cast<double>(x);
    cells[x] += static_cast<float>(part * (1 - inside));
    cells[x + 1] += static_cast<float>(part * inside);
  }
  runs.push_back({first, last + 2});
}

CoverageRow PathShape::row(std::int64_t y) {
  if (!edges_ || edges_->empty()) return CoverageRow::none();
  const std::int64_t r = y - box_.y0;
  if (bandTop_ < 0 || r >= bandTop_ + bandRows_) scanBand(r);
  const std::size_t i = static_cast<std::size_t>(r - bandTop_);
  std::vector<Run>& runs = runs_[i];
  if (runs.empty()) return CoverageRow::none();
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.from < b.from; });

  float* cells = cells_.data() + i * stride_;
  const bool evenOdd = rule_ == FillRule::EvenOdd;
  const auto level = [&](double sum) -> std::uint8_t {
    double v = std::fabs(sum);
    if (evenOdd) {
      v -= 2 * std::floor(v * 0.5);
      if (v > 1) v = 2 - v;
    } else if (v > 1) {
      v = 1;
    }
    if (!antialias_) return v >= 0.5 ? 255 : 0;
    return static_cast<std::uint8_t>(v * 255 + 0.5);
  };
  const std::int64_t width = static_cast<std::int64_t>(width_);
  const std::int64_t begin = std::min(runs.front().from, width);
  std::uint8_t* coverage = coverage_.data();
  double sum = 0;
  std::int64_t x = runs.front().from;  // cells before x are summed
  for (const Run& run : runs) {
    // Between runs the winding holds: one level for the whole gap.
    if (run.from > x) {
      if (x < width) std::memset(coverage + x, level(sum), static_cast<std::size_t>(std::min(run.from, width) - x));
      x = run.from;
    }
    const std::int64_t scanTo = std::min(run.to, width);
    for (; x < scanTo; ++x) {
      sum += cells[x];
      cells[x] = 0;
      coverage[x] = level(sum);
    }
    // Cells past the box's last column carry no coverage of its own.
    for (; x < run.to; ++x) cells[x] = 0;
  }
  runs.clear();
  std::int64_t end = std::min(x, width);
  // Right of the last run the winding no longer changes.
  if (end < width) {
    const std::uint8_t rest = level(sum);
    if (rest != 0) {
      std::memset(coverage + end, rest, static_cast<std::size_t>(width - end));
      end = width;
    }
  }
  if (end <= begin) return CoverageRow::none();
  return {CoverageRow::Partial, box_.x0 + begin, box_.x0 + end, coverage + begin};
}

}  // namespace tamsel::graphics
