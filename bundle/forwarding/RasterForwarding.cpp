// The raster functions of tamsel/Raster.h for a host: each calls the
// plug-in's own function of that name in the loaded bundle.
#include "BundleSymbol.h"
#include "tamsel/Raster.h"

extern "C" {

// ---- Bitmap contexts ----
uint64_t PCAlignedBytesPerRow(uint64_t width, uint64_t bytesPerPixel) {
  return TAMSEL_IN_BUNDLE(PCAlignedBytesPerRow)(width, bytesPerPixel);
}

CGContextRef PCBitmapContextCreate(CGBitmapInfo info, CGColorSpaceRef space, uint64_t bytesPerPixel, double width,
                                   double height) {
  return TAMSEL_IN_BUNDLE(PCBitmapContextCreate)(info, space, bytesPerPixel, width, height);
}

CGContextRef PCBitmapContextCreateRGBWithColorSpace(CGColorSpaceRef space, double width, double height) {
  return TAMSEL_IN_BUNDLE(PCBitmapContextCreateRGBWithColorSpace)(space, width, height);
}

CGContextRef PCBitmapContextCreateGenericRGB(double width, double height) {
  return TAMSEL_IN_BUNDLE(PCBitmapContextCreateGenericRGB)(width, height);
}

CGContextRef PCBitmapContextCreateGenericGray(double width, double height) {
  return TAMSEL_IN_BUNDLE(PCBitmapContextCreateGenericGray)(width, height);
}

CGContextRef PCBitmapContextCreateAlpha(double width, double height) {
  return TAMSEL_IN_BUNDLE(PCBitmapContextCreateAlpha)(width, height);
}

CGContextRef PCBitmapContextCreateGenericRGBWithFilterExtent(CGRect extent) {
  return TAMSEL_IN_BUNDLE(PCBitmapContextCreateGenericRGBWithFilterExtent)(extent);
}

CGImageRef PCBitmapContextCreateMaskImage(CGContextRef context, const double* decode) {
  return TAMSEL_IN_BUNDLE(PCBitmapContextCreateMaskImage)(context, decode);
}

// ---- Tolerance helpers (ε = 0.0001) ----
bool ZRFloatEqual(double a, double b) { return TAMSEL_IN_BUNDLE(ZRFloatEqual)(a, b); }
bool ZRFloatLessThanEqualTo(double a, double b) { return TAMSEL_IN_BUNDLE(ZRFloatLessThanEqualTo)(a, b); }
bool ZRFloatGreaterThanEqualTo(double a, double b) { return TAMSEL_IN_BUNDLE(ZRFloatGreaterThanEqualTo)(a, b); }
bool ZRFloatGreaterThanZero(double x) { return TAMSEL_IN_BUNDLE(ZRFloatGreaterThanZero)(x); }
double ZRFloatCeil(double x) { return TAMSEL_IN_BUNDLE(ZRFloatCeil)(x); }
double ZRFloatFloor(double x) { return TAMSEL_IN_BUNDLE(ZRFloatFloor)(x); }

// ---- Pixel access and opaque bounds ----
uint8_t* PCGetPixelFromData(int64_t row, int64_t column, void* data, uint64_t width, uint64_t height) {
  return TAMSEL_IN_BUNDLE(PCGetPixelFromData)(row, column, data, width, height);
}

uint8_t* PCGetAlphaPixelFromData(int64_t row, int64_t column, void* data, uint64_t width, uint64_t height) {
  return TAMSEL_IN_BUNDLE(PCGetAlphaPixelFromData)(row, column, data, width, height);
}

bool PCGetPixel(int64_t row, int64_t column, void* data, double* rgb, double* alpha, double width, double height) {
  return TAMSEL_IN_BUNDLE(PCGetPixel)(row, column, data, rgb, alpha, width, height);
}

bool PCSetPixel(int64_t row, int64_t column, void* data, const double* rgb, double alpha, double width, double height) {
  return TAMSEL_IN_BUNDLE(PCSetPixel)(row, column, data, rgb, alpha, width, height);
}

bool PCGetAlphaPixel(int64_t row, int64_t column, void* data, double* alpha, double width, double height) {
  return TAMSEL_IN_BUNDLE(PCGetAlphaPixel)(row, column, data, alpha, width, height);
}

bool PCSetAlphaPixel(int64_t row, int64_t column, void* data, double alpha, double width, double height) {
  return TAMSEL_IN_BUNDLE(PCSetAlphaPixel)(row, column, data, alpha, width, height);
}

CGRect PCPixelRectForBitmapContext(CGContextRef context, bool stretch, double width, double height) {
  return TAMSEL_IN_BUNDLE(PCPixelRectForBitmapContext)(context, stretch, width, height);
}

// ---- Drawing bridge ----
CGSize PCImageSizeAtResolution(double width, double height, double resolution) {
  return TAMSEL_IN_BUNDLE(PCImageSizeAtResolution)(width, height, resolution);
}

void PCDrawCIImageInContext(CIImage* image, CGContextRef context, CGColorSpaceRef colorSpace, double width,
                            double height, double resolution) {
  TAMSEL_IN_BUNDLE(PCDrawCIImageInContext)(image, context, colorSpace, width, height, resolution);
}

// ---- Geometry and grid helpers ----
CGRect PCRectFromPoints(CGPoint a, CGPoint b) { return TAMSEL_IN_BUNDLE(PCRectFromPoints)(a, b); }
CGPoint PCRectCornerPoint(uint64_t corner, CGRect rect) { return TAMSEL_IN_BUNDLE(PCRectCornerPoint)(corner, rect); }
CGRect PCScaleRect(CGRect rect, double scale) { return TAMSEL_IN_BUNDLE(PCScaleRect)(rect, scale); }
bool PCValidateRowAndColumn(int64_t* row, int64_t* column, CGSize size) {
  return TAMSEL_IN_BUNDLE(PCValidateRowAndColumn)(row, column, size);
}

bool PCGetRowAndColumnForPoint(int64_t* row, int64_t* column, bool validate, CGPoint point, CGSize size,
                               double resolution) {
  return TAMSEL_IN_BUNDLE(PCGetRowAndColumnForPoint)(row, column, validate, point, size, resolution);
}

CGPoint PCPointForRowAndColumn(int64_t row, int64_t column, CGSize size, double resolution) {
  return TAMSEL_IN_BUNDLE(PCPointForRowAndColumn)(row, column, size, resolution);
}

// ---- Gradient end points ----
void PCGetGradientPointsOnPathAtAngle(const NSBezierPath* path, double angle, double margin, CGPoint* startPoint,
                                      CGPoint* endPoint) {
  TAMSEL_IN_BUNDLE(PCGetGradientPointsOnPathAtAngle)(path, angle, margin, startPoint, endPoint);
}

}  // extern "C"

namespace PCAdditions {

// The plug-in exports it under its C++ (Itanium ABI) name.
tamsel::Ref<CIContext> contextWithCGContext(CGContextRef context, CGColorSpaceRef space) {
  return tamsel::forwarding::inBundle<&contextWithCGContext>(
      "_ZN11PCAdditions20contextWithCGContextEP9CGContextP12CGColorSpace")(context, space);
}

}  // namespace PCAdditions
