// The base filter alone (the base drawing step as its effect) on a
// 3840 × 2160 input, on both result paths, as "copies": its time over the
// time of one memcpy of the image, made in every iteration before the call
// (into the host's bitmap on the host-bitmap path).
#include <string>
#include <utility>

#include "BenchSupport.h"

namespace {

using tamsel::Ref;
using namespace tamsel::bench;

// The inputs: an opaque photo-like rectangle over the whole image (the
// drawing service copies it); a large anti-aliased opaque ellipse on a
// transparent ground (composited, no stretch); the same ellipse half opaque
// (composited, and the stretch rewrites its alphas).
enum class Content { OpaqueImage, OpaqueEllipse, HalfOpaqueEllipse };

Ref<CGContext> makeContent(Content content) {
  if (content == Content::OpaqueImage) return drawContent(Shape::Rectangle, CGRectMake(0, 0, kWidth, kHeight));
  return drawContent(Shape::Ellipse, CGRectMake(480.5, 270.5, kWidth - 960, kHeight - 540),
                     content == Content::HalfOpaqueEllipse ? 0.5 : 1);
}

Ref<CGContext> makeOpaqueImage() { return makeContent(Content::OpaqueImage); }

// `outputImage`: conversion, working bitmap, scan with stretch, snapshot.
void OutputImage(benchmark::State& state, Content kind) {
  auto content = makeContent(kind);
  auto filter = tamsel::make<PCCocoaFilter>();
  imagePath(state, content.get(), *filter);
}

// `newDrawnBackdoorInContext`: two snapshots, the scan, the clear and the
// content drawn back; the host's bitmap gets its content back, untimed,
// before every call.
void HostBitmap(benchmark::State& state, Content kind) {
  auto content = makeContent(kind);
  auto filter = tamsel::make<PCCocoaFilter>();
  hostBitmapPath(state, content.get(), *filter);
}

void registerAll() {
  const std::pair<const char*, Content> contents[] = {{"/OpaqueImage", Content::OpaqueImage},
                                                      {"/OpaqueEllipse", Content::OpaqueEllipse},
                                                      {"/HalfOpaqueEllipse", Content::HalfOpaqueEllipse}};
  addCopyBaseline(makeOpaqueImage);
  for (const auto& [label, content] : contents) addManualTime(std::string("OutputImage") + label, OutputImage, content);
  for (const auto& [label, content] : contents) addManualTime(std::string("HostBitmap") + label, HostBitmap, content);
}

}  // namespace

int main(int argc, char** argv) { return runWithCopyRatio(argc, argv, registerAll); }
