// The bands of rows that the raster library's full-frame passes run on the
// platform's threads.
#pragma once

#include <algorithm>
#include <cstddef>

#include "tamsel/CoreGraphics.h"

namespace tamsel::raster {

// The bands of rows that a full-frame pass runs on the platform's threads,
// each about kBandBytes. Their bounds depend on the row size alone, never on
// the number of threads; a bitmap of fewer bytes is one band, done on the
// calling thread.
class RowBands {
public:
  static constexpr size_t kBandBytes = size_t{256} << 10;

  RowBands(size_t rowCount, size_t rowBytes)
      : rowCount_(rowCount), rowsPerBand_(std::max<size_t>(1, kBandBytes / std::max<size_t>(1, rowBytes))) {}

  size_t count() const { return (rowCount_ + rowsPerBand_ - 1) / rowsPerBand_; }

  // Calls rows(band, first, end) for every band, rows [first, end); `rows`
  // must not throw.
  template <class Rows>
  void run(const Rows& rows) const {
    struct Task {
      const RowBands& bands;
      const Rows& rows;
    } task{*this, rows};
    TamselParallelFor(
        count(),
        [](void* context, size_t band) {
          const auto& [bands, rows] = *static_cast<const Task*>(context);
          const size_t first = band * bands.rowsPerBand_;
          rows(band, first, std::min(bands.rowCount_, first + bands.rowsPerBand_));
        },
        &task);
  }

private:
  size_t rowCount_, rowsPerBand_;
};

}  // namespace tamsel::raster
