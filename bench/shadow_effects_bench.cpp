// The drop shadow, the inner shadow and the reflection at their defaults on a
// 3840 × 2160 input, on both result paths, then the drawing steps they are
// made of, each alone. Every iteration first makes one memcpy of the image
// (into the host's bitmap where the step needs its content back, else into a
// scratch buffer), then runs the step; the reported time is the step's alone,
// and "copies" is its time over the memcpy's, both measured in the same
// iterations.
#include <vector>

#include "BenchSupport.h"
#include "tamsel/effects/PCInnerShadowEffectFilter.h"
#include "tamsel/effects/PCReflectionEffectFilter.h"
#include "tamsel/effects/PCShadowEffectFilter.h"

namespace {

using tamsel::Ref;
using tamsel::Value;
using namespace tamsel::bench;

const CGRect kExtent = CGRectMake(0, 0, kWidth, kHeight);

// An opaque anti-aliased ellipse over the upper part of the image, with room
// below it for the reflection, on a transparent ground.
Ref<CGContext> makeContent() {
  return drawContent(Shape::Ellipse, CGRectMake(480.5, 540.5, kWidth - 960, kHeight - 810));
}

// Runs `step` once per iteration after one memcpy of `content` into `copyTarget`.
template <class Step>
void measure(benchmark::State& state, CGContextRef content, void* copyTarget, Step&& step) {
  timeAgainstCopy(state, CGBitmapContextGetData(content), copyTarget, imageBytes(content), step);
}

// ---- Whole effects ----

template <class Filter>
void ImagePath(benchmark::State& state) {
  const auto content = makeContent();
  auto filter = makeFilter<Filter>({});
  imagePath(state, content.get(), *filter);
}

template <class Filter>
void BitmapPath(benchmark::State& state) {
  const auto content = makeContent();
  auto filter = makeFilter<Filter>({});
  hostBitmapPath(state, content.get(), *filter);
}

// ---- The drawing steps, at the defaults' geometry ----

// What every step draws from: the content, its image, its bounds and the
// drop shadow's rectangle, and a bitmap to draw into.
struct Steps {
  Ref<CGContext> content = makeContent();
  Ref<CGImage> image = Ref<CGImage>::adopt(CGBitmapContextCreateImage(content.get()));
  CGRect bounds = PCPixelRectForBitmapContext(content.get(), false, kWidth, kHeight);
  CGRect shadowRect = CGRectIntegral(CGRectInset(bounds, -3, -6));
  Ref<CGContext> target = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(kWidth, kHeight));
  std::vector<uint8_t> scratch = std::vector<uint8_t>(imageBytes(content.get()));

  Ref<CGImage> contentMask() const {
    const auto alpha = Ref<CGContext>::adopt(PCBitmapContextCreateAlpha(shadowRect.size.width, shadowRect.size.height));
    CGContextDrawImage(alpha.get(), CGRectMake(-shadowRect.origin.x, -shadowRect.origin.y, kWidth, kHeight),
                       image.get());
    return Ref<CGImage>::adopt(PCBitmapContextCreateMaskImage(alpha.get(), nullptr));
  }
  Ref<CGImage> fadeMask() const {
    const auto gray = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    const CGColorRef colors[] = {CGColorGetConstantColor(kCGColorClear), CGColorGetConstantColor(kCGColorBlack)};
    const auto gradient = Ref<CGGradient>::adopt(CGGradientCreateWithColors(gray.get(), colors, 2, nullptr));
    const auto fade = Ref<CGContext>::adopt(PCBitmapContextCreateAlpha(kWidth, kHeight));
    const double top = bounds.origin.y - 1;
    CGContextDrawLinearGradient(fade.get(), gradient.get(), CGPointMake(0, top), CGPointMake(0, top - 30),
                                kCGGradientDrawsAfterEndLocation);
    return Ref<CGImage>::adopt(PCBitmapContextCreateMaskImage(fade.get(), nullptr));
  }
  template <class Step>
  void run(benchmark::State& state, Step&& step) {
    measure(state, content.get(), scratch.data(), [&] {
      CGContextSaveGState(target.get());
      step(target.get());
      CGContextRestoreGState(target.get());
    });
  }
};

// The base filter's own work: its hook draws the entry content back, or nothing.
void BaseImagePath(benchmark::State& state) { ImagePath<PCCocoaFilter>(state); }
void BaseBitmapPath(benchmark::State& state) { BitmapPath<PCCocoaFilter>(state); }

void ContentMask(benchmark::State& state) {
  Steps steps;
  steps.run(state, [&](CGContextRef) { benchmark::DoNotOptimize(steps.contentMask().get()); });
}

void ClipToContentMask(benchmark::State& state) {
  Steps steps;
  const auto mask = steps.contentMask();
  steps.run(state, [&](CGContextRef target) { CGContextClipToMask(target, steps.shadowRect, mask.get()); });
}

void ShadowedDrawThroughMask(benchmark::State& state) {
  Steps steps;
  const auto mask = steps.contentMask();
  steps.run(state, [&](CGContextRef target) {
    CGContextClipToMask(target, steps.shadowRect, mask.get());
    CGContextSetShadowWithColor(target, CGSizeMake(0, -3 - kHeight), 3, CGColorGetConstantColor(kCGColorBlack));
    CGContextDrawImage(target, CGRectMake(0, kHeight, kWidth, kHeight), steps.image.get());
  });
}

void ClipToContent(benchmark::State& state) {
  Steps steps;
  steps.run(state, [&](CGContextRef target) { CGContextClipToMask(target, kExtent, steps.image.get()); });
}

void ShadowedSheetThroughContent(benchmark::State& state) {
  Steps steps;
  const auto sheet = steps.contentMask();
  const CGRect& s = steps.shadowRect;
  steps.run(state, [&](CGContextRef target) {
    CGContextSetShadowWithColor(target, CGSizeMake(0, -3 - s.size.height), 3, CGColorGetConstantColor(kCGColorBlack));
    CGContextClipToMask(target, kExtent, steps.image.get());
    CGContextSetFillColorWithColor(target, CGColorGetConstantColor(kCGColorBlack));
    CGContextDrawImage(target, CGRectMake(s.origin.x, s.origin.y + s.size.height, s.size.width, s.size.height),
                       sheet.get());
  });
}

void FadeMask(benchmark::State& state) {
  Steps steps;
  steps.run(state, [&](CGContextRef) { benchmark::DoNotOptimize(steps.fadeMask().get()); });
}

void FlippedDrawThroughFade(benchmark::State& state) {
  Steps steps;
  const auto fade = steps.fadeMask();
  const double top = steps.bounds.origin.y - 1;
  steps.run(state, [&](CGContextRef target) {
    CGContextClipToMask(target, kExtent, fade.get());
    CGContextClipToRect(target, CGRectMake(0, 0, kWidth, top));
    CGContextScaleCTM(target, 1, -1);
    CGContextSetAlpha(target, 0.3);
    CGContextDrawImage(target, CGRectMake(0, 1 - 2 * steps.bounds.origin.y, kWidth, kHeight), steps.image.get());
  });
}

void registerAll() {
  addCopyBaseline(makeContent);
  addParallelCopyBaseline(makeContent, 15);
  addManualTime("DropShadow/image", ImagePath<PCShadowEffectFilter>);
  addManualTime("DropShadow/bitmap", BitmapPath<PCShadowEffectFilter>);
  addManualTime("InnerShadow/image", ImagePath<PCInnerShadowEffectFilter>);
  addManualTime("InnerShadow/bitmap", BitmapPath<PCInnerShadowEffectFilter>);
  addManualTime("Reflection/image", ImagePath<PCReflectionEffectFilter>);
  addManualTime("Reflection/bitmap", BitmapPath<PCReflectionEffectFilter>);
  addManualTime("Step/base filter alone/image", BaseImagePath);
  addManualTime("Step/base filter alone/bitmap", BaseBitmapPath);
  addManualTime("Step/content mask over the shadow rectangle", ContentMask);
  addManualTime("Step/clip to that mask", ClipToContentMask);
  addManualTime("Step/clip to that mask + shadowed draw", ShadowedDrawThroughMask);
  addManualTime("Step/clip to the content image", ClipToContent);
  addManualTime("Step/clip to the content image + shadowed sheet", ShadowedSheetThroughContent);
  addManualTime("Step/fade mask", FadeMask);
  addManualTime("Step/fade clips + flipped draw", FlippedDrawThroughFade);
}

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv, registerAll); }
