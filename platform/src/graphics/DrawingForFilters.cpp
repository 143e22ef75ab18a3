#include "graphics/DrawingForFilters.h"

#include <cmath>

#include "graphics/DrawingContext.h"

namespace tamsel::graphics {

bool drawLandsPixelForPixel(CGContextRef context, CGRect target, std::size_t width, std::size_t height) {
  const CGAffineTransform& m = context->state.ctm;
  if (m.a != 1 || m.b != 0 || m.c != 0 || m.d != 1 || context->state.shadow.casts()) return false;
  const double x = target.origin.x + m.tx, y = target.origin.y + m.ty;
  return x == std::floor(x) && y == std::floor(y) && target.size.width == static_cast<double>(width) &&
         target.size.height == static_cast<double>(height);
}

CGImageRef createRgbaImageOwning(ByteBlock pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                 CGColorSpaceRef space) {
  auto data = Ref<CFData>::adopt(new CFData(std::move(pixels), bytesPerRow * height));
  auto provider = Ref<CGDataProvider>::adopt(CGDataProviderCreateWithCFData(data.get()));
  return CGImageCreate(width, height, 8, 32, bytesPerRow, space, kCGImageAlphaPremultipliedLast, provider.get(),
                       nullptr, false, kCGRenderingIntentDefault);
}

}  // namespace tamsel::graphics
