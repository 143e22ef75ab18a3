// Our blur and drop shadow beside what OpenCV and libvips take for the same
// work, in the same process, on the same 3840 × 2160 RGBA input as the
// shadow benchmarks (an opaque anti-aliased ellipse on a transparent ground):
// - the blur of its alpha plane as floats (0–255) at σ 1.5, 10 and 40:
//   tamsel::blur::gaussianBlur in place against cv::GaussianBlur (CV_32F);
// - the drop shadow at our defaults: our image path (outputImage) against
//   libvips' recipe in memory (the alpha extracted, gaussblur at σ = blur / 2,
//   embedded at the offset, tinted by the colour, the content composited over
//   it, the pixels written to memory).
// Every iteration first makes one memcpy of the input (the float plane, or the
// RGBA frame) and then the step; the time is the step's alone, "copies" its
// time over the memcpy's and "memcpy_ms" the memcpy's own time, both measured
// in the same iterations. After the runs, a summary gives each of our rows
// beside its peer's, with the ratio ours / peer, as markdown table rows.
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "platform_internal/GaussianBlur.h"
#include "tamsel/CoreGraphics.h"
#include "tamsel/effects/PCShadowEffectFilter.h"

namespace {

using tamsel::Ref;
using tamsel::Value;
using namespace tamsel::bench;

// The drop shadow's defaults, as libvips takes them: its blur over two is the
// Gaussian's σ, its offset of 3 at 270° puts the shadow 3 pixels lower (libvips'
// rows go down), and its colour is black at half opacity.
constexpr double kShadowSigma = 3.0 / 2;
constexpr int kShadowDx = 0;
constexpr int kShadowDy = 3;
constexpr double kShadowRgb[] = {0, 0, 0};
constexpr double kShadowOpacity = 0.5;

constexpr double kBlurSigmas[] = {1.5, 10, 40};

int allThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// The input of shadow_effects_bench: an opaque anti-aliased ellipse over the
// upper part of the image, on a transparent ground.
Ref<CGContext> makeContent() {
  return drawContent(Shape::Ellipse, CGRectMake(480.5, 540.5, kWidth - 960, kHeight - 810));
}

// The content's pixels as packed RGBA rows (premultiplied, as they are: the
// peers' speed does not depend on what the bytes mean).
std::vector<uint8_t> packedRgba(CGContextRef content) {
  const auto* data = static_cast<const uint8_t*>(CGBitmapContextGetData(content));
  const size_t stride = CGBitmapContextGetBytesPerRow(content);
  std::vector<uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
  for (std::size_t y = 0; y < kHeight; ++y)
    std::copy_n(data + y * stride, std::size_t{kWidth} * 4, pixels.data() + y * kWidth * 4);
  return pixels;
}

// Which of the four bytes of a pixel of `content` is its alpha.
int alphaChannel(CGContextRef content) {
  const CGBitmapInfo alpha = CGBitmapContextGetBitmapInfo(content) & kCGBitmapAlphaInfoMask;
  return alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaFirst ? 0 : 3;
}

// The content's alpha as floats from 0 to 255.
std::vector<float> alphaPlane() {
  const auto content = makeContent();
  const int alphaByte = alphaChannel(content.get());
  const std::vector<uint8_t> rgba = packedRgba(content.get());
  std::vector<float> plane(std::size_t{kWidth} * kHeight);
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = rgba[4 * i + alphaByte];
  return plane;
}

// Our threads for one benchmark: the platform's count while it runs, its
// default again afterwards.
class OurThreads {
public:
  explicit OurThreads(int threads) { TamselSetThreadCount(static_cast<size_t>(threads)); }
  ~OurThreads() { TamselSetThreadCount(0); }
  OurThreads(const OurThreads&) = delete;
  OurThreads& operator=(const OurThreads&) = delete;
};

void reportCopyTime(benchmark::State& state, double copySeconds) {
  state.counters["memcpy_ms"] = 1e3 * copySeconds / static_cast<double>(state.iterations());
}

// ---- The blur of the alpha plane ----

void OurBlur(benchmark::State& state, double sigma, int threads) {
  const OurThreads ourThreads(threads);
  const std::vector<float> input = alphaPlane();
  std::vector<float> plane(input.size());
  const double copySeconds = timeAgainstCopy(state, input.data(), plane.data(), input.size() * sizeof(float), [&] {
    tamsel::blur::gaussianBlur(plane.data(), kWidth, kHeight, 1, kWidth, sigma);
  });
  reportCopyTime(state, copySeconds);
}

void OpenCvBlur(benchmark::State& state, double sigma, int threads) {
  cv::setNumThreads(threads);
  const std::vector<float> input = alphaPlane();
  // Zeroed, so that their pages are in before the first iteration, as the vectors' are.
  cv::Mat plane = cv::Mat::zeros(kHeight, kWidth, CV_32F), blurred = cv::Mat::zeros(kHeight, kWidth, CV_32F);
  const double copySeconds = timeAgainstCopy(state, input.data(), plane.data, input.size() * sizeof(float),
                                             [&] { cv::GaussianBlur(plane, blurred, cv::Size(), sigma, sigma); });
  reportCopyTime(state, copySeconds);
  state.counters["cv_threads"] = cv::getNumThreads();
}

// ---- The drop shadow ----

void OurDropShadow(benchmark::State& state, int threads) {
  const OurThreads ourThreads(threads);
  const auto content = makeContent();
  auto filter = makeFilter<PCShadowEffectFilter>({});
  auto input = Ref<CGImage>::adopt(CGBitmapContextCreateImage(content.get()));
  filter->setValue(Value(CIImage::imageWithCGImage(input.get())), kCIInputImageKey);
  std::vector<uint8_t> scratch(imageBytes(content.get()));
  const double copySeconds =
      timeAgainstCopy(state, CGBitmapContextGetData(content.get()), scratch.data(), scratch.size(), [&] {
        auto output = filter->outputImage();
        benchmark::DoNotOptimize(output.get());
      });
  reportCopyTime(state, copySeconds);
}

// A VipsImage reference, unreferenced when it goes.
class VipsRef {
public:
  VipsRef() = default;
  ~VipsRef() {
    if (image_) g_object_unref(image_);
  }
  VipsRef(const VipsRef&) = delete;
  VipsRef& operator=(const VipsRef&) = delete;
  VipsImage** out() { return &image_; }
  VipsImage* get() const { return image_; }

private:
  VipsImage* image_ = nullptr;
};

void check(int status, const char* step) {
  if (status != 0) throw std::runtime_error(std::string("libvips ") + step + ": " + vips_error_buffer());
}

// libvips' drop shadow of the packed frame `rgba` whose alpha is the byte
// `alpha` of each pixel, written to memory.
void vipsDropShadow(const std::vector<uint8_t>& rgba, int alpha) {
  VipsRef frame, content, alphaBand, blurred, moved, shadowAlpha, colour, shadow, tagged, composed;
  *frame.out() = vips_image_new_from_memory(rgba.data(), rgba.size(), kWidth, kHeight, 4, VIPS_FORMAT_UCHAR);
  if (!frame.get()) check(-1, "new_from_memory");
  check(vips_copy(frame.get(), content.out(), "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
  check(vips_extract_band(content.get(), alphaBand.out(), alpha, nullptr), "extract_band");
  check(vips_gaussblur(alphaBand.get(), blurred.out(), kShadowSigma, nullptr), "gaussblur");
  check(vips_embed(blurred.get(), moved.out(), kShadowDx, kShadowDy, kWidth, kHeight, nullptr), "embed");
  check(vips_linear1(moved.get(), shadowAlpha.out(), kShadowOpacity, 0, "uchar", TRUE, nullptr), "linear1");
  double rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = 255 * kShadowRgb[i];
  *colour.out() = vips_image_new_from_image(shadowAlpha.get(), rgb, 3);
  if (!colour.get()) check(-1, "new_from_image");
  check(vips_bandjoin2(colour.get(), shadowAlpha.get(), shadow.out(), nullptr), "bandjoin2");
  check(vips_copy(shadow.get(), tagged.out(), "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
  check(vips_composite2(tagged.get(), content.get(), composed.out(), VIPS_BLEND_MODE_OVER, nullptr), "composite2");
  size_t bytes = 0;
  void* pixels = vips_image_write_to_memory(composed.get(), &bytes);
  if (!pixels) check(-1, "write_to_memory");
  benchmark::DoNotOptimize(pixels);
  g_free(pixels);
}

void VipsDropShadow(benchmark::State& state, int threads) {
  vips_concurrency_set(threads);
  const auto image = makeContent();
  const std::vector<uint8_t> rgba = packedRgba(image.get());
  const int alpha = alphaChannel(image.get());
  std::vector<uint8_t> scratch(rgba.size());
  const double copySeconds =
      timeAgainstCopy(state, rgba.data(), scratch.data(), rgba.size(), [&] { vipsDropShadow(rgba, alpha); });
  reportCopyTime(state, copySeconds);
}

// ---- Rows and their peers ----

std::string threadsName(int threads) { return "/threads:" + std::to_string(threads); }
std::string blurName(double sigma, int threads, const char* who) {
  char sigmaText[16];
  std::snprintf(sigmaText, sizeof sigmaText, "%g", sigma);
  return std::string("Blur/sigma:") + sigmaText + threadsName(threads) + "/" + who;
}
std::string shadowName(int threads, const char* who) { return "DropShadow" + threadsName(threads) + "/" + who; }

// One of our rows and its peer's, both at `threads`.
struct Pairing {
  std::string label;
  int threads;
  std::string ours;      // benchmark name
  std::string peer;      // shown
  std::string peerName;  // benchmark name
};

std::vector<Pairing>& pairings() {
  static std::vector<Pairing> all;
  return all;
}

void registerAll() {
  const int cores = allThreads();
  for (double sigma : kBlurSigmas) {
    char label[64];
    std::snprintf(label, sizeof label, "Blur of the alpha plane (float), σ %g", sigma);
    for (int threads : {1, cores}) {
      addManualTime(blurName(sigma, threads, "tamsel"), OurBlur, sigma, threads);
      addManualTime(blurName(sigma, threads, "opencv"), OpenCvBlur, sigma, threads);
      pairings().push_back({label, threads, blurName(sigma, threads, "tamsel"), "OpenCV GaussianBlur",
                            blurName(sigma, threads, "opencv")});
    }
  }
  for (int threads : {1, cores}) {
    addManualTime(shadowName(threads, "tamsel"), OurDropShadow, threads);
    addManualTime(shadowName(threads, "libvips"), VipsDropShadow, threads);
    pairings().push_back({"Drop shadow at its defaults, in memory", threads, shadowName(threads, "tamsel"),
                          "libvips recipe", shadowName(threads, "libvips")});
  }
}

// ---- The summary ----

struct Figure {
  double milliseconds = 0;
  double copies = 0;
  double copyMilliseconds = 0;
};

// The console reporter, keeping each benchmark's median over its repetitions
// (or its only run) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      const std::string& name = run.run_name.function_name;
      if (!median && medians_.count(name)) continue;
      if (median) medians_.insert(name);
      const auto counter = [&](const char* key) {
        const auto found = run.counters.find(key);
        return found == run.counters.end() ? 0.0 : found->second.value;
      };
      figures_[name] = {run.GetAdjustedRealTime(), counter("copies"), counter("memcpy_ms")};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, Figure>& figures() const { return figures_; }

private:
  std::map<std::string, Figure> figures_;
  std::set<std::string> medians_;
};

std::string cpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown CPU";
}

void printSummary(const std::map<std::string, Figure>& figures) {
  std::printf("\nPeers, %s, %d threads available (OpenCV %s, libvips %s); medians where repeated.\n\n",
              cpuModel().c_str(), allThreads(), CV_VERSION, vips_version_string());
  std::printf("| row | threads | ours ms | ours copies | peer | peer ms | peer copies | ours / peer |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  std::vector<double> copyTimes;
  for (const Pairing& pairing : pairings()) {
    const auto ours = figures.find(pairing.ours);
    const auto peer = figures.find(pairing.peerName);
    if (ours == figures.end() || peer == figures.end()) continue;
    const Figure& o = ours->second;
    const Figure& p = peer->second;
    std::printf("| %s | %d | %.1f | %.1f | %s | %.1f | %.1f | %.2f |\n", pairing.label.c_str(), pairing.threads,
                o.milliseconds, o.copies, pairing.peer.c_str(), p.milliseconds, p.copies,
                o.milliseconds / p.milliseconds);
  }
  for (const auto& [name, figure] : figures) copyTimes.push_back(figure.copyMilliseconds);
  if (!copyTimes.empty()) {
    const auto [low, high] = std::minmax_element(copyTimes.begin(), copyTimes.end());
    // The float plane has the frame's size: one float per pixel, four bytes.
    std::printf("\nOne memcpy of the 4K RGBA frame (%.1f MB): %.2f–%.2f ms over these rows.\n",
                static_cast<double>(kWidth) * kHeight * 4 / 1e6, *low, *high);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) {
    std::fprintf(stderr, "libvips failed to start: %s\n", vips_error_buffer());
    return 1;
  }
  // Every iteration must compute: no operation comes from libvips' cache.
  vips_cache_set_max(0);
  benchmark::Initialize(&argc, argv);
  registerAll();
  SummaryReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printSummary(reporter.figures());
  vips_shutdown();
  return 0;
}
