/*
 * Carries pixels between RgbaImage, whose rows are packed premultiplied RGBA, and the drawing
 * service's images and bitmaps, whose rows may be padded. Copies therefore go row by row, each
 * side with its own stride. An image from the service is first classified by layout, then
 * converted a row at a time, and an unknown layout is refused. Bitmaps are copied as they stand,
 * without conversion.
 */
#include "tamsel/sdk/PlatformImages.h"

#include <cstring>
#include <optional>

#include "tamsel/sdk/Status.h"

namespace tamsel::sdk {

Ref<CGImage> makeCGImage(const RgbaImage& image) {
  // Create functions return a reference that the caller owns; adopt takes it over, so the Ref
  // releases it on every way out.
  auto data = Ref<CFData>::adopt(CFDataCreate(image.pixels.data(), image.pixels.size()));
  auto provider = Ref<CGDataProvider>::adopt(CGDataProviderCreateWithCFData(data.get()));
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
  auto result = Ref<CGImage>::adopt(CGImageCreate(image.width, image.height, 8, 32, image.rowBytes(), space.get(),
                                                  kCGImageAlphaPremultipliedLast, provider.get(), nullptr, false,
                                                  kCGRenderingIntentDefault));
  if (!result) throw Failure(ExitStatus::InputOutput, "the drawing service refused an image of this size");
  return result;
}

namespace {

enum class Layout { PremultipliedRgba, StraightRgba, Gray, AlphaOnly };

// Gives nullopt for what convertRow cannot read, such as 16-bit samples or alpha stored first.
std::optional<Layout> layoutOf(CGImageRef image) {
  if (CGImageGetBitsPerComponent(image) != 8) return std::nullopt;
  const std::size_t bitsPerPixel = CGImageGetBitsPerPixel(image);
  const CGBitmapInfo alphaInfo = CGImageGetBitmapInfo(image) & kCGBitmapAlphaInfoMask;
  if (bitsPerPixel == 32 && alphaInfo == kCGImageAlphaPremultipliedLast) return Layout::PremultipliedRgba;
  if (bitsPerPixel == 32 && alphaInfo == kCGImageAlphaLast) return Layout::StraightRgba;
  // A mask's samples say where to paint, not how bright a pixel is, so a mask must not pass for
  // grey.
  if (bitsPerPixel == 8 && alphaInfo == kCGImageAlphaNone && !CGImageIsMask(image)) return Layout::Gray;
  if (bitsPerPixel == 8 && alphaInfo == kCGImageAlphaOnly) return Layout::AlphaOnly;
  return std::nullopt;
}

void convertRow(Layout layout, const std::uint8_t* in, std::uint32_t width, std::uint8_t* out) {
  switch (layout) {
    case Layout::PremultipliedRgba:
      std::memcpy(out, in, std::size_t{width} * 4);
      return;
    case Layout::StraightRgba:
      for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
        // Colour is scaled by its own alpha: 200 at alpha 128 becomes about 100.
        for (int c = 0; c < 3; ++c) out[c] = premultiply(in[c], in[3]);
        out[3] = in[3];
      }
      return;
    case Layout::Gray:
      for (std::uint32_t x = 0; x < width; ++x, out += 4) {
        // Grey has no alpha, so the pixel is opaque: 90 becomes 90, 90, 90, 255.
        out[0] = out[1] = out[2] = in[x];
        out[3] = 255;
      }
      return;
    case Layout::AlphaOnly:
      for (std::uint32_t x = 0; x < width; ++x, out += 4) {
        // Coverage alone becomes black, whose zero colour is valid premultiplied at any alpha: 128
        // becomes 0, 0, 0, 128.
        out[0] = out[1] = out[2] = 0;
        out[3] = in[x];
      }
      return;
  }
}

}  // namespace

bool isPremultipliedRgba(CGImageRef image) { return layoutOf(image) == Layout::PremultipliedRgba; }

RgbaImage imageFromCGImage(CGImageRef cgImage) {
  const auto layout = layoutOf(cgImage);
  const auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(cgImage)));
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(CGImageGetWidth(cgImage));
  image.height = static_cast<std::uint32_t>(CGImageGetHeight(cgImage));
  const std::size_t sourceRowBytes = CGImageGetBytesPerRow(cgImage);
  // Must come before the layout is dereferenced or a row is read. The last row needs its full
  // stride too: two rows with a stride of 16 need 32 bytes, even if the pixels fill only 12 of
  // each.
  if (!layout || !data || CFDataGetLength(data.get()) < sourceRowBytes * image.height)
    throw Failure(ExitStatus::InputOutput, "the result is not an 8-bit image of a known layout");

  image.pixels.resize(image.rowBytes() * image.height);
  const std::uint8_t* source = CFDataGetBytePtr(data.get());
  for (std::uint32_t y = 0; y < image.height; ++y)
    convertRow(*layout, source + sourceRowBytes * y, image.width, image.pixels.data() + image.rowBytes() * y);
  return image;
}

// The bitmap must be at least as wide and high as the image and hold premultiplied RGBA, four
// bytes a pixel. Anything outside the image's area keeps its contents.
void copyIntoBitmap(const RgbaImage& image, CGContextRef bitmap) {
  auto* data = static_cast<std::uint8_t*>(CGBitmapContextGetData(bitmap));
  const std::size_t rowBytes = CGBitmapContextGetBytesPerRow(bitmap);
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(data + rowBytes * y, image.pixels.data() + image.rowBytes() * y, image.rowBytes());
}

RgbaImage imageFromBitmap(CGContextRef bitmap) {
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(CGBitmapContextGetWidth(bitmap));
  image.height = static_cast<std::uint32_t>(CGBitmapContextGetHeight(bitmap));
  // Sized from the packed row, not the bitmap's stride, so the padding is left behind.
  image.pixels.resize(image.rowBytes() * image.height);
  const auto* data = static_cast<const std::uint8_t*>(CGBitmapContextGetData(bitmap));
  const std::size_t rowBytes = CGBitmapContextGetBytesPerRow(bitmap);
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(image.pixels.data() + image.rowBytes() * y, data + rowBytes * y, image.rowBytes());
  return image;
}

}  // namespace tamsel::sdk
