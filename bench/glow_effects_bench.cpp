// The outer and inner glow on a 3840 × 2160 input, at the default size and at
// size 40, on both result paths, beside what they are built from: the base
// filter's own frame (no effect), the glow's graph rendered alone, and the
// bridge's draw of an image into a bitmap. Every figure is also
// given as "copies": its time over the time of one memcpy of the image. The
// rows of whole filters make that memcpy in every iteration, before the call
// (into the host's bitmap on the host-bitmap path), and divide by it; the
// others divide by the Memcpy benchmark, which runs first.
#include <string>

#include "BenchSupport.h"
#include "tamsel/effects/PCInnerGlowEffectFilter.h"
#include "tamsel/effects/PCOuterGlowEffectFilter.h"

namespace {

using tamsel::Ref;
using tamsel::Value;
using namespace tamsel::bench;

// A large anti-aliased ellipse in an opaque colour on a transparent ground.
Ref<CGContext> makeContent() {
  return drawContent(Shape::Ellipse, CGRectMake(480.5, 270.5, kWidth - 960, kHeight - 540));
}

// The glow's size over its default, or the default where `size` is 0.
Settings sizeSettings(double size) {
  if (size > 0) return {{"inputSize", size}};
  return {};
}

template <class Filter>
void ImagePath(benchmark::State& state, double size) {
  auto content = makeContent();
  auto filter = makeFilter<Filter>(sizeSettings(size));
  imagePath(state, content.get(), *filter);
}

template <class Filter>
void HostBitmapPath(benchmark::State& state, double size) {
  auto content = makeContent();
  auto filter = makeFilter<Filter>(sizeSettings(size));
  hostBitmapPath(state, content.get(), *filter);
}

// Lets the benchmark render a glow's graph on its own.
template <class Glow>
class ObservedGlow : public Glow {
public:
  Ref<CIImage> graph() { return this->maskFilter->outputImage(); }
};

// The glow's graph alone, rendered into a new image: what the glow adds to
// the base filter, less the draw into the bitmap.
template <class Glow>
void GraphAlone(benchmark::State& state, double size) {
  auto content = makeContent();
  auto input = Ref<CGImage>::adopt(CGBitmapContextCreateImage(content.get()));
  auto glow = makeFilter<ObservedGlow<Glow>>(sizeSettings(size));
  glow->setValue(Value(CIImage::imageWithCGImage(input.get())), kCIInputImageKey);
  glow->outputImage();  // wires the cached filters to this input
  auto renderer = CIContext::contextWithOptions(nullptr);
  for (auto _ : state) {
    auto rendered =
        Ref<CGImage>::adopt(renderer->createCGImage(glow->graph().get(), CGRectMake(0, 0, kWidth, kHeight)));
    benchmark::DoNotOptimize(rendered.get());
  }
}

// The draw of the bridge alone: an image-backed CIImage composited over a bitmap.
void DrawAlone(benchmark::State& state) {
  auto content = makeContent();
  auto input = Ref<CGImage>::adopt(CGBitmapContextCreateImage(content.get()));
  auto image = CIImage::imageWithCGImage(input.get());
  auto target = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(kWidth, kHeight));
  for (auto _ : state) {
    PCDrawCIImageInContext(image.get(), target.get(), CGBitmapContextGetColorSpace(target.get()), kWidth, kHeight, 1);
    benchmark::ClobberMemory();
  }
}

void registerAll() {
  addCopyBaseline(makeContent);
  addParallelCopyBaseline(makeContent, 15);
  for (double size : {0.0, 40.0}) {
    const std::string label = size == 0 ? "/default" : "/size40";
    addManualTime("OuterGlow/Image" + label, ImagePath<PCOuterGlowEffectFilter>, size);
    addManualTime("OuterGlow/HostBitmap" + label, HostBitmapPath<PCOuterGlowEffectFilter>, size);
    addManualTime("InnerGlow/Image" + label, ImagePath<PCInnerGlowEffectFilter>, size);
    addManualTime("InnerGlow/HostBitmap" + label, HostBitmapPath<PCInnerGlowEffectFilter>, size);
    add("OuterGlow/GraphAlone" + label, GraphAlone<PCOuterGlowEffectFilter>, size);
    add("InnerGlow/GraphAlone" + label, GraphAlone<PCInnerGlowEffectFilter>, size);
  }
  addManualTime("BaseFilterOnly/Image", ImagePath<PCCocoaFilter>, 0.0);
  addManualTime("BaseFilterOnly/HostBitmap", HostBitmapPath<PCCocoaFilter>, 0.0);
  add("DrawAlone", DrawAlone);
}

}  // namespace

int main(int argc, char** argv) {
  return runWithCopyRatio(argc, argv, registerAll, benchmark::ConsoleReporter::OO_Tabular);
}
