// The PNG encoders measured against each other on the files given: the
// writer as it was (libpng, its own choice of filters, zlib level 6), libpng
// with a fixed Up filter, our band writer over zlib at several filters and
// levels (one thread, and every thread for the three settings), and libdeflate over one Up-filtered
// buffer with our chunks. Prints milliseconds (median of the rounds, each
// round encodes every case once, in turn) and bytes. Not run by CI:
//
//     build/release/bin/png_encoders photo.png logo.png demo.png
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Codecs.h"
#include "tamsel/CoreGraphics.h"
#include "tamsel/sdk/PngFile.h"

namespace {

using tamsel::sdk::RgbaImage;

constexpr int kRounds = 5;

void straightRows(const RgbaImage& image, std::vector<std::uint8_t>& out) {
  out.resize(image.pixels.size());
  for (std::size_t i = 0; i < out.size(); i += 4) {
    const std::uint8_t alpha = image.pixels[i + 3];
    for (int c = 0; c < 3; ++c) out[i + c] = tamsel::sdk::unpremultiply(image.pixels[i + c], alpha);
    out[i + 3] = alpha;
  }
}

void libpngWrite(std::FILE* stream, const RgbaImage& image, bool fixedUp) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, stream);
  if (fixedUp) {
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_set_compression_level(png, 6);
  }
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> straight(image.rowBytes());
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + image.rowBytes() * y;
    for (std::size_t i = 0; i < image.rowBytes(); i += 4) {
      for (int c = 0; c < 3; ++c) straight[i + c] = tamsel::sdk::unpremultiply(row[i + c], row[i + 3]);
      straight[i + 3] = row[i + 3];
    }
    png_write_row(png, straight.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

void chunk(std::FILE* stream, const char* type, const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[8] = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
                          std::uint8_t(size)};
  std::copy(type, type + 4, head + 4);
  uLong crc = crc32(crc32(0, head + 4, 4), data, static_cast<uInt>(size));
  std::uint8_t tail[4] = {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)};
  std::fwrite(head, 1, 8, stream);
  std::fwrite(data, 1, size, stream);
  std::fwrite(tail, 1, 4, stream);
}

// The whole image Up-filtered into one buffer, compressed at once.
void libdeflateWrite(std::FILE* stream, const RgbaImage& image, int level) {
  std::vector<std::uint8_t> straight;
  straightRows(image, straight);
  const std::size_t n = image.rowBytes();
  std::vector<std::uint8_t> filtered((n + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* out = filtered.data() + (n + 1) * y;
    const std::uint8_t* row = straight.data() + n * y;
    out[0] = 2;
    for (std::size_t i = 0; i < n; ++i) out[1 + i] = row[i] - (y ? row[i - n] : 0);
  }
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  std::vector<std::uint8_t> deflated(libdeflate_zlib_compress_bound(compressor, filtered.size()));
  deflated.resize(
      libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), deflated.data(), deflated.size()));
  libdeflate_free_compressor(compressor);
  static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::fwrite(signature, 1, 8, stream);
  std::uint8_t header[13] = {std::uint8_t(image.width >> 24),
                             std::uint8_t(image.width >> 16),
                             std::uint8_t(image.width >> 8),
                             std::uint8_t(image.width),
                             std::uint8_t(image.height >> 24),
                             std::uint8_t(image.height >> 16),
                             std::uint8_t(image.height >> 8),
                             std::uint8_t(image.height),
                             8,
                             6};
  chunk(stream, "IHDR", header, 13);
  chunk(stream, "IDAT", deflated.data(), deflated.size());
  chunk(stream, "IEND", nullptr, 0);
}

struct Case {
  std::string name;
  std::function<void(std::FILE*, const RgbaImage&)> write;
  std::size_t threads = 1;
};

using tamsel::sdk::deflate::Effort;
const Effort kEfforts[] = {
    {0, false, 258},          {2, false, 32, 6},       {4, false, 32, 6},   {4, true, 32, 6}, {8, true, 64, 6},
    {16, true, 128, 6},       {32, true, 258, 6},      {128, true, 258, 6}, {8, true, 64, 8}, {16, true, 128, 8},
    {32, true, 258, 8},       {16, true, 128, 7},      {2, false, 32, 8},   {4, true, 32, 8}, {2, false, 32, 6, true},
    {16, true, 128, 6, true}, {16, true, 128, 8, true}};

std::string effortName(const Effort& effort) {
  return "chain " + std::to_string(effort.chain) + (effort.lazy ? " lazy" : "") + " good " +
         std::to_string(effort.goodEnough) + " least " + std::to_string(effort.chainLeast) +
         (effort.costed ? " costed" : "");
}

std::vector<Case> cases() {
  using tamsel::sdk::PngEncoding;
  using tamsel::sdk::PngRowFilter;
  std::vector<Case> all = {
      {"libpng, its filters, level 6 (before)", [](auto s, auto& i) { libpngWrite(s, i, false); }},
      {"libpng, Up, level 6", [](auto s, auto& i) { libpngWrite(s, i, true); }},
  };
  const auto ours = [](PngEncoding encoding) {
    return [=](std::FILE* s, const RgbaImage& i) { tamsel::sdk::encodePng(s, i, encoding, "bench"); };
  };
  const std::size_t cores = TamselGetThreadCount();
  for (std::size_t threads : {std::size_t{1}, cores}) {
    const std::string suffix = threads == 1 ? ", 1 thread" : ", " + std::to_string(threads) + " threads";
    const auto add = [&](const std::string& name, PngEncoding encoding) {
      all.push_back({"bands, " + name + suffix, ours(encoding), threads});
    };
    add("fast (Up, ours chain 2)", tamsel::sdk::pngEncodingOf(tamsel::sdk::PngCompression::Fast));
    add("default (adaptive, ours chain 16 lazy least 8 costed)",
        tamsel::sdk::pngEncodingOf(tamsel::sdk::PngCompression::Default));
    add("small (adaptive, zlib 9, filtered)", tamsel::sdk::pngEncodingOf(tamsel::sdk::PngCompression::Small));
    add("fast before (Up, zlib 1)", {PngRowFilter::Up, 1, Z_DEFAULT_STRATEGY});
    add("default before (adaptive, zlib 4, filtered)", {PngRowFilter::Adaptive, 4, Z_FILTERED});
    if (threads > 1) continue;
    for (const auto filter : {PngRowFilter::Up, PngRowFilter::Adaptive})
      for (const Effort effort : kEfforts)
        add(std::string(filter == PngRowFilter::Up ? "Up" : "adaptive") + ", ours " + effortName(effort),
            {filter, 0, 0, effort});
    add("Up, zlib 1, RLE", {PngRowFilter::Up, 1, Z_RLE});
    add("Up, zlib 4", {PngRowFilter::Up, 4, Z_DEFAULT_STRATEGY});
    add("Up, zlib 6", {PngRowFilter::Up, 6, Z_DEFAULT_STRATEGY});
    add("Up, zlib 6, filtered", {PngRowFilter::Up, 6, Z_FILTERED});
    add("Paeth, zlib 6, filtered", {PngRowFilter::Paeth, 6, Z_FILTERED});
    add("adaptive, zlib 5, filtered", {PngRowFilter::Adaptive, 5, Z_FILTERED});
    add("adaptive, zlib 6, filtered", {PngRowFilter::Adaptive, 6, Z_FILTERED});
    add("adaptive, zlib 6", {PngRowFilter::Adaptive, 6, Z_DEFAULT_STRATEGY});
  }
  for (int level : {1, 6, 9})
    all.push_back({"libdeflate, Up, level " + std::to_string(level) + ", one buffer",
                   [level](auto s, auto& i) { libdeflateWrite(s, i, level); }});
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  // PNG_ENCODERS_ONLY=TEXT keeps the cases whose names hold TEXT, and the
  // writer before, whose bytes the ratios are of.
  auto all = cases();
  if (const char* only = std::getenv("PNG_ENCODERS_ONLY"))
    std::erase_if(all, [&](const Case& c) { return &c != &all[0] && c.name.find(only) == std::string::npos; });
  for (int a = 1; a < argc; ++a) {
    const RgbaImage image = tamsel::sdk::readPng(argv[a]);
    std::printf("\n%s (%u × %u)\n", argv[a], image.width, image.height);
    std::map<std::size_t, std::vector<double>> times;
    std::map<std::size_t, long> bytes;
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t c = 0; c < all.size(); ++c) {
        TamselSetThreadCount(all[c].threads);
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* stream = open_memstream(&buffer, &size);
        const auto start = std::chrono::steady_clock::now();
        all[c].write(stream, image);
        std::fflush(stream);
        times[c].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        bytes[c] = static_cast<long>(size);
        std::fclose(stream);
        std::free(buffer);
      }
    }
    for (std::size_t c = 0; c < all.size(); ++c) {
      auto& t = times[c];
      std::sort(t.begin(), t.end());
      std::printf("| %s | %.1f | %ld | %.3f |\n", all[c].name.c_str(), t[t.size() / 2], bytes[c],
                  double(bytes[c]) / bytes[0]);
    }
  }
}
