#include "tamsel/sdk/Render.h"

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

// The result is copied out of the drawing service's memory once the
// buffers that the input and the effect took are back with the system,
// rather than in its cache, where the copy could not use them; a thread that
// keeps its buffers for its next input leaves them in the cache.
RgbaImage renderImagePath(CIFilter& filter, PixelSource& input) {
  const auto rendered = renderedOutput(filter, input);
  if (!KeepingBuffersBetweenInputs::active()) TamselReleaseCachedMemory();
  return imageFromCGImage(rendered.get());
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
  const auto bitmap = makeInputBitmap(bundle, input);
  input.writeInto(static_cast<std::uint8_t*>(CGBitmapContextGetData(bitmap.get())),
                  CGBitmapContextGetBytesPerRow(bitmap.get()));
  const auto snapshot = bundle.newDrawnBackdoorInContext(filter, bitmap.get(), resolution);
  if (!KeepingBuffersBetweenInputs::active()) TamselReleaseCachedMemory();
  Rendering rendering{imageFromBitmap(bitmap.get()), {}};
  if (snapshot) rendering.snapshot = imageFromCGImage(snapshot.get());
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

KeepingBuffersBetweenInputs::KeepingBuffersBetweenInputs() noexcept : previous_(std::exchange(keepingBuffers, true)) {}

KeepingBuffersBetweenInputs::~KeepingBuffersBetweenInputs() { keepingBuffers = previous_; }

bool KeepingBuffersBetweenInputs::active() noexcept { return keepingBuffers; }

}  // namespace tamsel::sdk
