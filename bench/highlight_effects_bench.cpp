// Glass, plastic and shine at their defaults on a 3840 × 2160 input, on both
// result paths, beside the base filter's own frame (no effect), and glass with
// a curve of 0.0001 (an ellipse ten thousand times as wide as the content)
// beside glass at 0.5. Every figure is also given as "copies": its time over
// the time of one memcpy of the image. The effects' rows make that memcpy in
// every iteration, before the call (into the host's bitmap on the host-bitmap
// path), and divide by it; the operations' rows divide by the Memcpy
// benchmark, which runs first. Run with repetitions on a shared machine, e.g.
// --benchmark_repetitions=7 --benchmark_report_aggregates_only=true, and read
// the "min" rows.
#include <algorithm>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "tamsel/effects/PCGlassEffectFilter.h"
#include "tamsel/effects/PCPlasticEffectFilter.h"
#include "tamsel/effects/PCShineEffectFilter.h"

namespace {

using tamsel::Ref;
using namespace tamsel::bench;

// A large anti-aliased ellipse in an opaque colour on a transparent ground:
// its opaque bounds leave a margin, and its coverage is not a rectangle.
Ref<CGContext> makeContent() {
  return drawContent(Shape::Ellipse, CGRectMake(240.5, 135.5, kWidth - 480, kHeight - 270));
}

template <class Filter>
void ImagePath(benchmark::State& state, Settings settings) {
  auto content = makeContent();
  auto filter = makeFilter<Filter>(settings);
  imagePath(state, content.get(), *filter);
}

template <class Filter>
void HostBitmapPath(benchmark::State& state, Settings settings) {
  auto content = makeContent();
  auto filter = makeFilter<Filter>(settings);
  hostBitmapPath(state, content.get(), *filter);
}

// The drawing operations the effects are made of, one at a time on the
// working bitmap, each under a fresh graphics state: the figures that say
// where an effect's time goes.
enum class Operation { ClipToMask, FillUnderMask, GradientUnderMask, GradientUnclipped, FillUnderMaskAndEllipse };

void DrawingOperation(benchmark::State& state, Operation operation) {
  auto content = makeContent();
  auto mask = Ref<CGImage>::adopt(CGBitmapContextCreateImage(content.get()));
  auto target = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(kWidth, kHeight));
  const CGRect extent = CGRectMake(0, 0, kWidth, kHeight);
  const CGRect bounds = CGRectInset(extent, 240, 135);
  auto color = Ref<CGColor>::adopt(CGColorCreateGenericRGB(1, 1, 1, 0.3));
  auto clear = Ref<CGColor>::adopt(CGColorCreateCopyWithAlpha(color.get(), 0));
  const CGColorRef colors[] = {clear.get(), color.get(), clear.get()};
  const CGFloat locations[] = {0, 0.5, 1};
  auto gradient = Ref<CGGradient>::adopt(CGGradientCreateWithColors(nullptr, colors, 3, locations));
  const CGPoint start = CGPointMake(CGRectGetMaxX(bounds), CGRectGetMidY(bounds));
  const CGPoint end = CGPointMake(CGRectGetMinX(bounds), CGRectGetMidY(bounds));
  CGContextSetFillColorWithColor(target.get(), color.get());
  for (auto _ : state) {
    CGContextSaveGState(target.get());
    if (operation != Operation::GradientUnclipped) CGContextClipToMask(target.get(), extent, mask.get());
    switch (operation) {
      case Operation::ClipToMask:
      case Operation::GradientUnderMask:
      case Operation::GradientUnclipped:
        break;
      case Operation::FillUnderMaskAndEllipse:
        CGContextAddRect(target.get(), bounds);
        CGContextAddEllipseInRect(target.get(), CGRectMake(bounds.origin.x, bounds.origin.y - bounds.size.height / 2,
                                                           2 * bounds.size.width, bounds.size.height));
        CGContextEOClip(target.get());
        [[fallthrough]];
      case Operation::FillUnderMask:
        CGContextFillRect(target.get(), bounds);
        break;
    }
    if (operation == Operation::GradientUnderMask || operation == Operation::GradientUnclipped)
      CGContextDrawLinearGradient(target.get(), gradient.get(), start, end, 0);
    CGContextRestoreGState(target.get());
    benchmark::DoNotOptimize(CGBitmapContextGetData(target.get()));
  }
}

// With repetitions, the "min" rows are the ones to read.
void withMin(benchmark::internal::Benchmark* benchmark) {
  benchmark->ComputeStatistics(
      "min", [](const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); });
}

template <class Filter>
void addBothPaths(const std::string& name, const Settings& settings) {
  withMin(addManualTime(name + "/Image", ImagePath<Filter>, settings));
  withMin(addManualTime(name + "/HostBitmap", HostBitmapPath<Filter>, settings));
}

void registerAll() {
  withMin(addCopyBaseline(makeContent));
  withMin(addParallelCopyBaseline(makeContent, 15));
  addBothPaths<PCCocoaFilter>("BaseFilterOnly", {});
  addBothPaths<PCGlassEffectFilter>("Glass/default", {});
  addBothPaths<PCGlassEffectFilter>("Glass/curve0.0001", {{"inputCurve", 0.0001}});
  addBothPaths<PCGlassEffectFilter>("Glass/curve0.0001flipped", {{"inputCurve", 0.0001}, {"inputFlipCurve", 1}});
  addBothPaths<PCGlassEffectFilter>("Glass/curve0.5flipped", {{"inputFlipCurve", 1}});
  addBothPaths<PCPlasticEffectFilter>("Plastic/default", {});
  addBothPaths<PCShineEffectFilter>("Shine/default", {});
  withMin(add("Operation/ClipToMask", DrawingOperation, Operation::ClipToMask));
  withMin(add("Operation/FillRectUnderMask", DrawingOperation, Operation::FillUnderMask));
  withMin(add("Operation/FillRectUnderMaskAndEllipse", DrawingOperation, Operation::FillUnderMaskAndEllipse));
  withMin(add("Operation/LinearGradientUnderMask", DrawingOperation, Operation::GradientUnderMask));
  withMin(add("Operation/LinearGradientUnclipped", DrawingOperation, Operation::GradientUnclipped));
}

}  // namespace

int main(int argc, char** argv) { return runWithCopyRatio(argc, argv, registerAll); }
