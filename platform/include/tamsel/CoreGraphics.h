// The 2D drawing service: bitmap contexts, images and image masks, colours,
// gradients, paths, clips, shadows and the rectangle and affine-transform
// helpers, under the names of the platform service it stands in for.
//
// Conventions:
// - User space has its origin at the bottom left with y upwards; one unit is
//   one pixel until the transformation (CTM) says otherwise. Device space is
//   the bitmap's pixels, also y upwards; memory row 0 is the top row.
// - Objects are opaque and reference counted. Functions whose name contains
//   "Create" or "Copy" hand the caller a reference to release; releasing null
//   is allowed. `Get` results are borrowed.
// - Colour in RGBA bitmaps is 8-bit premultiplied, red, green, blue, alpha.
// - Degenerate or non-finite geometry draws nothing; only bitmap creation
//   reports failure, by returning null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tamsel/Foundation.h"

typedef double CGFloat;

struct CGPoint {
  CGFloat x;
  CGFloat y;
};
struct CGSize {
  CGFloat width;
  CGFloat height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};
struct CGAffineTransform {
  CGFloat a, b, c, d, tx, ty;
};

struct CGContext;
struct CGImage;
struct CGColor;
struct CGColorSpace;
struct CGGradient;
struct CGPath;
struct CGDataProvider;
struct CFData;

typedef CGContext* CGContextRef;
typedef CGImage* CGImageRef;
typedef CGColor* CGColorRef;
typedef CGColorSpace* CGColorSpaceRef;
typedef CGGradient* CGGradientRef;
typedef CGPath* CGMutablePathRef;
typedef const CGPath* CGPathRef;
typedef CGDataProvider* CGDataProviderRef;
typedef CFData* CFDataRef;
typedef const void* CFTypeRef;

typedef uint32_t CGBitmapInfo;
enum : uint32_t {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
  kCGImageAlphaOnly = 7,
  kCGBitmapAlphaInfoMask = 0x1F,
};

typedef int32_t CGInterpolationQuality;
enum : int32_t {
  kCGInterpolationDefault = 0,
  kCGInterpolationNone = 1,
  kCGInterpolationLow = 2,
  kCGInterpolationHigh = 3,
  kCGInterpolationMedium = 4,
};

typedef uint32_t CGGradientDrawingOptions;
enum : uint32_t {
  kCGGradientDrawsBeforeStartLocation = 1,
  kCGGradientDrawsAfterEndLocation = 2,
};

typedef int32_t CGColorSpaceModel;
enum : int32_t {
  kCGColorSpaceModelUnknown = -1,
  kCGColorSpaceModelMonochrome = 0,
  kCGColorSpaceModelRGB = 1,
};

typedef int32_t CGColorRenderingIntent;
enum : int32_t { kCGRenderingIntentDefault = 0 };

// ---- What the service covers, its limits, and how it differs ----
//
// Covered: bitmap contexts in three 8-bit formats (RGBA premultiplied, gray,
// alpha only) with the caller's row length and memory the context owns,
// zeroed when made; immutable images and image masks over data providers;
// the graphics state (transformation, clip, global alpha, shadow, fill
// colour, interpolation quality, antialiasing), saved and restored whole;
// filling rectangles, ellipses and paths (lines, quadratic and cubic curves)
// by the non-zero and even-odd rules with anti-aliased area coverage; clips
// to rectangles, paths and images; drawing images under any affine
// transformation; linear gradients; Gaussian shadows; the rectangle and
// affine-transform helpers.
//
// Pixel arithmetic: source-over on premultiplied 8-bit colour, each product
// divided by 255 with exact rounding; shape coverage, clip coverage and
// global alpha make one 8-bit factor per pixel. Output is the same bytes on
// every run and every machine.
//
// Limits:
// - A bitmap or image is at most kTamselMaxBitmapSide pixels per side and
//   kTamselMaxBitmapBytes of pixel memory; beyond that, or on any size that
//   would overflow, creation returns null before asking for memory.
// - The pixel memory that one thread holds at once is limited (see
//   TamselSetPixelMemoryLimit below): a bitmap or buffer beyond it is refused
//   before it is allocated.
// - Curves are flattened to within 1/128 pixel; where edges of several
//   layers share one pixel, its coverage is the usual accumulated-area
//   approximation.
// - Geometry is double precision and cut to the area that can matter before
//   it is scanned: a shape millions of pixels wide costs only the pixels it
//   touches. Rectangles, paths, transformations and points with NaN or
//   infinite numbers draw nothing (an infinite rectangle under an
//   axis-aligned transformation is cut to the clip); so does an image or
//   gradient under a transformation that cannot be inverted.
// - Gradients are interpolated from a table of 1025 steps along the axis
//   (within one level of the exact colour). A zero-length axis paints the end
//   colour everywhere when kCGGradientDrawsAfterEndLocation is set, else the
//   start colour when kCGGradientDrawsBeforeStartLocation is set, else
//   nothing.
// - Shadows: the whole pixels of the offset move the shape, the fraction
//   moves its blurred alpha by interpolation. Blurs with σ = blur / 2 of 12
//   pixels or more work on the alpha averaged over blocks of ⌊σ / 6⌋ pixels
//   (within one level of the exact Gaussian); a blur whose reach dwarfs the
//   bitmap renders the shape at a resolution that keeps the work within
//   twice the bitmap's size.
// - Without antialiasing a pixel is painted when at least half of it is
//   covered.
// - A context is used by one thread at a time; images, colours, colour
//   spaces, gradients and data providers are immutable and may be shared.
//
// Differences from the platform service it stands in for:
// - No colour management: colour spaces only say how many components a
//   colour has; components are used as they stand, gray as equal red, green
//   and blue, and colour drawn into a gray bitmap as its Rec. 709 luminance.
// - Only the formats above; no caller-supplied pixel memory, no 16-bit or
//   float components, no byte-order flags, no 1-bit masks.
// - Images are sampled nearest-neighbour (kCGInterpolationNone, or an image
//   made with shouldInterpolate false) or bilinearly (every other quality);
//   beyond its edges an image's edge pixels continue up to the edge of its
//   rectangle, outside which nothing is painted. No prefiltering when an
//   image is shrunk a lot.
// - Painting is fills only: no strokes, text, patterns or blend modes other
//   than source-over. The current path is not part of the saved state.
// - CGContextGetClipBoundingBox of a clip that admits nothing is CGRectNull;
//   CGContextSetAlpha clamps to 0..1.

// Limits of the drawing service: a bitmap or image larger than this is
// refused (creation returns null) before any memory is asked for.
inline constexpr uint64_t kTamselMaxBitmapSide = 1u << 18;            // pixels per side
inline constexpr uint64_t kTamselMaxBitmapBytes = uint64_t{1} << 32;  // bytes of pixel memory
// The pixel memory limit that a process starts with unless
// TAMSEL_MEMORY_LIMIT says otherwise: 1 GiB, so that fifteen threads at
// their limit stay within a machine of 24 GB.
inline constexpr size_t kTamselDefaultPixelMemoryLimit = size_t{1} << 30;

extern "C" {

// Names of colour spaces and constant colours.
extern const char* const kCGColorSpaceGenericRGB;
extern const char* const kCGColorSpaceGenericGray;
extern const char* const kCGColorClear;
extern const char* const kCGColorBlack;
extern const char* const kCGColorWhite;

// ---- Geometry (as published) ----
extern const CGPoint CGPointZero;
extern const CGSize CGSizeZero;
extern const CGRect CGRectZero;
extern const CGRect CGRectNull;
extern const CGRect CGRectInfinite;
extern const CGAffineTransform CGAffineTransformIdentity;

CGPoint CGPointMake(CGFloat x, CGFloat y);
CGSize CGSizeMake(CGFloat width, CGFloat height);
CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height);
CGFloat CGRectGetMinX(CGRect rect);
CGFloat CGRectGetMidX(CGRect rect);
CGFloat CGRectGetMaxX(CGRect rect);
CGFloat CGRectGetMinY(CGRect rect);
CGFloat CGRectGetMidY(CGRect rect);
CGFloat CGRectGetMaxY(CGRect rect);
CGFloat CGRectGetWidth(CGRect rect);
CGFloat CGRectGetHeight(CGRect rect);
bool CGRectIsNull(CGRect rect);
bool CGRectIsEmpty(CGRect rect);
bool CGRectIsInfinite(CGRect rect);
bool CGRectEqualToRect(CGRect a, CGRect b);
bool CGPointEqualToPoint(CGPoint a, CGPoint b);
bool CGSizeEqualToSize(CGSize a, CGSize b);
bool CGRectContainsPoint(CGRect rect, CGPoint point);
bool CGRectContainsRect(CGRect outer, CGRect inner);
bool CGRectIntersectsRect(CGRect a, CGRect b);
CGRect CGRectStandardize(CGRect rect);
CGRect CGRectInset(CGRect rect, CGFloat dx, CGFloat dy);
CGRect CGRectOffset(CGRect rect, CGFloat dx, CGFloat dy);
CGRect CGRectIntegral(CGRect rect);
CGRect CGRectUnion(CGRect a, CGRect b);
CGRect CGRectIntersection(CGRect a, CGRect b);

CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle);
CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle);
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2);
CGAffineTransform CGAffineTransformInvert(CGAffineTransform t);
bool CGAffineTransformIsIdentity(CGAffineTransform t);
bool CGAffineTransformEqualToTransform(CGAffineTransform t1, CGAffineTransform t2);
CGPoint CGPointApplyAffineTransform(CGPoint point, CGAffineTransform t);
CGSize CGSizeApplyAffineTransform(CGSize size, CGAffineTransform t);
CGRect CGRectApplyAffineTransform(CGRect rect, CGAffineTransform t);

// ---- Byte buffers and data providers ----
CFDataRef CFDataCreate(const uint8_t* bytes, size_t length);
const uint8_t* CFDataGetBytePtr(CFDataRef data);
size_t CFDataGetLength(CFDataRef data);
CFTypeRef CFRetain(CFTypeRef object);  // any platform object; null allowed
void CFRelease(CFTypeRef object);      // any platform object; null allowed

CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data);
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider);
CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
void CGDataProviderRelease(CGDataProviderRef provider);

// ---- Colour spaces and colours ----
CGColorSpaceRef CGColorSpaceCreateWithName(const char* name);
CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
CGColorSpaceRef CGColorSpaceCreateDeviceGray(void);
CGColorSpaceModel CGColorSpaceGetModel(CGColorSpaceRef space);
size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space);
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
void CGColorSpaceRelease(CGColorSpaceRef space);

// `components` holds the space's components followed by alpha.
CGColorRef CGColorCreate(CGColorSpaceRef space, const CGFloat* components);
CGColorRef CGColorCreateGenericRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
CGColorRef CGColorCreateGenericGray(CGFloat gray, CGFloat alpha);
CGColorRef CGColorCreateCopyWithAlpha(CGColorRef color, CGFloat alpha);
// Shared constant colours (kCGColorClear, kCGColorBlack, kCGColorWhite); not released.
CGColorRef CGColorGetConstantColor(const char* name);
CGColorSpaceRef CGColorGetColorSpace(CGColorRef color);
size_t CGColorGetNumberOfComponents(CGColorRef color);
const CGFloat* CGColorGetComponents(CGColorRef color);
CGFloat CGColorGetAlpha(CGColorRef color);
CGColorRef CGColorRetain(CGColorRef color);
void CGColorRelease(CGColorRef color);

// ---- Gradients ----
// `locations` may be null: the colours are spread evenly from 0 to 1.
CGGradientRef CGGradientCreateWithColors(CGColorSpaceRef space, const CGColorRef* colors, size_t count,
                                         const CGFloat* locations);
CGGradientRef CGGradientCreateWithColorComponents(CGColorSpaceRef space, const CGFloat* components,
                                                  const CGFloat* locations, size_t count);
CGGradientRef CGGradientRetain(CGGradientRef gradient);
void CGGradientRelease(CGGradientRef gradient);

// ---- Paths ----
CGMutablePathRef CGPathCreateMutable(void);
CGMutablePathRef CGPathCreateMutableCopy(CGPathRef path);
void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
void CGPathAddQuadCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cpx, CGFloat cpy, CGFloat x,
                               CGFloat y);
void CGPathAddCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x,
                           CGFloat cp2y, CGFloat x, CGFloat y);
void CGPathCloseSubpath(CGMutablePathRef path);
void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect);
void CGPathAddEllipseInRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect);
void CGPathAddPath(CGMutablePathRef path, const CGAffineTransform* m, CGPathRef other);
bool CGPathIsEmpty(CGPathRef path);
CGRect CGPathGetBoundingBox(CGPathRef path);  // curves' control points included
CGPathRef CGPathRetain(CGPathRef path);
void CGPathRelease(CGPathRef path);

// ---- Images ----
// Supported layouts (8 bits per component): RGBA premultiplied (bitmap info
// 1, 32 bits per pixel, an RGB space), RGBA straight (3), gray (0, 8 bits,
// a gray space) and alpha only (7, 8 bits, no space). Others give null.
CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
                         CGColorSpaceRef space, CGBitmapInfo bitmapInfo, CGDataProviderRef provider,
                         const CGFloat* decode, bool shouldInterpolate, CGColorRenderingIntent intent);
// One 8-bit sample per pixel; a sample s stands for decode[0] + s/255 ·
// (decode[1] − decode[0]) (null decode: 0 and 1) and acts as inverse alpha.
CGImageRef CGImageMaskCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                             size_t bytesPerRow, CGDataProviderRef provider, const CGFloat* decode,
                             bool shouldInterpolate);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
size_t CGImageGetBitsPerComponent(CGImageRef image);
size_t CGImageGetBitsPerPixel(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image);
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image);
bool CGImageIsMask(CGImageRef image);
CGDataProviderRef CGImageGetDataProvider(CGImageRef image);
// A new image of the same pixels and settings. Images are immutable, so the
// pixels are shared, not copied; what an image keeps of its own (its alpha
// plane, see below) is not.
CGImageRef CGImageCreateCopy(CGImageRef image);
// Copies the alpha of rows [firstRow, endRow) of an RGBA image (memory order,
// top row first) into a plane that the image keeps: once every row is made,
// the draws that need only the image's alpha (its shadow, drawing it into an
// alpha-only bitmap, clipping to it) read that plane, one byte a pixel,
// rather than the image's four. Made while a caller has the rows in cache
// (the base filter's fill), it saves those draws a read of the whole image.
// Rows made already are skipped; disjoint runs may be made at once from
// several threads, but not while the image is being drawn. Does nothing for
// other layouts, or when the memory for the plane cannot be had.
void TamselImageMakeAlphaRows(CGImageRef image, size_t firstRow, size_t endRow);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);

// ---- Bitmap contexts ----
// `data` must be null: the context allocates zeroed memory of bytesPerRow ×
// height bytes and owns it. Formats: RGBA premultiplied (RGB space, info 1,
// bytesPerRow ≥ 4·width), gray (gray space, info 0), alpha only (no space,
// info 7). Returns null for anything else or beyond the limits above.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
// The same bitmap context, but its pixel memory (every byte of bytesPerRow ×
// height, row padding too) holds whatever it held before: for a caller that
// writes every byte before anything draws into the context or reads it.
CGContextRef TamselBitmapContextCreateForOverwrite(size_t width, size_t height, size_t bitsPerComponent,
                                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
void* CGBitmapContextGetData(CGContextRef context);
size_t CGBitmapContextGetWidth(CGContextRef context);
size_t CGBitmapContextGetHeight(CGContextRef context);
size_t CGBitmapContextGetBitsPerComponent(CGContextRef context);
size_t CGBitmapContextGetBitsPerPixel(CGContextRef context);
size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef context);
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef context);
// A copy of the pixels as they are now.
CGImageRef CGBitmapContextCreateImage(CGContextRef context);
// Releases the caller's reference to `context` and returns a new image of its
// pixels as they are. When that reference was the last one, the pixel memory
// moves into the image without a copy (the base filter's working bitmap).
CGImageRef TamselBitmapContextReleaseIntoImage(CGContextRef context);
// Tells `context` that `snapshot` holds the bytes that its rows cleared by
// CGContextClearRect and not drawn into since still hold in its memory: a
// snapshot of the same size, bytes per row and layout taken just before the
// clear (the base filter's entry snapshot). Drawing the snapshot back pixel
// for pixel onto such a row then keeps the row's memory instead of copying
// the pixels again. Forgotten at the next clear, when the memory is handed
// out (CGBitmapContextGetData), or with a null snapshot.
void TamselBitmapContextKeepSnapshot(CGContextRef context, CGImageRef snapshot);
// Frees the pixel memory the drawing service keeps for reuse. Freed pixel
// buffers of 1 MiB and more (bitmaps, image data, blur planes) are kept, at
// most 8 blocks and 256 MiB for each thread with an allowance of its own
// (TamselSetCallingThreadThreadCount; at least once), so that the next buffer
// of about the same size is not fresh memory from the system. Safe to call at any time from any
// thread; buffers in use are not affected.
void TamselReleaseCachedMemory(void);

// ---- The pixel memory limit ----
// Every pixel buffer of the drawing and filter services (bitmaps, image
// data, the planes of shadows, blurs, clips and renderings) is charged to
// the thread that makes it until it is freed, on whatever thread. A buffer
// that would take the thread's charged bytes past the limit is refused
// before anything is allocated: a bitmap maker returns null (the exported
// PC makers then raise PCBitmapContextCreateException, "Unable to create
// bitmap context (…)"), a shadow too large for what is left is blurred on a
// coarser grid, and a plane that drawing or rendering cannot do without
// raises that exception itself. The charge is the size asked for, whether
// the memory is fresh or recycled, so a call's outcome depends on the limit
// and on what its own thread holds, never on other threads or the cache.
//
// The limit starts as TAMSEL_MEMORY_LIMIT, read once when the limit is
// first used (a size as TamselParsePixelMemorySize reads it; a malformed,
// empty or zero value is ignored), else kTamselDefaultPixelMemoryLimit.
size_t TamselGetPixelMemoryLimit(void);
// Sets the limit for every thread, in bytes; 0 restores
// kTamselDefaultPixelMemoryLimit, SIZE_MAX lifts it.
void TamselSetPixelMemoryLimit(size_t bytes);
// Reads "N", "NK", "NM", "NG" or "NT" (binary units, either case) into
// *bytes; false, leaving *bytes alone, for anything else or a size beyond
// size_t.
bool TamselParsePixelMemorySize(const char* text, size_t* bytes);

// ---- Threads ----
// One call (an effect, a filter's rendering, a blur) spreads its work over
// the platform's pool of worker threads; the results are the same bytes
// whatever the number of threads.
inline constexpr size_t kTamselMaxThreadCount = 256;
// The threads a call may use, the calling thread included. Starts as
// TAMSEL_THREADS, read once when first used (a whole number from 1; anything
// else is ignored), else std::thread::hardware_concurrency().
size_t TamselGetThreadCount(void);
// Sets that count for every thread that has no allowance of its own; 0
// restores the starting count. Counts beyond kTamselMaxThreadCount are
// taken as kTamselMaxThreadCount.
void TamselSetThreadCount(size_t threads);
// Gives the calling thread an allowance of its own (0 follows
// TamselGetThreadCount again) and returns the one it had: a host that runs
// several calls side by side on its own threads splits the threads between
// them, and the cache of freed pixel buffers keeps room for each of those
// threads (see TamselReleaseCachedMemory).
size_t TamselSetCallingThreadThreadCount(size_t threads);
// Runs task(context, i) for every i in [0, count) on up to the calling
// thread's threads, the calling thread among them, and returns when all have
// run; inside a task it runs them inline. Tasks may run in any order and on
// any thread, and must not throw: for code outside the platform whose work
// splits into pieces that do not depend on the number of threads.
void TamselParallelFor(size_t count, void (*task)(void* context, size_t index), void* context);

CGContextRef CGContextRetain(CGContextRef context);
void CGContextRelease(CGContextRef context);

// ---- Graphics state ----
void CGContextSaveGState(CGContextRef context);
void CGContextRestoreGState(CGContextRef context);
void CGContextSetAlpha(CGContextRef context, CGFloat alpha);
void CGContextSetInterpolationQuality(CGContextRef context, CGInterpolationQuality quality);
CGInterpolationQuality CGContextGetInterpolationQuality(CGContextRef context);
void CGContextSetShouldAntialias(CGContextRef context, bool shouldAntialias);
void CGContextTranslateCTM(CGContextRef context, CGFloat tx, CGFloat ty);
void CGContextScaleCTM(CGContextRef context, CGFloat sx, CGFloat sy);
void CGContextRotateCTM(CGContextRef context, CGFloat angle);
void CGContextConcatCTM(CGContextRef context, CGAffineTransform transform);
CGAffineTransform CGContextGetCTM(CGContextRef context);
// Offset and blur in device pixels; a null colour casts no shadow.
void CGContextSetShadowWithColor(CGContextRef context, CGSize offset, CGFloat blur, CGColorRef color);
// Black at alpha 1/3.
void CGContextSetShadow(CGContextRef context, CGSize offset, CGFloat blur);
void CGContextSetFillColorWithColor(CGContextRef context, CGColorRef color);
void CGContextSetRGBFillColor(CGContextRef context, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
void CGContextSetGrayFillColor(CGContextRef context, CGFloat gray, CGFloat alpha);

// ---- The current path (user space, mapped by the CTM when added) ----
void CGContextBeginPath(CGContextRef context);
void CGContextMoveToPoint(CGContextRef context, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(CGContextRef context, CGFloat x, CGFloat y);
void CGContextAddCurveToPoint(CGContextRef context, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x,
                              CGFloat y);
void CGContextClosePath(CGContextRef context);
void CGContextAddRect(CGContextRef context, CGRect rect);
void CGContextAddEllipseInRect(CGContextRef context, CGRect rect);
void CGContextAddPath(CGContextRef context, CGPathRef path);
bool CGContextIsPathEmpty(CGContextRef context);

// ---- Clipping (each clip intersects the one in force) ----
void CGContextClip(CGContextRef context);    // non-zero rule; empties the path
void CGContextEOClip(CGContextRef context);  // even-odd rule; empties the path
void CGContextClipToRect(CGContextRef context, CGRect rect);
// Stretches `mask` over `rect`: an image admits its alpha (a gray image its
// gray level), an image mask admits 1 − sample; nothing outside `rect`.
void CGContextClipToMask(CGContextRef context, CGRect rect, CGImageRef mask);
CGRect CGContextGetClipBoundingBox(CGContextRef context);

// ---- Painting ----
void CGContextFillPath(CGContextRef context);    // non-zero rule; empties the path
void CGContextEOFillPath(CGContextRef context);  // even-odd rule; empties the path
void CGContextFillRect(CGContextRef context, CGRect rect);
void CGContextFillEllipseInRect(CGContextRef context, CGRect rect);
// Sets every byte under `rect` to zero, within the clip; no shadow, no alpha.
void CGContextClearRect(CGContextRef context, CGRect rect);
// An image mask paints the fill colour with coverage 1 − sample.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);
void CGContextDrawLinearGradient(CGContextRef context, CGGradientRef gradient, CGPoint startPoint, CGPoint endPoint,
                                 CGGradientDrawingOptions options);

}  // extern "C"

// Retain and release for Ref<T> over the C-style types.
inline void refRetain(CGContext* o) noexcept { CGContextRetain(o); }
inline void refRelease(CGContext* o) noexcept { CGContextRelease(o); }
inline void refRetain(CGImage* o) noexcept { CGImageRetain(o); }
inline void refRelease(CGImage* o) noexcept { CGImageRelease(o); }
inline void refRetain(CGColor* o) noexcept { CGColorRetain(o); }
inline void refRelease(CGColor* o) noexcept { CGColorRelease(o); }
inline void refRetain(CGColorSpace* o) noexcept { CGColorSpaceRetain(o); }
inline void refRelease(CGColorSpace* o) noexcept { CGColorSpaceRelease(o); }
inline void refRetain(CGGradient* o) noexcept { CGGradientRetain(o); }
inline void refRelease(CGGradient* o) noexcept { CGGradientRelease(o); }
inline void refRetain(const CGPath* o) noexcept { CGPathRetain(o); }
inline void refRelease(const CGPath* o) noexcept { CGPathRelease(o); }
inline void refRetain(CGDataProvider* o) noexcept { CGDataProviderRetain(o); }
inline void refRelease(CGDataProvider* o) noexcept { CGDataProviderRelease(o); }
inline void refRetain(CFData* o) noexcept { CFRetain(o); }
inline void refRelease(CFData* o) noexcept { CFRelease(o); }
