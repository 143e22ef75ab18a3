// Our deflate over arbitrary bytes: the first three choose the effort, the
// row stride and where the input is cut into two pieces compressed apart;
// zlib must inflate the joined stream to the rest.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const tamsel::sdk::deflate::Effort efforts[] = {
      {0, false, 258}, {2, false, 32, 6}, {16, true, 128, 6}, {128, true, 258, 4}, {16, true, 128, 6, true}};
  const auto& effort = efforts[data[0] % 5];
  const std::size_t stride = data[1] * 4 + 1;
  const std::vector<std::uint8_t> bytes(data + 3, data + size);
  const std::size_t cut = bytes.size() * data[2] / 255;
  std::vector<std::uint8_t> joined;
  tamsel::sdk::deflate::compress(std::span(bytes).first(cut), 0, stride, effort, false, joined);
  tamsel::sdk::deflate::compress(bytes, cut, stride, effort, true, joined);

  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) std::abort();
  std::vector<std::uint8_t> out(bytes.size() + 1);
  stream.next_in = joined.data();
  stream.avail_in = static_cast<uInt>(joined.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const bool same = status == Z_STREAM_END && stream.avail_in == 0 && stream.total_out == bytes.size() &&
                    std::equal(bytes.begin(), bytes.end(), out.begin());
  inflateEnd(&stream);
  if (!same) std::abort();
  return 0;
}
