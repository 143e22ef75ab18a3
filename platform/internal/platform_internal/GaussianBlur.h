// The Gaussian blur shared by the drawing service's shadows and the filter
// graph's blur node.
#pragma once

#include <cstddef>
#include <memory>

namespace tamsel::blur {

struct BlurKernels;

// Blurs a plane of `channels` interleaved floats in place with a Gaussian of
// standard deviation `sigma` (pixels); values outside the plane count as 0 and
// the result at every point of the plane is the convolution of the plane's
// contents. Cost per pixel independent of sigma. sigma <= 0 or non-finite: unchanged.
// `rowStride` (floats, at least width * channels) is the distance between rows;
// floats between the end of one row and the start of the next are left alone.
void gaussianBlur(float* pixels, std::size_t width, std::size_t height, std::size_t channels,
                  std::size_t rowStride /* floats */, double sigma);

// The same blur in two steps, for a caller that makes the plane a band of
// rows at a time: each band through a Rows of its own as soon as it is made,
// while it is still in cache, then blurColumns once over the whole plane.
// Every row is filtered on its own with the same arithmetic wherever its band
// starts, so the plane ends up with exactly the bytes gaussianBlur gives it;
// bands of bandRows() rows (the last one shorter) also keep its grouping of
// rows. blurRows and blurColumns spread their work on the thread pool, in
// pieces whose bounds do not depend on the number of threads.
// `kernels`, where given, is the table of one instruction set to run instead
// of the chosen set's (BlurKernels.h), so that tests can compare the sets.
class PlaneBlur {
  struct Filter;

public:
  PlaneBlur(double sigma, std::size_t width, std::size_t channels, std::size_t rowStride /* floats */,
            const BlurKernels* kernels = nullptr);
  ~PlaneBlur();
  PlaneBlur(const PlaneBlur&) = delete;
  PlaneBlur& operator=(const PlaneBlur&) = delete;

  // The horizontal pass with working buffers of its own, for one thread.
  class Rows {
  public:
    explicit Rows(const PlaneBlur& blur);
    ~Rows();
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    // The horizontal pass over `rows` rows from `firstRow` on.
    void blur(float* firstRow, std::size_t rows);

  private:
    const PlaneBlur& blur_;
    std::unique_ptr<Filter> filter_;  // null where the blur leaves the plane as it is
  };

  // Rows the row pass filters at once: the band height that suits it best.
  std::size_t bandRows() const noexcept { return bandRows_; }
  // Rows of one piece of work for a thread: whole bands, about a megabyte
  // of floats, the same for every number of threads.
  std::size_t pieceRows() const noexcept { return pieceRows_; }
  // The horizontal pass over `rows` rows from `firstRow` on.
  void blurRows(float* firstRow, std::size_t rows);
  // The vertical pass over the `height` rows of the plane at `pixels`, each
  // of them through the horizontal pass already.
  void blurColumns(float* pixels, std::size_t height);

private:
  std::unique_ptr<Filter> makeFilter() const;

  std::size_t width_;
  std::size_t channels_;
  std::size_t rowStride_;
  std::size_t bandRows_;
  std::size_t pieceRows_;
  double sigma_ = 0;
  const BlurKernels* kernels_ = nullptr;
  bool moves_ = false;  // false where the blur leaves the plane as it is
};

// How far the blur reaches: ceil(3·sigma), saturated to what a size_t holds.
// 0 for sigma <= 0 or NaN.
std::size_t blurReach(double sigma);

}  // namespace tamsel::blur
