#include "tamsel/sdk/Render.h"

#include <cstring>
#include <new>
#include <utility>

#include "tamsel/sdk/PlatformImages.h"
#include "tamsel/sdk/Status.h"

namespace tamsel::sdk {

namespace {

constinit thread_local bool keepingBuffers = false;

std::uint64_t pixelBytes(const PixelSource& input) { return std::uint64_t{input.width()} * input.height() * 4; }

// A premultiplied RGBA image of `input`, written straight into the memory
// that the image then owns. Not interpolated when drawn, as the command's
// images have always been.
Ref<CGImage> makeInputImage(PixelSource& input) {
  const std::size_t bytesPerRow = std::size_t{input.width()} * 4;
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
  auto bitmap = Ref<CGContext>::adopt(TamselBitmapContextCreateForOverwrite(
      input.width(), input.height(), 8, bytesPerRow, space.get(), kCGImageAlphaPremultipliedLast));
  if (!bitmap) throw notEnoughMemory(input.name(), pixelBytes(input));
  input.writeInto(static_cast<std::uint8_t*>(CGBitmapContextGetData(bitmap.get())), bytesPerRow);
  const auto filled = Ref<CGImage>::adopt(TamselBitmapContextReleaseIntoImage(bitmap.leak()));
  auto image = Ref<CGImage>::adopt(CGImageCreate(input.width(), input.height(), 8, 32, bytesPerRow, space.get(),
                                                 kCGImageAlphaPremultipliedLast, CGImageGetDataProvider(filled.get()),
                                                 nullptr, false, kCGRenderingIntentDefault));
  if (!image) throw Failure(ExitStatus::InputOutput, "the drawing service refused an image of this size");
  return image;
}

// The filter's output rendered. The filter lets go of the input when it is
// done, so that the input's pixels are freed before the result is copied.
Ref<CGImage> renderedOutput(CIFilter& filter, PixelSource& input) {
  filter.setValue(tamsel::Value(CIImage::imageWithCGImage(makeInputImage(input).get())), kCIInputImageKey);
  const auto output = filter.outputImage();
  filter.setValue(tamsel::Value(), kCIInputImageKey);
  if (!output) throw Failure(ExitStatus::InputOutput, "the filter gave no output image");
  const auto context = CIContext::contextWithOptions(nullptr);
  auto rendered = Ref<CGImage>::adopt(context->createCGImage(output.get(), output->extent()));
  if (!rendered) throw Failure(ExitStatus::InputOutput, "the filter's output image has no finite extent");
  return rendered;
}

// The buffers that the input and the effect took go back to the system
// once the result is made, rather than staying in the drawing service's
// cache while the result is written; a thread that keeps its buffers for its
// next input leaves them in the cache.
RenderedImage renderImagePath(CIFilter& filter, PixelSource& input) {
  auto rendered = renderedOutput(filter, input);
  if (!KeepingBuffersBetweenInputs::active()) TamselReleaseCachedMemory();
  return RenderedImage(std::move(rendered));
}

// The plug-in's bitmap for `input`. Its size is within the pixel memory
// limit (a PNG beyond it is refused when opened), so a bitmap refused here
// is memory the system does not have.
Ref<CGContext> makeInputBitmap(const Bundle& bundle, PixelSource& input) {
  try {
    return bundle.createBitmap(input.width(), input.height());
  } catch (const NSException&) {
    throw notEnoughMemory(input.name(), pixelBytes(input));
  }
}

Rendering renderBitmapPath(const Bundle& bundle, CIFilter& filter, PixelSource& input, double resolution) {
  auto bitmap = makeInputBitmap(bundle, input);
  input.writeInto(static_cast<std::uint8_t*>(CGBitmapContextGetData(bitmap.get())),
                  CGBitmapContextGetBytesPerRow(bitmap.get()));
  auto snapshot = bundle.newDrawnBackdoorInContext(filter, bitmap.get(), resolution);
  if (!KeepingBuffersBetweenInputs::active()) TamselReleaseCachedMemory();
  Rendering rendering{RenderedImage(std::move(bitmap)), {}};
  if (snapshot) rendering.snapshot = RenderedImage(std::move(snapshot));
  return rendering;
}

}  // namespace

Rendering render(const Bundle& bundle, CIFilter& filter, PixelSource& input, ResultPath path, double resolution) {
  try {
    if (path == ResultPath::Image) return {renderImagePath(filter, input), {}};
    return renderBitmapPath(bundle, filter, input, resolution);
  } catch (const NSException& exception) {
    throw Failure(ExitStatus::LibraryException, exception.name() + ": " + exception.reason());
  } catch (const std::bad_alloc&) {
    throw notEnoughMemory(input.name(), pixelBytes(input));
  }
}

Rendering render(const Bundle& bundle, CIFilter& filter, const RgbaImage& input, ResultPath path, double resolution) {
  ImagePixels pixels(input, "the image");
  return render(bundle, filter, pixels, path, resolution);
}

RenderedImage::RenderedImage(Ref<CGImage> image) {
  if (!isPremultipliedRgba(image.get())) {
    converted_ = imageFromCGImage(image.get());
    rows_ = converted_;
    return;
  }
  data_ = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(image.get())));
  const auto width = static_cast<std::uint32_t>(CGImageGetWidth(image.get()));
  const auto height = static_cast<std::uint32_t>(CGImageGetHeight(image.get()));
  const std::size_t stride = CGImageGetBytesPerRow(image.get());
  if (!data_ || CFDataGetLength(data_.get()) < stride * height)
    throw Failure(ExitStatus::InputOutput, "the result is not an 8-bit image of a known layout");
  rows_ = RgbaRows(width, height, stride, CFDataGetBytePtr(data_.get()));
}

RenderedImage::RenderedImage(Ref<CGContext> bitmap)
    : bitmap_(std::move(bitmap)),
      rows_(static_cast<std::uint32_t>(CGBitmapContextGetWidth(bitmap_.get())),
            static_cast<std::uint32_t>(CGBitmapContextGetHeight(bitmap_.get())),
            CGBitmapContextGetBytesPerRow(bitmap_.get()),
            static_cast<const std::uint8_t*>(CGBitmapContextGetData(bitmap_.get()))) {}

RgbaImage RenderedImage::copy() const {
  RgbaImage image;
  image.width = rows_.width;
  image.height = rows_.height;
  image.pixels.resize(image.rowBytes() * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(image.pixels.data() + image.rowBytes() * y, rows_.row(y), image.rowBytes());
  return image;
}

KeepingBuffersBetweenInputs::KeepingBuffersBetweenInputs() noexcept : previous_(std::exchange(keepingBuffers, true)) {}

KeepingBuffersBetweenInputs::~KeepingBuffersBetweenInputs() { keepingBuffers = previous_; }

bool KeepingBuffersBetweenInputs::active() noexcept { return keepingBuffers; }

}  // namespace tamsel::sdk
