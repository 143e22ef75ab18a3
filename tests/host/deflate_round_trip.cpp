// Our deflate: whatever it writes, at every effort and however the input is
// cut into pieces compressed apart, zlib inflates to the bytes it was given.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Deflate.h"

namespace {

using tamsel::sdk::deflate::Effort;

std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return bytes;
}

// Filtered-looking rows: runs, repeated pixels, rows like the one above,
// noise, and all 256 byte values.
std::vector<std::uint8_t> rows(std::size_t stride, std::size_t count) {
  std::vector<std::uint8_t> bytes;
  const auto noise = randomBytes(stride * count, 3);
  for (std::size_t y = 0; y < count; ++y)
    for (std::size_t x = 0; x < stride; ++x) {
      const std::size_t kind = (y / 5 + x / 300) % 4;
      bytes.push_back(kind == 0   ? 0
                      : kind == 1 ? static_cast<std::uint8_t>(x % 4 * 50 + 7)
                      : kind == 2 ? static_cast<std::uint8_t>(x * 31 / 7)
                                  : noise[y * stride + x]);
    }
  return bytes;
}

std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& deflated, std::size_t expected) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  std::vector<std::uint8_t> out(expected + 1);
  stream.next_in = const_cast<Bytef*>(deflated.data());
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << (stream.msg ? stream.msg : "");
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the final block";
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// `bytes` cut at `cuts` into pieces, each compressed with everything
// before it as its dictionary, joined.
std::vector<std::uint8_t> deflatedInPieces(const std::vector<std::uint8_t>& bytes, std::vector<std::size_t> cuts,
                                           std::size_t stride, const Effort& effort) {
  cuts.push_back(bytes.size());
  std::vector<std::uint8_t> joined;
  std::size_t start = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    std::vector<std::uint8_t> piece;
    const bool last = i + 1 == cuts.size();
    tamsel::sdk::deflate::compress(std::span(bytes).first(cuts[i]), start, stride, effort, last, piece);
    if (!last) {
      EXPECT_GE(piece.size(), 4u);
      EXPECT_EQ(std::vector(piece.end() - 4, piece.end()), (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF}))
          << "a piece ends on an empty stored block";
    }
    joined.insert(joined.end(), piece.begin(), piece.end());
    start = cuts[i];
  }
  return joined;
}

struct InputCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::size_t stride;
};

TEST(Deflate, ZlibInflatesWhatItWritesAtEveryEffortAndCut) {
  const std::vector<InputCase> inputs = {
      {"empty", {}, 0},
      {"one byte", {42}, 0},
      {"four bytes", {1, 2, 1, 2}, 0},
      {"a long run", std::vector<std::uint8_t>(1 << 20, 7), 4001},
      {"noise", randomBytes(300000, 11), 0},
      {"rows", rows(4 * 901 + 1, 160), 4 * 901 + 1},
      {"wide rows", rows(4 * 9000 + 1, 12), 4 * 9000 + 1},
  };
  const Effort efforts[] = {{0, false, 258}, {4, false, 32},          {4, true, 32},
                            {64, true, 258}, {2, false, 32, 6, true}, {16, true, 128, 6, true}};
  for (const auto& input : inputs) {
    for (const Effort& effort : efforts) {
      SCOPED_TRACE(std::string(input.name) + ", chain " + std::to_string(effort.chain) +
                   (effort.costed ? ", costed" : ""));
      const std::size_t size = input.bytes.size();
      const auto whole = deflatedInPieces(input.bytes, {}, input.stride, effort);
      EXPECT_EQ(inflated(whole, size), input.bytes);
      if (input.name == std::string("noise")) {
        EXPECT_LE(whole.size(), size + size / 1000 + 16) << "stored";
      }
      if (size < 4) continue;
      // Pieces far apart, close together, and empty, on either side of the
      // window's 32 KiB.
      const std::vector<std::size_t> cuts = {size / 7, size / 7, size / 7 + 1, size / 2, size - 1};
      EXPECT_EQ(inflated(deflatedInPieces(input.bytes, cuts, input.stride, effort), size), input.bytes);
    }
  }
}

TEST(Deflate, FindsRunsAndRepeatedRows) {
  // A run, and rows that repeat the one above at a distance beyond a short
  // hash chain's reach, shrink to a small part of their size.
  const std::vector<std::uint8_t> run(1 << 20, 0);
  std::vector<std::uint8_t> repeated = randomBytes(20001, 5);
  for (int y = 0; y < 30; ++y) repeated.insert(repeated.end(), repeated.begin(), repeated.begin() + 20001);
  for (const Effort& effort : {Effort{0, false, 258}, Effort{4, true, 32}, Effort{16, true, 128, 6, true}}) {
    std::vector<std::uint8_t> out;
    tamsel::sdk::deflate::compress(run, 0, 0, effort, true, out);
    EXPECT_LT(out.size(), run.size() / 500);
    out.clear();
    tamsel::sdk::deflate::compress(repeated, 0, 20001, effort, true, out);
    EXPECT_LT(out.size(), repeated.size() / 20);
  }
}

}  // namespace
