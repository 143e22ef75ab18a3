// Anti-aliased area coverage of a path, the non-zero and even-odd rules.
//
// The path is mapped to raster space when the shape is made. A pass over a
// box (begin) first reduces the path to straight edges that matter to the
// box, then scans the box in bands of rows:
//
//  1. Flattening. Curves become lines by recursive halving until a piece is
//     within kFlatness (1/128 pixel) of its chord. A piece whose control points
//     all lie outside the box is replaced by its chord at once: the piece
//     and its chord bound a loop that winds around no pixel of the box, so
//     the box sees the same coverage. A curve a million times the bitmap's
//     size therefore costs only the pieces near the box.
//
//  2. Clipping. Each line is cut to the box's rows (rows outside it never
//     ask), split where it crosses the box's left and right edges; a part
//     right of the box is dropped (it covers nothing to its left inside the
//     box), a part left of it becomes a vertical line on the left edge (it
//     still adds its winding to every pixel of the box on its rows). Every
//     remaining coordinate lies within the box, whatever the input's size.
//
//  3. Accumulation. Each line adds, to the cells of the rows it crosses, its
//     signed height times the fraction of each cell to its right (the
//     trapezoid areas), and the remainder of that height to the next cell;
//     a running sum along a row then gives each pixel's signed area
//     coverage w in units of the pixel (−k..k for k overlapping layers).
//
//  4. Coverage: non-zero min(|w|, 1); even-odd the distance of |w| from the
//     nearest even number. Exact where a pixel holds a single edge and the
//     usual approximation where edges of several layers share one.
//
// Memory: one band of cells, about kBandCells floats, whatever the box.
// Geometry is double precision; a non-finite coordinate draws nothing.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "graphics/OperationParts.h"
#include "graphics/geometry/PathElements.h"

namespace tamsel::graphics {

enum class FillRule { NonZero, EvenOdd };

class PathShape final : public Shape {
public:
  // `path` mapped by `toRaster` (null: already in raster space). Every
  // subpath is closed for filling.
  PathShape(const PathData& path, const CGAffineTransform* toRaster, FillRule rule, bool antialias);

  RealBox bounds() const override { return bounds_; }
  void begin(const PixelBox& box) override;
  CoverageRow row(std::int64_t y) override;
  // A band's shape reckons its coverage from the corner of `whole`, with the
  // edges that a pass over `whole` would make (made once, shared by every
  // band): each row's bytes are those of one pass over `whole`, whatever
  // the bands.
  std::unique_ptr<Shape> copyForBandOf(const PixelBox& whole) const override;

private:
  // An edge within the box, in box coordinates, top to bottom.
  struct Edge {
    double x0, y0, x1, y1;
    double dxdy;
    float winding;  // +1 or −1
  };
  using Edges = std::vector<Edge>;

  PathShape(std::shared_ptr<const Edges> edges, const PixelBox& whole, FillRule rule, bool antialias,
            const RealBox& bounds);

  // The path's edges within `box`, in its coordinates, sorted by their tops.
  Edges edgesWithin(const PixelBox& box) const;
  void addLine(const PixelBox& box, CGPoint from, CGPoint to, Edges& out) const;
  void addClippedLine(const PixelBox& box, double x0, double y0, double x1, double y1, Edges& out) const;
  void addCubic(const PixelBox& box, CGPoint p0, CGPoint p1, CGPoint p2, CGPoint p3, Edges& out) const;
  void startRows(std::int64_t from, std::int64_t to);
  void scanBand(std::int64_t top);
  void depositEdge(const Edge& edge, double top, double bottom);
  void depositRowPiece(std::size_t row, double xa, double xb, float height);

  std::vector<PathData::Verb> verbs_;
  std::vector<CGPoint> points_;  // raster space
  bool drawable_ = true;
  RealBox bounds_;
  FillRule rule_;
  bool antialias_;
  // A band's shape: the pass's box and its edges, made by the shape it
  // copies.
  bool bandCopy_ = false;
  PixelBox whole_;
  // The edges made for bands of a pass over preparedBox_.
  mutable std::mutex prepareMutex_;
  mutable PixelBox preparedBox_;
  mutable std::shared_ptr<const Edges> prepared_;

  PixelBox box_;              // what coordinates are reckoned from
  std::int64_t rowsEnd_ = 0;  // rows of the box asked for end here (box rows)
  std::size_t width_ = 0;     // box width in pixels
  std::size_t stride_ = 0;    // cells per row: width + 2
  std::shared_ptr<const Edges> edges_;
  std::size_t nextEdge_ = 0;
  std::vector<std::size_t> active_;
  std::int64_t bandRows_ = 1;
  std::int64_t bandTop_ = -1;  // box row of the scanned band's first row; −1 before the first
  std::vector<float> cells_;
  // Per band row: the runs of cells that deposits touched, [from, to); the
  // coverage between runs is constant, so only the runs are summed.
  struct Run {
    std::int64_t from, to;
  };
  std::vector<std::vector<Run>> runs_;
  std::vector<std::uint8_t> coverage_;
};

}  // namespace tamsel::graphics
