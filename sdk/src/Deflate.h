// A deflate (RFC 1951) compressor made for filtered image rows: LZ77 over
// 4-byte hashes with short chains, probes at the pixel to the left and the
// row above, dynamic Huffman blocks with fixed and stored fallbacks. Pieces
// compressed apart join into one stream: each piece but the last ends on an
// empty stored block at a byte boundary, and a piece may look back into the
// 32 KiB before it, so its bytes depend on those bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tamsel::sdk::deflate {

// How hard the match finder looks: chain links followed per position (0:
// the left and upper probes only), whether a match waits for a longer one a
// byte later, and the length at which it stops looking. Matches found
// through the chains must be `chainLeast` long at least: in filtered rows
// of noisy images literals are cheap, and short matches at far distances
// cost more bits than the literals they replace.
struct Effort {
  int chain;
  bool lazy;
  int goodEnough;
  int chainLeast = 4;
  // Whether a match is taken only where it costs fewer bits than its
  // literals, as the last block's codes price them.
  bool costed = false;
};

// Appends to `out` raw deflate blocks that hold bytes[start, end) of
// `bytes`; the bytes before `start` (at most 32 KiB of them are used) are
// the dictionary that matches may refer to. `stride` is the distance to the
// same byte of the row above (0 when there are no rows). `last` ends the
// stream; otherwise the blocks end on a byte boundary and the stream goes
// on.
void compress(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t stride, const Effort& effort,
              bool last, std::vector<std::uint8_t>& out);

}  // namespace tamsel::sdk::deflate
