// Colour spaces, colours and the shared constant colours. There is no colour
// management: a colour's components are used as they stand in any space.
#include <cstring>

#include "graphics/OpaqueTypes.h"
#include "graphics/PixelMath.h"

using tamsel::Ref;

extern "C" {
// Names are matched with strcmp, so a caller's own string with the same text works as well as the
// constant itself.
const char* const kCGColorSpaceGenericRGB = "kCGColorSpaceGenericRGB";
const char* const kCGColorSpaceGenericGray = "kCGColorSpaceGenericGray";
const char* const kCGColorClear = "kCGColorClear";
const char* const kCGColorBlack = "kCGColorBlack";
const char* const kCGColorWhite = "kCGColorWhite";
}

namespace tamsel::graphics {
namespace {

// The shared spaces and constant colours are made when the library loads,
// so that no test sees the live-object count move when they are first used.
struct SharedObjects {
  Ref<CGColorSpace> rgb = Ref<CGColorSpace>::adopt(new CGColorSpace(kCGColorSpaceModelRGB));
  // Declared before the colours below because members are initialised in declaration order and all
  // three take this space.
  Ref<CGColorSpace> gray = Ref<CGColorSpace>::adopt(new CGColorSpace(kCGColorSpaceModelMonochrome));
  // Gray components are the gray value, then alpha: clear is black at alpha 0.
  Ref<CGColor> clear = Ref<CGColor>::adopt(new CGColor(gray, {0, 0}));
  Ref<CGColor> black = Ref<CGColor>::adopt(new CGColor(gray, {0, 1}));
  Ref<CGColor> white = Ref<CGColor>::adopt(new CGColor(gray, {1, 1}));
};
const SharedObjects shared;

}  // namespace

// Lends the shared space without adding a reference; a caller that keeps it must retain it, as
// CGColorCreateGenericRGB does.
CGColorSpace* genericRGBSpace() { return shared.rgb.get(); }
CGColorSpace* genericGraySpace() { return shared.gray.get(); }

// Brings both layouts to red, green, blue, alpha: gray {0.5, 0.8} becomes {0.5, 0.5, 0.5, 0.8}. It
// indexes without a check, so a monochrome colour must hold two components and any other four.
ColorComponents colorComponents(const CGColor& color) {
  const std::vector<CGFloat>& c = color.components;
  if (color.space->model == kCGColorSpaceModelMonochrome) return {c[0], c[0], c[0], c[1]};
  return {c[0], c[1], c[2], c[3]};
}

// Alpha is rounded to a byte first and the colour bytes are scaled by that same byte, so full red
// at alpha byte 128 gives red 128. GradientPaint calls this after mixing its stops, which
// therefore blend unpremultiplied.
Rgba8 premultipliedPixel(const ColorComponents& color) {
  const std::uint32_t alpha = unitToByte(color.alpha);
  return {static_cast<std::uint8_t>(mul255(unitToByte(color.red), alpha)),
          static_cast<std::uint8_t>(mul255(unitToByte(color.green), alpha)),
          static_cast<std::uint8_t>(mul255(unitToByte(color.blue), alpha)), static_cast<std::uint8_t>(alpha)};
}

}  // namespace tamsel::graphics

namespace {

// Counts colour components without alpha; code that reads or stores a whole colour adds one.
size_t componentsOf(CGColorSpaceModel model) { return model == kCGColorSpaceModelMonochrome ? 1 : 3; }

}  // namespace

extern "C" {

CGColorSpaceRef CGColorSpaceCreateWithName(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, kCGColorSpaceGenericRGB) == 0) return CGColorSpaceCreateDeviceRGB();
  if (std::strcmp(name, kCGColorSpaceGenericGray) == 0) return CGColorSpaceCreateDeviceGray();
  return nullptr;
}

// Each call makes a new object, so two RGB spaces can differ as pointers; compare their models
// instead.
CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) { return new CGColorSpace(kCGColorSpaceModelRGB); }

CGColorSpaceRef CGColorSpaceCreateDeviceGray(void) { return new CGColorSpace(kCGColorSpaceModelMonochrome); }

CGColorSpaceModel CGColorSpaceGetModel(CGColorSpaceRef space) {
  return space ? space->model : kCGColorSpaceModelUnknown;
}

// Alpha is left out here but counted by CGColorGetNumberOfComponents: 3 against 4 for RGB.
size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space) { return space ? componentsOf(space->model) : 0; }

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space) {
  tamsel::refRetain(space);
  return space;
}

void CGColorSpaceRelease(CGColorSpaceRef space) { tamsel::refRelease(space); }

CGColorRef CGColorCreate(CGColorSpaceRef space, const CGFloat* components) {
  if (!space || !components) return nullptr;
  // The caller's array must hold this many values: 2 for gray, 4 for RGB. They are copied
  // unclamped, so the array need not outlive the call.
  const size_t count = componentsOf(space->model) + 1;
  return new CGColor(Ref<CGColorSpace>::retain(space), std::vector<CGFloat>(components, components + count));
}

CGColorRef CGColorCreateGenericRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  return new CGColor(Ref<CGColorSpace>::retain(tamsel::graphics::genericRGBSpace()), {red, green, blue, alpha});
}

CGColorRef CGColorCreateGenericGray(CGFloat gray, CGFloat alpha) {
  return new CGColor(Ref<CGColorSpace>::retain(tamsel::graphics::genericGraySpace()), {gray, alpha});
}

CGColorRef CGColorCreateCopyWithAlpha(CGColorRef color, CGFloat alpha) {
  if (!color) return nullptr;
  std::vector<CGFloat> components = color->components;
  // Alpha is last in both layouts, so this needs no test of the model. Only the copied vector
  // changes; the space is shared with the source colour.
  components.back() = alpha;
  return new CGColor(color->space, std::move(components));
}

// The result is borrowed from the shared set, unlike that of the create functions: a caller may
// release it only after retaining it.
CGColorRef CGColorGetConstantColor(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, kCGColorClear) == 0) return tamsel::graphics::shared.clear.get();
  if (std::strcmp(name, kCGColorBlack) == 0) return tamsel::graphics::shared.black.get();
  if (std::strcmp(name, kCGColorWhite) == 0) return tamsel::graphics::shared.white.get();
  return nullptr;
}

CGColorSpaceRef CGColorGetColorSpace(CGColorRef color) { return color ? color->space.get() : nullptr; }

size_t CGColorGetNumberOfComponents(CGColorRef color) { return color ? color->components.size() : 0; }

// Points into the colour's own storage, so it is valid only while the colour lives.
const CGFloat* CGColorGetComponents(CGColorRef color) { return color ? color->components.data() : nullptr; }

CGFloat CGColorGetAlpha(CGColorRef color) { return color ? color->components.back() : 0; }

CGColorRef CGColorRetain(CGColorRef color) {
  tamsel::refRetain(color);
  return color;
}

void CGColorRelease(CGColorRef color) { tamsel::refRelease(color); }

}  // extern "C"
