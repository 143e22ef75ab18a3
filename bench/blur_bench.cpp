// The Gaussian blur on a 3840 × 2160 float plane, 1 and 4 channels, across
// sigma. Each iteration first restores the plane's input with one memcpy and
// then blurs it; the reported time is the blur's alone, and "copies" is the
// blur's time over the memcpy's, both measured in the same iterations
// ("memcpy_ms" is the copy's own time, for reference).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform_internal/GaussianBlur.h"

namespace {

using namespace tamsel::bench;

void Blur(benchmark::State& state, std::size_t channels, double sigma) {
  const std::size_t floats = kWidth * kHeight * channels;
  std::vector<float> input(floats), plane(floats);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> level(0, 255);
  for (float& value : input) value = level(random);

  const double copySeconds = timeAgainstCopy(state, input.data(), plane.data(), floats * sizeof(float), [&] {
    tamsel::blur::gaussianBlur(plane.data(), kWidth, kHeight, channels, kWidth * channels, sigma);
  });
  state.counters["memcpy_ms"] = 1e3 * copySeconds / static_cast<double>(state.iterations());
}

void registerAll() {
  for (std::size_t channels : {1u, 4u}) {
    for (double sigma : {0.5, 1.0, 1.49, 2.5, 10.0, 40.0, 200.0, 1e6}) {
      const std::string name = "Blur/channels:" + std::to_string(channels) + "/sigma:" + std::to_string(sigma);
      addManualTime(name, Blur, channels, sigma);
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv, registerAll); }
