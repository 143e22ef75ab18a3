// The first call of each effect in a fresh process against the warm calls
// after it, on both result paths, single thread, 3840 × 2160 RGBA at the
// defaults. The first call pays what later calls find ready: fresh pages of
// its large buffers faulted in, tables built, code paged in.
//
// Usage: cold_call_bench [processes]   (default 7)
// Each effect and path runs in `processes` fresh processes (this program
// started again with --one); each process makes the content, times its first
// call and then kWarmCalls more, and reports the first and the median of the
// rest. Printed: the medians over the processes and the cold / warm ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "tamsel/effects/PCGlassEffectFilter.h"
#include "tamsel/effects/PCInnerGlowEffectFilter.h"
#include "tamsel/effects/PCInnerShadowEffectFilter.h"
#include "tamsel/effects/PCOuterGlowEffectFilter.h"
#include "tamsel/effects/PCPlasticEffectFilter.h"
#include "tamsel/effects/PCReflectionEffectFilter.h"
#include "tamsel/effects/PCShadowEffectFilter.h"
#include "tamsel/effects/PCShineEffectFilter.h"

extern char** environ;

namespace {

using tamsel::Ref;
using tamsel::Value;
using namespace tamsel::bench;

constexpr int kWarmCalls = 7;

struct Effect {
  const char* name;
  std::function<Ref<PCCocoaFilter>()> make;
};

template <class Filter>
Ref<PCCocoaFilter> makeDefault() {
  auto filter = tamsel::make<Filter>();
  filter->setDefaults();
  return filter;
}

const std::array<Effect, 9> kEffects{{
    {"base filter alone", makeDefault<PCCocoaFilter>},
    {"drop shadow", makeDefault<PCShadowEffectFilter>},
    {"inner shadow", makeDefault<PCInnerShadowEffectFilter>},
    {"outer glow", makeDefault<PCOuterGlowEffectFilter>},
    {"inner glow", makeDefault<PCInnerGlowEffectFilter>},
    {"glass", makeDefault<PCGlassEffectFilter>},
    {"plastic", makeDefault<PCPlasticEffectFilter>},
    {"shine", makeDefault<PCShineEffectFilter>},
    {"reflection", makeDefault<PCReflectionEffectFilter>},
}};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One process: the first call and the median of the warm ones, in ms.
int runOne(const Effect& effect, bool hostBitmap) {
  const auto content = drawContent(Shape::Ellipse, CGRectMake(480.5, 540.5, kWidth - 960, kHeight - 810));
  auto filter = effect.make();
  const auto host = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(kWidth, kHeight));
  const auto input = Ref<CGImage>::adopt(CGBitmapContextCreateImage(content.get()));
  filter->setValue(Value(CIImage::imageWithCGImage(input.get())), kCIInputImageKey);
  const auto call = [&] {
    if (hostBitmap) {
      std::memcpy(CGBitmapContextGetData(host.get()), CGBitmapContextGetData(content.get()), imageBytes(content.get()));
      const auto start = std::chrono::steady_clock::now();
      CGImageRelease(filter->newDrawnBackdoorInContext(host.get(), 1.0));
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const auto start = std::chrono::steady_clock::now();
    auto output = filter->outputImage();
    benchmark::DoNotOptimize(output.get());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  const double cold = call();
  std::vector<double> warm;
  for (int i = 0; i < kWarmCalls; ++i) warm.push_back(call());
  std::printf("%.3f %.3f\n", cold, median(warm));
  return 0;
}

// Runs this program again with --one; returns its cold and warm figures.
bool spawnOne(const char* self, std::size_t effect, bool hostBitmap, double& cold, double& warm) {
  const std::string index = std::to_string(effect);
  const std::string path = hostBitmap ? "bitmap" : "image";
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  const char* args[] = {self, "--one", index.c_str(), path.c_str(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self, &actions, nullptr, const_cast<char**>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    return false;
  }
  char text[128] = {};
  std::size_t used = 0;
  for (ssize_t got; used + 1 < sizeof text && (got = read(pipeEnds[0], text + used, sizeof text - 1 - used)) > 0;)
    used += static_cast<std::size_t>(got);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(text, "%lf %lf", &cold, &warm) == 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--one") == 0) {
    const std::size_t effect = std::strtoul(argv[2], nullptr, 10);
    if (effect >= kEffects.size()) return 2;
    return runOne(kEffects[effect], std::strcmp(argv[3], "bitmap") == 0);
  }
  const int processes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::printf("%-18s %-7s %9s %9s %6s   (medians of %d processes, ms)\n", "effect", "path", "cold", "warm", "ratio",
              processes);
  for (std::size_t effect = 0; effect < kEffects.size(); ++effect) {
    for (const bool hostBitmap : {false, true}) {
      std::vector<double> colds, warms, ratios;
      for (int i = 0; i < processes; ++i) {
        double cold = 0, warm = 0;
        if (!spawnOne("/proc/self/exe", effect, hostBitmap, cold, warm)) {
          std::fprintf(stderr, "a run of %s failed\n", kEffects[effect].name);
          return 1;
        }
        colds.push_back(cold);
        warms.push_back(warm);
        ratios.push_back(cold / warm);
      }
      std::printf("%-18s %-7s %9.1f %9.1f %6.2f\n", kEffects[effect].name, hostBitmap ? "bitmap" : "image",
                  median(colds), median(warms), median(ratios));
      std::fflush(stdout);
    }
  }
  return 0;
}
