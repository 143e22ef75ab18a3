// What the benchmark programs share: the 3840 × 2160 test image, the two ways
// of measuring against one memcpy of it in the same run, and the filter runs
// on both result paths.
//
// The two baselines:
// - a "Memcpy" benchmark registered first (addCopyBaseline) and
//   CopyRatioReporter, which divides every later figure by the copy's;
// - timeAgainstCopy, which makes one memcpy in every iteration before the
//   step and reports the step's time alone (manual time) with the ratio.
// Either way "copies" is a time over the time of one memcpy of the image.
// With all cores, the floor is addParallelCopyBaseline: the same memcpy split
// into equal parts on that many threads at once.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tamsel/CoreImage.h"
#include "tamsel/PCCocoaFilter.h"
#include "tamsel/Raster.h"

namespace tamsel::bench {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

enum class Shape { Rectangle, Ellipse };

// A kWidth × kHeight bitmap, transparent but for `shape` filled over `rect`
// in one blue of opacity `alpha` (anti-aliased where `rect` is off the grid).
inline Ref<CGContext> drawContent(Shape shape, CGRect rect, double alpha = 1) {
  auto bitmap = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(kWidth, kHeight));
  CGContextSetRGBFillColor(bitmap.get(), 0.2, 0.4, 0.8, alpha);
  if (shape == Shape::Rectangle)
    CGContextFillRect(bitmap.get(), rect);
  else
    CGContextFillEllipseInRect(bitmap.get(), rect);
  return bitmap;
}

inline size_t imageBytes(CGContextRef bitmap) {
  return CGBitmapContextGetBytesPerRow(bitmap) * CGBitmapContextGetHeight(bitmap);
}

// Registers `function` with `args` in milliseconds of real time.
template <class... Args>
benchmark::internal::Benchmark* add(const std::string& name, Args&&... args) {
  return benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// Registers `function` with `args` in milliseconds of the time it reports
// itself (timeAgainstCopy).
template <class... Args>
benchmark::internal::Benchmark* addManualTime(const std::string& name, Args&&... args) {
  return benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

// Runs the benchmarks `registerAll` registers, with the console reporter.
inline int runBenchmarks(int argc, char** argv, void (*registerAll)()) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

inline constexpr const char* kCopyBaselineName = "Memcpy";

// One memcpy of the content that `makeSource` draws, per iteration.
inline void copyOf(benchmark::State& state, Ref<CGContext> (*makeSource)()) {
  auto source = makeSource();
  const size_t bytes = imageBytes(source.get());
  std::vector<uint8_t> target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), CGBitmapContextGetData(source.get()), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}

// The baseline CopyRatioReporter divides by; register it before the rest.
inline benchmark::internal::Benchmark* addCopyBaseline(Ref<CGContext> (*makeSource)()) {
  return add(kCopyBaselineName, copyOf, makeSource);
}

// One memcpy of the content split into `threads` equal parts, each copied on
// a thread of its own, per iteration; the threads are made once, outside the
// timing.
inline void parallelCopyOf(benchmark::State& state, Ref<CGContext> (*makeSource)(), std::size_t threads) {
  auto source = makeSource();
  const size_t bytes = imageBytes(source.get());
  const auto* from = static_cast<const uint8_t*>(CGBitmapContextGetData(source.get()));
  std::vector<uint8_t> target(bytes);
  std::barrier start(static_cast<std::ptrdiff_t>(threads + 1));
  std::barrier done(static_cast<std::ptrdiff_t>(threads + 1));
  std::atomic<bool> stop = false;
  std::vector<std::jthread> copiers;
  for (std::size_t t = 0; t < threads; ++t) {
    copiers.emplace_back([&, t] {
      const size_t begin = bytes * t / threads, end = bytes * (t + 1) / threads;
      for (;;) {
        start.arrive_and_wait();
        if (stop) return;
        std::memcpy(target.data() + begin, from + begin, end - begin);
        done.arrive_and_wait();
      }
    });
  }
  for (auto _ : state) {
    start.arrive_and_wait();
    done.arrive_and_wait();
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  stop = true;
  start.arrive_and_wait();
}

// The memcpy of the copy baseline on `threads` threads: register it after
// addCopyBaseline, whose figure stays the one that "copies" divide by.
inline benchmark::internal::Benchmark* addParallelCopyBaseline(Ref<CGContext> (*makeSource)(), std::size_t threads) {
  return add(std::string(kCopyBaselineName) + "/threads:" + std::to_string(threads), parallelCopyOf, makeSource,
             threads);
}

// Adds "copies" (time over the copy baseline's) to every figure. With
// repetitions, each statistic is divided by the same statistic of the copy:
// the minimum, least disturbed by other work on a shared machine, by the
// copy's minimum.
class CopyRatioReporter : public benchmark::ConsoleReporter {
public:
  explicit CopyRatioReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> annotated = runs;
    for (Run& run : annotated) {
      if (run.error_occurred || run.aggregate_name == "stddev" || run.aggregate_name == "cv") continue;
      // Runs timed against their own copies (timeAgainstCopy) keep their ratio.
      if (run.counters.count("copies")) continue;
      const double time = run.GetAdjustedRealTime();
      double& copyTime = copyTimes_[run.aggregate_name];
      if (run.benchmark_name().rfind(kCopyBaselineName, 0) == 0 && copyTime == 0) copyTime = time;
      if (copyTime > 0) run.counters["copies"] = benchmark::Counter(time / copyTime);
    }
    ConsoleReporter::ReportRuns(annotated);
  }

private:
  std::map<std::string, double> copyTimes_;
};

// Runs the registered benchmarks with CopyRatioReporter.
inline int runWithCopyRatio(
    int argc, char** argv, void (*registerAll)(),
    benchmark::ConsoleReporter::OutputOptions options = benchmark::ConsoleReporter::OO_Defaults) {
  benchmark::Initialize(&argc, argv);
  registerAll();
  CopyRatioReporter reporter(options);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// Runs `step` once per iteration after one memcpy of `bytes` from `source`
// into `target`; the iteration's (manual) time is the step's alone, and
// "copies" is the step's total over the copies' total. Returns the copies'
// total in seconds.
template <class Step>
double timeAgainstCopy(benchmark::State& state, const void* source, void* target, size_t bytes, Step&& step) {
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> copyTime{0}, stepTime{0};
  for (auto _ : state) {
    const auto start = Clock::now();
    std::memcpy(target, source, bytes);
    benchmark::ClobberMemory();
    const auto copied = Clock::now();
    step();
    benchmark::ClobberMemory();
    const auto done = Clock::now();
    copyTime += copied - start;
    stepTime += done - copied;
    state.SetIterationTime(std::chrono::duration<double>(done - copied).count());
  }
  state.counters["copies"] = stepTime / copyTime;
  return copyTime.count();
}

// Parameters over the defaults, by key.
using Settings = std::vector<std::pair<const char*, double>>;

template <class Filter>
Ref<Filter> makeFilter(const Settings& settings) {
  auto filter = tamsel::make<Filter>();
  filter->setDefaults();
  for (const auto& [key, value] : settings) filter->setValue(Value::number(value), key);
  return filter;
}

// The image path: `outputImage` does all the work; its result wraps a bitmap.
// Each iteration first makes one memcpy of the content (register with
// addManualTime: the time is the step's alone, "copies" its ratio to the
// copies made in between, so the ratio holds while the machine's speed drifts).
template <class Filter>
void imagePath(benchmark::State& state, CGContextRef content, Filter& filter) {
  auto input = Ref<CGImage>::adopt(CGBitmapContextCreateImage(content));
  filter.setValue(Value(CIImage::imageWithCGImage(input.get())), kCIInputImageKey);
  std::vector<uint8_t> scratch(imageBytes(content));
  timeAgainstCopy(state, CGBitmapContextGetData(content), scratch.data(), scratch.size(), [&] {
    auto output = filter.outputImage();
    benchmark::DoNotOptimize(output.get());
  });
}

// The host-bitmap path; the memcpy of each iteration is the one that gives
// the host's bitmap `content` back before the call (register with
// addManualTime).
template <class Filter>
void hostBitmapPath(benchmark::State& state, CGContextRef content, Filter& filter) {
  auto host = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(kWidth, kHeight));
  timeAgainstCopy(state, CGBitmapContextGetData(content), CGBitmapContextGetData(host.get()), imageBytes(content),
                  [&] { CGImageRelease(filter.newDrawnBackdoorInContext(host.get(), 1.0)); });
}

}  // namespace tamsel::bench
