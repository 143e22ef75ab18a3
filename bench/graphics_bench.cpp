// The drawing service on a 3840 × 2160 RGBA bitmap, as "copies": each
// figure's time over the time of one memcpy of the bitmap, measured in the
// same run (the Memcpy benchmark runs first).
//
// The content is what effects draw: an opaque, anti-aliased ellipse on a
// transparent ground, so image draws composite real alpha, not a pure copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tamsel/CoreGraphics.h"

namespace {

using tamsel::Ref;

constexpr size_t kWidth = 3840;
constexpr size_t kHeight = 2160;

Ref<CGContext> makeBitmap() {
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
  return Ref<CGContext>::adopt(
      CGBitmapContextCreate(nullptr, kWidth, kHeight, 8, kWidth * 4, space.get(), kCGImageAlphaPremultipliedLast));
}

Ref<CGImage> makeContent() {
  auto bitmap = makeBitmap();
  CGContextSetRGBFillColor(bitmap.get(), 0.8, 0.3, 0.1, 1);
  CGContextFillEllipseInRect(bitmap.get(), CGRectMake(100, 80, kWidth - 200, kHeight - 160));
  return Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
}

const CGRect kWhole = CGRectMake(0, 0, kWidth, kHeight);

void Memcpy(benchmark::State& state) {
  std::vector<uint8_t> source(kWidth * kHeight * 4, 7), target(kWidth * kHeight * 4);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}

// A rectangle with an ellipse cut out of it, by the even-odd rule.
void SolidFillThroughEvenOddClip(benchmark::State& state) {
  auto bitmap = makeBitmap();
  CGContextAddRect(bitmap.get(), kWhole);
  CGContextAddEllipseInRect(bitmap.get(), CGRectInset(kWhole, 400, 300));
  CGContextEOClip(bitmap.get());
  CGContextSetRGBFillColor(bitmap.get(), 0.2, 0.4, 0.6, 1);
  for (auto _ : state) {
    CGContextFillRect(bitmap.get(), kWhole);
    benchmark::ClobberMemory();
  }
}

// One translucent colour over the whole bitmap: every pixel read, blended
// and written, with no clip.
void TranslucentFill(benchmark::State& state) {
  auto bitmap = makeBitmap();
  CGContextSetRGBFillColor(bitmap.get(), 0.9, 0.8, 0.7, 0.3);
  for (auto _ : state) {
    CGContextFillRect(bitmap.get(), kWhole);
    benchmark::ClobberMemory();
  }
}

void EvenOddClipItself(benchmark::State& state) {
  auto bitmap = makeBitmap();
  for (auto _ : state) {
    CGContextSaveGState(bitmap.get());
    CGContextAddRect(bitmap.get(), kWhole);
    CGContextAddEllipseInRect(bitmap.get(), CGRectInset(kWhole, 400, 300));
    CGContextEOClip(bitmap.get());
    CGContextRestoreGState(bitmap.get());
  }
}

void DrawImageAtWholePixelOffset(benchmark::State& state) {
  auto bitmap = makeBitmap();
  auto content = makeContent();
  for (auto _ : state) {
    CGContextDrawImage(bitmap.get(), CGRectMake(3, -2, kWidth, kHeight), content.get());
    benchmark::ClobberMemory();
  }
}

void DrawImageFlipped(benchmark::State& state) {
  auto bitmap = makeBitmap();
  auto content = makeContent();
  CGContextTranslateCTM(bitmap.get(), 0, kHeight);
  CGContextScaleCTM(bitmap.get(), 1, -1);
  for (auto _ : state) {
    CGContextDrawImage(bitmap.get(), kWhole, content.get());
    benchmark::ClobberMemory();
  }
}

void LinearGradientFill(benchmark::State& state) {
  auto bitmap = makeBitmap();
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateDeviceRGB());
  const CGFloat components[] = {1, 1, 1, 0.9, 0.2, 0.3, 0.9, 0.4, 0, 0, 0, 0.1};
  const CGFloat locations[] = {0, 0.6, 1};
  auto gradient = Ref<CGGradient>::adopt(CGGradientCreateWithColorComponents(space.get(), components, locations, 3));
  for (auto _ : state) {
    CGContextDrawLinearGradient(bitmap.get(), gradient.get(), CGPointMake(0, kHeight), CGPointMake(kWidth, 0),
                                kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation);
    benchmark::ClobberMemory();
  }
}

// The drop shadow's pattern: the content drawn one image height above the
// bitmap, so that only its shadow lands, offset down by that height.
void ShadowOfFullImage(benchmark::State& state) {
  auto bitmap = makeBitmap();
  auto content = makeContent();
  auto color = Ref<CGColor>::adopt(CGColorCreateGenericRGB(0, 0, 0, 0.5));
  CGContextSetShadowWithColor(bitmap.get(), CGSizeMake(4, -4.0 - kHeight), double(state.range(0)), color.get());
  for (auto _ : state) {
    CGContextDrawImage(bitmap.get(), CGRectMake(0, kHeight, kWidth, kHeight), content.get());
    benchmark::ClobberMemory();
  }
}

// Adds "copies" (time over one memcpy of the bitmap) to every figure.
class CopyRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> annotated = runs;
    for (Run& run : annotated) {
      if (run.error_occurred) continue;
      const double time = run.GetAdjustedRealTime();
      if (run.benchmark_name().rfind("Memcpy", 0) == 0 && copyTime_ == 0) copyTime_ = time;
      if (copyTime_ > 0) run.counters["copies"] = benchmark::Counter(time / copyTime_);
    }
    ConsoleReporter::ReportRuns(annotated);
  }

private:
  double copyTime_ = 0;
};

}  // namespace

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SolidFillThroughEvenOddClip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EvenOddClipItself)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TranslucentFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DrawImageAtWholePixelOffset)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DrawImageFlipped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LinearGradientFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ShadowOfFullImage)->Arg(3)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CopyRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
