// The PNG reader's fast path: the image data chunks gathered and inflated at
// once by libdeflate, which is several times faster than zlib's streaming
// inflate, then unfiltered and premultiplied a row at a time.
#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Codecs.h"
#include "platform_internal/BlockCache.h"

namespace tamsel::sdk {

namespace {

// A buffer of the reader from the drawing service's block cache: the
// compressed data and the inflated rows of a large image are huge-page
// mappings (2 MiB a fault rather than 4 KiB), and go back to the cache once
// the image is read, where the effect's bitmaps and planes take them again,
// and a batch's next input after that; none is kept for the reader alone.
struct ReadBuffer {
  graphics::ByteBlock block;
  std::size_t size = 0;
  std::uint8_t* data() const { return block.get(); }
};

// `size` bytes, or none (size 0) when the memory is not there, so that
// libpng's reader, which needs no image-sized buffer, takes over.
ReadBuffer readBuffer(std::size_t size) {
  ReadBuffer buffer{graphics::allocateUninitialised(size), size};
  if (!buffer.block) buffer.size = 0;
  return buffer;
}

std::uint32_t bigEndian(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The data of the IDAT chunks from the stream's first chunk on, each chunk's
// CRC checked; empty when the file ends or a CRC fails before they end. The
// chunks are found first, so the data is read into one buffer of its size.
ReadBuffer imageData(std::FILE* stream) {
  struct Chunk {
    long offset;
    std::uint32_t length;
  };
  std::vector<Chunk> chunks;
  std::size_t total = 0;
  if (std::fseek(stream, 8, SEEK_SET) != 0) return {};
  std::array<std::uint8_t, 8> head{};
  while (std::fread(head.data(), 1, head.size(), stream) == head.size()) {
    const std::uint32_t length = bigEndian(head.data());
    if (length > 0x7FFFFFFFu) return {};
    const bool imageChunk = std::memcmp(head.data() + 4, "IDAT", 4) == 0;
    if (!imageChunk && !chunks.empty()) break;
    if (imageChunk) chunks.push_back({std::ftell(stream), length}), total += length;
    if (std::fseek(stream, static_cast<long>(length) + 4, SEEK_CUR) != 0) return {};
  }
  // A file that ends within or right after the image data: libpng tells which row.
  if (chunks.empty() || std::feof(stream)) return {};
  ReadBuffer data = readBuffer(total);
  if (data.size == 0) return {};
  std::size_t at = 0;
  for (const auto& chunk : chunks) {
    std::array<std::uint8_t, 4> crc{};
    if (std::fseek(stream, chunk.offset, SEEK_SET) != 0 ||
        std::fread(data.data() + at, 1, chunk.length, stream) != chunk.length ||
        std::fread(crc.data(), 1, crc.size(), stream) != crc.size())
      return {};
    const uLong expected = crc32(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4), data.data() + at, chunk.length);
    if (bigEndian(crc.data()) != expected) return {};
    at += chunk.length;
  }
  return data;
}

std::uint8_t paeth(int left, int up, int upLeft) {
  const int p = left + up - upLeft;
  const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
  return static_cast<std::uint8_t>(pb <= pc ? up : upLeft);
}

// Four bytes added each to each, modulo 256.
std::uint32_t addBytes(std::uint32_t a, std::uint32_t b) {
  return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}

// The Sub filter's inverse on RGBA rows: the pixel to the left is kept in a
// register, so that each byte does not wait for the store of the one four
// before it.
void unfilterSubOfFour(std::uint8_t* row, std::size_t n) {
  std::uint32_t left = 0;
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    std::uint32_t pixel;
    std::memcpy(&pixel, row + i, 4);
    left = addBytes(pixel, left);
    std::memcpy(row + i, &left, 4);
  }
}

// Undoes the row's filter in place; `previous` is the row above, unfiltered
// (zeros above the first).
bool unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* previous, std::size_t n, std::size_t pixel) {
  switch (type) {
    case 0:
      return true;
    case 1:
      if (pixel == 4) {
        unfilterSubOfFour(row, n);
        return true;
      }
      for (std::size_t i = pixel; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - pixel]);
      return true;
    case 2:
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + (((i >= pixel ? row[i - pixel] : 0) + previous[i]) >> 1));
      return true;
    case 4:
      for (std::size_t i = 0; i < n; ++i) {
        const bool first = i < pixel;
        row[i] = static_cast<std::uint8_t>(
            row[i] + paeth(first ? 0 : row[i - pixel], previous[i], first ? 0 : previous[i - pixel]));
      }
      return true;
    default:
      return false;
  }
}

// One row of stored samples to premultiplied RGBA, as libpng's expansion
// and the reader's premultiply make it.
void toPremultiplied(const std::uint8_t* in, int channels, std::uint32_t width, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x, in += channels, out += 4) {
    switch (channels) {
      case 1:
        out[0] = out[1] = out[2] = in[0], out[3] = 255;
        break;
      case 2:
        out[0] = out[1] = out[2] = premultiply(in[0], in[1]), out[3] = in[1];
        break;
      case 3:
        out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
        break;
      default:
        if (in[3] == 255) {
          std::memcpy(out, in, 4);
        } else {
          for (int c = 0; c < 3; ++c) out[c] = premultiply(in[c], in[3]);
          out[3] = in[3];
        }
    }
  }
}

struct Decompressor {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  ~Decompressor() { libdeflate_free_decompressor(decompressor); }
};

}  // namespace

bool inflatePngRows(std::FILE* stream, const PngLayout& layout, std::uint8_t* pixels, std::size_t rowBytes) {
  const ReadBuffer compressed = imageData(stream);
  if (compressed.size == 0) return false;
  const std::size_t n = std::size_t{layout.width} * layout.channels;
  const ReadBuffer rows = readBuffer((n + 1) * layout.height);
  if (rows.size == 0) return false;
  Decompressor inflater;
  if (!inflater.decompressor || libdeflate_zlib_decompress(inflater.decompressor, compressed.data(), compressed.size,
                                                           rows.data(), rows.size, nullptr) != LIBDEFLATE_SUCCESS)
    return false;
  const std::vector<std::uint8_t> zeros(n, 0);
  const std::uint8_t* previous = zeros.data();
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    std::uint8_t* row = rows.data() + (n + 1) * y;
    if (!unfilter(row[0], row + 1, previous, n, static_cast<std::size_t>(layout.channels))) return false;
    toPremultiplied(row + 1, layout.channels, layout.width, pixels + rowBytes * y);
    previous = row + 1;
  }
  return true;
}

}  // namespace tamsel::sdk
