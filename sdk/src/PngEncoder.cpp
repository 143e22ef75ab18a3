// PNG writing: our own chunks around one zlib stream that is made a band of
// rows at a time. Each band is unpremultiplied and filtered a row at a time
// and deflated on its own (by our deflate, or by zlib for the smallest
// files), ending at a byte boundary on an empty stored block or zlib's sync
// flush (the last band ends the stream), so the bands can be compressed on
// several threads and joined; the Adler-32 of the whole is combined from the
// bands'. Each band starts with the 32 KiB of filtered rows before it as its
// dictionary, which it recomputes, so it compresses almost as one stream
// would. The bands' bounds depend on the image's width alone, so every
// number of threads writes the same bytes.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>
#include <vector>

#include "Codecs.h"
#include "platform_internal/BlockCache.h"
#include "platform_internal/ThreadPool.h"
#include "tamsel/CoreGraphics.h"

namespace tamsel::sdk {

namespace {

// Raw bytes (filtered rows) per band, about: large enough that a band's own
// start costs little compression, small enough to keep every thread busy.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

std::uint32_t rowsPerBand(std::size_t rowBytes) {
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, kBandBytes / (rowBytes + 1)));
}

constexpr std::uint8_t kClear[4] = {0, 0, 0, 0};

// Premultiplied to straight RGBA, one pixel. Opaque and clear pixels, most
// of most images, are what they are.
void straightPixel(const std::uint8_t* in, std::uint8_t* out) {
  const std::uint8_t alpha = in[3];
  if (alpha == 255 || alpha == 0) {
    std::memcpy(out, alpha ? in : kClear, 4);
    return;
  }
  for (int c = 0; c < 3; ++c) out[c] = unpremultiply(in[c], alpha);
  out[3] = alpha;
}

// A row of them; runs of four pixels that are all opaque or all clear are
// copied or cleared at once.
void straightRow(const std::uint8_t* row, std::size_t rowBytes, std::uint8_t* straight) {
  constexpr std::size_t kRun = 16;
  std::size_t i = 0;
  for (; i + kRun <= rowBytes; i += kRun) {
    const std::uint8_t* in = row + i;
    if ((in[3] & in[7] & in[11] & in[15]) == 255) {
      std::memcpy(straight + i, in, kRun);
    } else if ((in[3] | in[7] | in[11] | in[15]) == 0) {
      std::memset(straight + i, 0, kRun);
    } else {
      for (std::size_t p = 0; p < kRun; p += 4) straightPixel(in + p, straight + i + p);
    }
  }
  for (; i < rowBytes; i += 4) straightPixel(row + i, straight + i);
}

constexpr int kBytesPerPixel = 4;

enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// `row` filtered with `type` against `previous` (zeros above the first row)
// into `out`, which starts with the type byte. The first pixel, which has
// nothing on its left, is done apart so that the loops over the rest have
// no branch in them.
void filterRow(FilterType type, const std::uint8_t* row, const std::uint8_t* previous, std::size_t n,
               std::uint8_t* out) {
  constexpr std::size_t b = kBytesPerPixel;
  out[0] = type;
  std::uint8_t* o = out + 1;
  switch (type) {
    case kNone:
      std::memcpy(o, row, n);
      return;
    case kSub:
      for (std::size_t i = 0; i < b; ++i) o[i] = row[i];
      for (std::size_t i = b; i < n; ++i) o[i] = static_cast<std::uint8_t>(row[i] - row[i - b]);
      return;
    case kUp:
      for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
      return;
    case kAverage:
      for (std::size_t i = 0; i < b; ++i) o[i] = static_cast<std::uint8_t>(row[i] - (previous[i] >> 1));
      // floor((a + b) / 2) as (a & b) + ((a ^ b) >> 1): the sum never leaves
      // eight bits, so the loop vectorises.
      for (std::size_t i = b; i < n; ++i) {
        const std::uint8_t left = row[i - b], up = previous[i];
        o[i] = static_cast<std::uint8_t>(row[i] - ((left & up) + ((left ^ up) >> 1)));
      }
      return;
    case kPaeth:
      for (std::size_t i = 0; i < b; ++i) o[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
      // The predictor in 16-bit lanes (its sums stay within ±510), branch
      // free, so that the loop vectorises eight or sixteen samples wide.
      for (std::size_t i = b; i < n; ++i) {
        const std::int16_t left = row[i - b], up = previous[i], upLeft = previous[i - b];
        const std::int16_t toUp = static_cast<std::int16_t>(up - upLeft),
                           toLeft = static_cast<std::int16_t>(left - upLeft);
        const std::int16_t pa = static_cast<std::int16_t>(toUp < 0 ? -toUp : toUp);
        const std::int16_t pb = static_cast<std::int16_t>(toLeft < 0 ? -toLeft : toLeft);
        const std::int16_t both = static_cast<std::int16_t>(toUp + toLeft);
        const std::int16_t pc = static_cast<std::int16_t>(both < 0 ? -both : both);
        const std::int16_t upOrCorner = pb <= pc ? up : upLeft;
        const std::int16_t predicted = pa <= pb && pa <= pc ? left : upOrCorner;
        o[i] = static_cast<std::uint8_t>(row[i] - predicted);
      }
      return;
  }
}

// The sum of the filtered bytes taken as signed: the smaller, the better the
// row usually compresses (the heuristic that libpng and the PNG book give).
// A row of the largest bitmap sums to less than 2^32.
static_assert(std::uint64_t{kTamselMaxBitmapSide} * kBytesPerPixel * 128 < (std::uint64_t{1} << 32));
std::uint32_t signedSum(const std::uint8_t* filtered, std::size_t n) {
  std::uint32_t sum = 0;
  // |v| of a byte v taken as signed is the smaller of v and -v taken as
  // unsigned, which vectorises without a widening.
  for (std::size_t i = 1; i <= n; ++i) sum += std::min(filtered[i], static_cast<std::uint8_t>(-filtered[i]));
  return sum;
}

// One band's share of the zlib stream: raw deflate data, and the Adler-32
// and length of the bytes it holds.
struct Band {
  std::vector<std::uint8_t> deflated;
  uLong adler = 0;
  std::size_t rawBytes = 0;
};

class Deflater {
public:
  Deflater(int level, int strategy) {
    if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Adds `bytes` to `out`, ending with `flush`.
  void add(const std::uint8_t* bytes, std::size_t size, int flush, std::vector<std::uint8_t>& out) {
    stream_.next_in = const_cast<Bytef*>(bytes);
    stream_.avail_in = static_cast<uInt>(size);
    do {
      if (out.size() - produced_ < 4096) out.resize(std::max<std::size_t>(out.size() * 2, 65536));
      stream_.next_out = out.data() + produced_;
      stream_.avail_out = static_cast<uInt>(out.size() - produced_);
      const int status = ::deflate(&stream_, flush);
      produced_ = out.size() - stream_.avail_out;
      if (status == Z_STREAM_END) break;
      if (status != Z_OK && status != Z_BUF_ERROR) throw std::bad_alloc();
    } while (stream_.avail_out == 0 || stream_.avail_in > 0);
  }
  std::size_t produced() const { return produced_; }
  void setDictionary(const std::vector<std::uint8_t>& bytes) {
    if (deflateSetDictionary(&stream_, bytes.data(), static_cast<uInt>(bytes.size())) != Z_OK) throw std::bad_alloc();
  }

private:
  z_stream stream_{};
  std::size_t produced_ = 0;
};

// Filters the rows [first, end) of `image` one at a time, calling
// `take(bytes, size, lastRow)` with each: its filter type byte and samples.
template <class Take>
void filterRows(const RgbaRows& image, const PngEncoding& encoding, std::uint32_t first, std::uint32_t end,
                Take&& take) {
  const std::size_t n = image.rowBytes();
  std::vector<std::uint8_t> previous(n, 0), current(n);
  if (first > 0) straightRow(image.row(first - 1), n, previous.data());
  const int candidates = encoding.filter == PngRowFilter::Adaptive ? 5 : 1;
  std::vector<std::uint8_t> filtered(static_cast<std::size_t>(candidates) * (n + 1));
  for (std::uint32_t y = first; y < end; ++y) {
    straightRow(image.row(y), n, current.data());
    const std::uint8_t* chosen = filtered.data();
    if (encoding.filter == PngRowFilter::Adaptive) {
      std::uint32_t best = UINT32_MAX;
      for (int type = kNone; type <= kPaeth; ++type) {
        std::uint8_t* out = filtered.data() + static_cast<std::size_t>(type) * (n + 1);
        filterRow(static_cast<FilterType>(type), current.data(), previous.data(), n, out);
        const std::uint32_t sum = signedSum(out, n);
        if (sum < best) best = sum, chosen = out;
      }
    } else {
      filterRow(encoding.filter == PngRowFilter::Paeth ? kPaeth : kUp, current.data(), previous.data(), n,
                filtered.data());
    }
    take(chosen, n + 1, y + 1 == end);
    std::swap(previous, current);
  }
}

constexpr std::size_t kWindowBytes = 32768;

// The last 32 KiB of filtered rows before row `first`: the band starts with
// them as its dictionary, so it may refer back into the band before it as
// one stream would.
std::vector<std::uint8_t> windowBefore(const RgbaRows& image, const PngEncoding& encoding, std::uint32_t first) {
  const std::size_t rowsNeeded = (kWindowBytes + image.rowBytes()) / (image.rowBytes() + 1);
  const auto start = static_cast<std::uint32_t>(first - std::min<std::size_t>(first, rowsNeeded));
  std::vector<std::uint8_t> window;
  filterRows(image, encoding, start, first, [&](const std::uint8_t* bytes, std::size_t size, bool) {
    window.insert(window.end(), bytes, bytes + size);
  });
  if (window.size() > kWindowBytes) window.erase(window.begin(), window.end() - kWindowBytes);
  return window;
}

// The band's rows after the window before them, filtered into one buffer
// and compressed at once by our own deflate. The buffer (a band's rows, a
// MiB) comes from the drawing service's block cache, so that the bands of
// an image and of a batch's next image reuse it rather than fault in fresh
// pages.
void ownDeflateBand(const RgbaRows& image, const PngEncoding& encoding, std::uint32_t first, std::uint32_t end,
                    Band& band) {
  const std::size_t filteredRow = image.rowBytes() + 1;
  band.rawBytes = filteredRow * (end - first);
  const std::uint32_t windowFirst =
      first - static_cast<std::uint32_t>(std::min<std::size_t>(first, (kWindowBytes + image.rowBytes()) / filteredRow));
  const std::size_t filtered = filteredRow * (end - windowFirst);
  const graphics::ByteBlock block = graphics::allocateUninitialised(filtered);
  if (!block) throw std::bad_alloc();
  std::uint8_t* at = block.get();
  filterRows(image, encoding, windowFirst, end, [&](const std::uint8_t* row, std::size_t size, bool) {
    std::memcpy(at, row, size);
    at += size;
  });
  const std::size_t window = std::min(kWindowBytes, filtered - band.rawBytes);
  const std::span<const std::uint8_t> bytes(block.get() + (filtered - band.rawBytes - window), window + band.rawBytes);
  band.adler = libdeflate_adler32(1, bytes.data() + window, band.rawBytes);
  band.deflated.clear();
  deflate::compress(bytes, window, filteredRow, encoding.effort, end == image.height, band.deflated);
}

void deflateBand(const RgbaRows& image, const PngEncoding& encoding, std::uint32_t first, std::uint32_t end,
                 Band& band) {
  if (encoding.level == 0) return ownDeflateBand(image, encoding, first, end, band);
  band = Band{};
  band.adler = adler32(0, nullptr, 0);
  band.rawBytes = (image.rowBytes() + 1) * (end - first);
  Deflater deflater(encoding.level, encoding.strategy);
  if (first > 0) deflater.setDictionary(windowBefore(image, encoding, first));
  const bool lastBand = end == image.height;
  filterRows(image, encoding, first, end, [&](const std::uint8_t* bytes, std::size_t size, bool lastRow) {
    band.adler = libdeflate_adler32(static_cast<std::uint32_t>(band.adler), bytes, size);
    deflater.add(bytes, size, !lastRow ? Z_NO_FLUSH : lastBand ? Z_FINISH : Z_SYNC_FLUSH, band.deflated);
  });
  band.deflated.resize(deflater.produced());
}

void putBigEndian(std::uint32_t value, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// One chunk of `type` whose data is the pieces in order.
bool writeChunk(std::FILE* stream, const char* type, std::initializer_list<std::span<const std::uint8_t>> pieces) {
  std::size_t length = 0;
  for (const auto& piece : pieces) length += piece.size();
  std::array<std::uint8_t, 8> head{};
  putBigEndian(static_cast<std::uint32_t>(length), head.data());
  std::memcpy(head.data() + 4, type, 4);
  std::uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
  for (const auto& piece : pieces) crc = libdeflate_crc32(crc, piece.data(), piece.size());
  std::array<std::uint8_t, 4> tail{};
  putBigEndian(crc, tail.data());
  bool written = std::fwrite(head.data(), 1, head.size(), stream) == head.size();
  for (const auto& piece : pieces)
    written = written && std::fwrite(piece.data(), 1, piece.size(), stream) == piece.size();
  return written && std::fwrite(tail.data(), 1, tail.size(), stream) == tail.size();
}

// The zlib header: a 32 KiB window, and the level's class, which readers
// may show but never need (ours says "fast").
std::array<std::uint8_t, 2> zlibHeader(int level) {
  const int levelClass = level == 0 ? 1 : level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  const int head = (0x78 << 8) | (levelClass << 6);
  return {0x78, static_cast<std::uint8_t>((head | (31 - head % 31) % 31) & 0xFF)};
}

}  // namespace

PngEncoding pngEncodingOf(PngCompression compression) {
  switch (compression) {
    case PngCompression::Fast:
      return {PngRowFilter::Up, 0, 0, {2, false, 32, 6}};
    case PngCompression::Default:
      return {PngRowFilter::Adaptive, 0, 0, {16, true, 128, 8, true}};
    case PngCompression::Small:
      return {PngRowFilter::Adaptive, 9, Z_FILTERED};
  }
  return {PngRowFilter::Adaptive, 0, 0, {16, true, 128, 8, true}};
}

void encodePng(std::FILE* stream, const RgbaRows& image, const PngEncoding& encoding, const std::string& name) {
  if (image.width == 0 || image.height == 0) throw writeFailure(name, "an image of no pixels has no PNG form");
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::array<std::uint8_t, 13> header{};
  putBigEndian(image.width, header.data());
  putBigEndian(image.height, header.data() + 4);
  header[8] = 8;  // bits per sample
  header[9] = 6;  // RGBA
  bool written = std::fwrite(kSignature, 1, sizeof kSignature, stream) == sizeof kSignature &&
                 writeChunk(stream, "IHDR", {header});

  const std::uint32_t bandRows = rowsPerBand(image.rowBytes());
  const std::size_t bands = (image.height + bandRows - 1) / bandRows;
  // Bands are deflated a group at a time, so that the deflated data held at
  // once does not grow with the image.
  const std::size_t group = std::max<std::size_t>(1, threads::threadsForCall());
  const auto zlibHead = zlibHeader(encoding.level);
  uLong adler = adler32(0, nullptr, 0);
  // Each band's compressed data is kept by its slot from group to group,
  // its memory reused.
  std::vector<Band> done(group);
  for (std::size_t start = 0; start < bands && written; start += group) {
    const std::size_t count = std::min(group, bands - start);
    try {
      threads::parallelFor(count, [&](std::size_t i) {
        const auto first = static_cast<std::uint32_t>((start + i) * bandRows);
        deflateBand(image, encoding, first, std::min(image.height, first + bandRows), done[i]);
      });
    } catch (const std::bad_alloc&) {
      throw writeFailure(name, "out of memory");
    }
    for (std::size_t i = 0; i < count && written; ++i) {
      Band& band = done[i];
      adler = start + i == 0 ? band.adler : adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawBytes));
      const bool firstBand = start + i == 0, lastBand = start + i + 1 == bands;
      std::array<std::uint8_t, 4> trailer{};
      putBigEndian(static_cast<std::uint32_t>(adler), trailer.data());
      written = writeChunk(stream, "IDAT",
                           {std::span<const std::uint8_t>(zlibHead).first(firstBand ? 2 : 0), band.deflated,
                            std::span<const std::uint8_t>(trailer).first(lastBand ? 4 : 0)});
    }
  }
  written = written && writeChunk(stream, "IEND", {});
  if (!written) throw writeFailure(name, std::strerror(errno));
}

void encodePng(std::FILE* stream, const RgbaRows& image, PngCompression compression, const std::string& name) {
  encodePng(stream, image, pngEncodingOf(compression), name);
}

}  // namespace tamsel::sdk
