// The base filter through a test subclass whose hook records what it
// received: both result paths, the alpha stretch, the conversion-context
// cache, the transformation during the hook, a raising hook, the base's
// parameter description and keys.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tamsel/PCCocoaFilter.h"
#include "tamsel/Raster.h"

using tamsel::Ref;
using tamsel::Value;

namespace {

// Packed RGBA bytes of an image, rows top to bottom.
struct Pixels {
  size_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  // `row` counts from the top, and neither index is checked. In an image 8 pixels wide, (1, 2) is
  // byte (1 · 8 + 2) · 4 = 40.
  const uint8_t* at(size_t row, size_t column) const { return &bytes[(row * width + column) * 4]; }
  // Width and height take part, so blank images of 2 × 3 and 3 × 2 pixels are not equal although
  // their bytes are.
  friend bool operator==(const Pixels&, const Pixels&) = default;
};

// Copies row by row to drop the padding: at 601 pixels, 2404 bytes of each row are kept however
// long the stride is. Images with different row lengths can then be compared. The source must have
// four bytes per pixel.
Pixels pixelsOf(CGImageRef image) {
  Pixels pixels{CGImageGetWidth(image), CGImageGetHeight(image), {}};
  auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(image)));
  const uint8_t* source = CFDataGetBytePtr(data.get());
  const size_t stride = CGImageGetBytesPerRow(image);
  for (size_t row = 0; row < pixels.height; ++row)
    pixels.bytes.insert(pixels.bytes.end(), source + row * stride, source + row * stride + pixels.width * 4);
  return pixels;
}

// Goes through a snapshot, so the result keeps the bitmap's present state while later drawing
// changes the bitmap.
Pixels pixelsOf(CGContextRef bitmap) {
  auto snapshot = Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap));
  return pixelsOf(snapshot.get());
}

// Renders with a context of its own, which leaves the filter's cached conversion context out of
// the result. The image's extent has to be finite.
Pixels pixelsOf(const CIImage* image) {
  auto context = CIContext::contextWithOptions(nullptr);
  auto rendered = Ref<CGImage>::adopt(context->createCGImage(image, image->extent()));
  return pixelsOf(rendered.get());
}

// Row 0 is the top row, so the bottom-left pixel of a bitmap 50 high is row 49, column 0. The
// colour is passed on as given and not multiplied by the alpha, which lets a test place a colour
// above its alpha.
struct Paint {
  int64_t row, column;
  uint8_t r, g, b, a;
};

// An RGBA bitmap of the makers' layout holding `paints`.
Ref<CGContext> bitmapWith(double width, double height, const std::vector<Paint>& paints) {
  auto bitmap = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(width, height));
  for (const auto& p : paints) {
    const double rgb[3] = {double(p.r), double(p.g), double(p.b)};
    PCSetPixel(p.row, p.column, CGBitmapContextGetData(bitmap.get()), rgb, p.a, width, height);
  }
  return bitmap;
}

Ref<CIImage> imageWith(double width, double height, const std::vector<Paint>& paints) {
  auto bitmap = bitmapWith(width, height, paints);
  auto snapshot = Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
  return CIImage::imageWithCGImage(snapshot.get());
}

// What the effect paints: an opaque green square at the bottom-left corner.
constexpr CGRect kEffectSquare = {{0, 0}, {2, 2}};

class RecordingFilter : public PCCocoaFilter {
public:
  // What one run of the hook received. The image is kept as copied bytes, so it can be examined
  // after the call has returned and the bitmap has changed.
  struct Call {
    CGRect bounds, extent;
    CGAffineTransform transform;
    Pixels image;
    // Read from the base's `_initialImage` during the call: the tests expect it to be set on the
    // host-bitmap path and null on the image path.
    bool hadInitialImage;
  };
  // Grows with each call and is not emptied by the filter, so a test that loops over cases makes a
  // new filter or clears this before counting.
  std::vector<Call> calls;
  bool stretch = true;
  bool raises = false;
  bool paints = false;

  using PCCocoaFilter::convertContext;
  using PCCocoaFilter::convertContextSize;

  bool maximizeAlpha() override { return stretch; }
  // The order matters. Arguments and transformation are recorded before the base step can alter
  // anything. The square is painted after the base step, which on the host bitmap puts the content
  // back or removes it. Raising comes last, so the exception finds a bitmap already drawn on.
  void performCoreFilter(CGContextRef context, CGImageRef image, CGRect bounds, CGRect extent) override {
    calls.push_back(
        {bounds, extent, CGContextGetCTM(context), image ? pixelsOf(image) : Pixels{}, _initialImage != nullptr});
    PCCocoaFilter::performCoreFilter(context, image, bounds, extent);
    if (paints) {
      CGContextSetRGBFillColor(context, 0, 1, 0, 1);
      CGContextFillRect(context, kEffectSquare);
    }
    if (raises) throw NSException("TestHookException", "the effect failed");
  }
};

// Compares exactly, with no tolerance. A failure is reported at this helper's line, so loops name
// their case with SCOPED_TRACE.
void expectRect(CGRect actual, CGRect expected) {
  EXPECT_TRUE(CGRectEqualToRect(actual, expected)) << "(" << actual.origin.x << ", " << actual.origin.y << ", "
                                                   << actual.size.width << ", " << actual.size.height << ")";
}

void expectTransform(CGAffineTransform actual, CGAffineTransform expected) {
  EXPECT_TRUE(CGAffineTransformEqualToTransform(actual, expected))
      << "[" << actual.a << " " << actual.b << " " << actual.c << " " << actual.d << " " << actual.tx << " "
      << actual.ty << "]";
}

class CocoaFilterTest : public LeakCheckedTest {
protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    filter = tamsel::make<RecordingFilter>();
  }
  // The filter is released before the base class's TearDown; left alone, the member would live
  // until the fixture is destroyed, which is after that call. The localization hook belongs to no
  // filter, so it is cleared for the next test.
  void TearDown() override {
    filter.reset();
    tamsel::setLocalizationHook(nullptr);
    LeakCheckedTest::TearDown();
  }
  Ref<RecordingFilter> filter;
};

// ---- Image path ----

TEST_F(CocoaFilterTest, NoInputGivesNoOutput) {
  EXPECT_FALSE(filter->outputImage());
  EXPECT_TRUE(filter->calls.empty());
}

TEST_F(CocoaFilterTest, EmptyOrInfiniteInputComesBackAsTheSameObject) {
  // `emptyImage` has an infinite extent here, while cropping to a zero rectangle gives an empty
  // one. The table's Refs keep the inputs alive, so comparing addresses is meaningful.
  const std::pair<const char*, Ref<CIImage>> inputs[] = {
      {"infinite", CIImage::emptyImage()},
      {"empty", imageWith(4, 4, {{0, 0, 9, 9, 9, 255}})->imageByCroppingToRect(CGRectMake(0, 0, 0, 0))},
  };
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    filter->setValue(Value(input), kCIInputImageKey);
    EXPECT_EQ(filter->outputImage().get(), input.get());
    EXPECT_TRUE(filter->calls.empty());
  }
}

TEST_F(CocoaFilterTest, ContentOfAnyExtentIsDrawnWholeAtTheBitmapsCorner) {
  // Each input has an opaque red pixel at its extent's bottom-left corner and
  // a blue one at its top-right whole pixel; a green pixel beyond a
  // fractional edge is cut away with the fraction.
  const uint8_t red[4] = {255, 0, 0, 255};
  const uint8_t blue[4] = {0, 0, 255, 255};
  struct Case {
    const char* name;
    Ref<CIImage> input;
    CGRect extent;  // of the output, and the hook's
  };
  // Fractions are cut at the right and at the top. In the 10.5-high case the image has 20 rows, so
  // the whole ones are 19 up to 10: the blue pixel sits in row 10, and the green one in row 9, of
  // which just half lies inside.
  const Case cases[] = {
      {"moved to (20, 30)",
       imageWith(100, 50, {{49, 0, 255, 0, 0, 255}, {0, 99, 0, 0, 255, 255}})
           ->imageByApplyingTransform(CGAffineTransformMakeTranslation(20, 30)),
       CGRectMake(0, 0, 100, 50)},
      {"10.5 wide",
       imageWith(20, 10, {{9, 0, 255, 0, 0, 255}, {0, 9, 0, 0, 255, 255}, {0, 10, 0, 255, 0, 255}})
           ->imageByCroppingToRect(CGRectMake(0, 0, 10.5, 10)),
       CGRectMake(0, 0, 10, 10)},
      {"10.5 high",
       imageWith(10, 20, {{19, 0, 255, 0, 0, 255}, {10, 9, 0, 0, 255, 255}, {9, 9, 0, 255, 0, 255}})
           ->imageByCroppingToRect(CGRectMake(0, 0, 10, 10.5)),
       CGRectMake(0, 0, 10, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    filter = tamsel::make<RecordingFilter>();
    filter->setValue(Value(c.input), kCIInputImageKey);
    auto output = filter->outputImage();
    expectRect(output->extent(), c.extent);
    ASSERT_EQ(filter->calls.size(), 1u);
    expectRect(filter->calls[0].extent, c.extent);
    // The red and blue pixels sit in opposite corners, so the bounds of the visible content equal
    // the whole extent; content drawn out of place would shift or shrink them.
    expectRect(filter->calls[0].bounds, c.extent);
    const auto pixels = pixelsOf(output.get());
    const size_t top = 0, bottom = pixels.height - 1, right = pixels.width - 1;
    EXPECT_EQ(std::memcmp(pixels.at(bottom, 0), red, 4), 0);
    EXPECT_EQ(std::memcmp(pixels.at(top, right), blue, 4), 0);
    // Nothing else was painted: the corners are not smeared by a rescale.
    EXPECT_EQ(pixels.at(bottom, 1)[3], 0);
    EXPECT_EQ(pixels.at(top, right - 1)[3], 0);
  }
}

TEST_F(CocoaFilterTest, ImagePathBitmapHoldsTheInputByteForByte) {
  // Without the stretch the bitmap is the input as it was drawn: a 37-pixel
  // row is not a whole number of 16-pixel blocks; lone pixels sit in
  // otherwise transparent blocks, one with a colour above its alpha.
  filter->stretch = false;
  // In 16-pixel blocks a row splits into columns 0 to 15, 16 to 31 and a rest of five, 32 to 36.
  // Columns 35 and 36 put content into the rest, columns 17 and 20 into the second block.
  auto input = imageWith(37, 5,
                         {{0, 0, 1, 2, 3, 4},
                          {0, 36, 200, 0, 0, 255},
                          {2, 17, 0, 0, 0, 1},
                          {4, 20, 250, 10, 10, 40},
                          {4, 35, 9, 9, 9, 9}});
  filter->setValue(Value(input), kCIInputImageKey);
  EXPECT_EQ(pixelsOf(filter->outputImage().get()), pixelsOf(input.get()));
}

TEST_F(CocoaFilterTest, ImagePathScanMatchesTheScanOfTheDrawnBitmap) {
  // The image path copies the input's rows itself and scans them as it
  // goes; its bounds and stretched pixels must be those of the raster scan
  // over the input drawn into a fresh bitmap by the drawing service.
  struct Case {
    const char* name;
    double width, height;
    std::vector<Paint> paints;
  };
  // In the fourth case rows 1, 3, 5 and 6 widen the column range step by step: 20 alone, 16 to 20,
  // 2 to 20, then 2 to 31. The last case has alpha 255 already, so the stretch has nothing to
  // raise.
  const std::vector<Case> cases = {
      {"one pixel", 1, 1, {{0, 0, 10, 10, 10, 10}}},
      {"transparent", 19, 3, {}},
      {"corners", 37, 5, {{0, 0, 9, 9, 9, 200}, {4, 36, 1, 1, 1, 40}}},
      {"inner rows and columns widen the bounds later",
       33,
       7,
       {{3, 16, 5, 5, 5, 90}, {1, 20, 5, 5, 5, 30}, {5, 2, 0, 0, 0, 3}, {6, 31, 7, 7, 7, 7}}},
      {"opaque stripe", 64, 3, {{1, 0, 0, 0, 0, 255}, {1, 63, 255, 255, 255, 255}}},
  };
  for (const auto& c : cases) {
    for (bool stretch : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stretch ? ", stretch" : ""));
      auto reference = bitmapWith(c.width, c.height, {});
      auto input = imageWith(c.width, c.height, c.paints);
      auto rendered =
          Ref<CGImage>::adopt(CIContext::contextWithOptions(nullptr)->createCGImage(input.get(), input->extent()));
      CGContextDrawImage(reference.get(), CGRectMake(0, 0, c.width, c.height), rendered.get());
      // With the stretch on, this scan also rewrites the alphas of `reference`. It must run before
      // the pixels are compared below, where the reference stands for the stretched result.
      const CGRect expected = PCPixelRectForBitmapContext(reference.get(), stretch, c.width, c.height);

      filter = tamsel::make<RecordingFilter>();
      filter->stretch = stretch;
      filter->setValue(Value(input), kCIInputImageKey);
      auto output = filter->outputImage();
      // Holds for the transparent case too: on this path the hook is called even when nothing is
      // visible.
      ASSERT_EQ(filter->calls.size(), 1u);
      expectRect(filter->calls[0].bounds, expected);
      EXPECT_EQ(pixelsOf(output.get()), pixelsOf(reference.get()));
    }
  }
}

TEST_F(CocoaFilterTest, ImagePathWritesEveryByteOfRecycledMemory) {
  // The working bitmap's memory is not cleared before the input goes in; a
  // large block freed just before, full of a pattern, must not show through
  // anywhere, row padding included (601 pixels: 12 bytes of it per row), on
  // the row-copy path and on the drawn path (a half-pixel extent).
  constexpr double kWidth = 601, kHeight = 500;
  filter->stretch = false;
  auto dot = imageWith(kWidth, kHeight, {{250, 300, 1, 2, 3, 4}});
  struct Case {
    const char* name;
    Ref<CIImage> input;
  };
  const Case cases[] = {{"row copy", dot},
                        {"drawn", dot->imageByApplyingTransform(CGAffineTransformMakeTranslation(0.5, 0))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // 602 pixels take 2408 bytes, which rounds up to 2416 in steps of 16, the same as the 2404
      // bytes of 601 pixels, so the freed block has the size of the working bitmap. The braces
      // free it before the filter allocates.
      auto used = Ref<CGContext>::adopt(PCBitmapContextCreateGenericRGB(kWidth + 1, kHeight));
      std::memset(CGBitmapContextGetData(used.get()), 0xAB,
                  CGBitmapContextGetBytesPerRow(used.get()) * CGBitmapContextGetHeight(used.get()));
    }
    filter->setValue(Value(c.input), kCIInputImageKey);
    auto output = filter->outputImage();
    auto rendered =
        Ref<CGImage>::adopt(CIContext::contextWithOptions(nullptr)->createCGImage(output.get(), output->extent()));
    // Reads the raw data because pixelsOf drops the row padding, which has to be counted here.
    auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(rendered.get())));
    const uint8_t* bytes = CFDataGetBytePtr(data.get());
    const size_t length = CFDataGetLength(data.get());
    // The one painted pixel has bytes 1 to 4, and moving it by half a pixel just spreads values of
    // that size, so a byte of 0xAB (171) would have to come from the old pattern. The count of
    // non-zero bytes after it rules out an output that passes by being blank.
    EXPECT_EQ(std::count(bytes, bytes + length, 0xAB), 0);
    EXPECT_GT(std::count_if(bytes, bytes + length, [](uint8_t b) { return b != 0; }), 0);
  }
}

TEST_F(CocoaFilterTest, InputWithAnOffsetExtentStartsAtTheOrigin) {
  // A blur grows its input's extent by ⌈3σ⌉ on every side: (−3, −3, 100, 50).
  auto blur = CIFilter::filterWithName("CIGaussianBlur");
  blur->setValue(Value(imageWith(94, 44, {{20, 40, 0, 0, 255, 255}})), kCIInputImageKey);
  blur->setValue(Value::number(1), kCIInputRadiusKey);
  auto input = blur->outputImage();
  // 94 + 2 · 3 = 100 and 44 + 2 · 3 = 50. Asserted first, so a blur with another extent fails here
  // and is not mistaken for an error of the filter.
  ASSERT_TRUE(CGRectEqualToRect(input->extent(), CGRectMake(-3, -3, 100, 50)));

  filter->setValue(Value(input), kCIInputImageKey);
  auto output = filter->outputImage();
  expectRect(output->extent(), CGRectMake(0, 0, 100, 50));
  ASSERT_EQ(filter->calls.size(), 1u);
  expectRect(filter->calls[0].extent, CGRectMake(0, 0, 100, 50));
  // The blurred dot sits at row 20 + 3, column 40 + 3 of the bitmap.
  EXPECT_EQ(filter->calls[0].bounds.origin.x + filter->calls[0].bounds.size.width / 2, 43.5);
  // Comparing with zero and not with a colour keeps the check independent of how the blur spreads
  // its values.
  EXPECT_GT(pixelsOf(output.get()).at(23, 43)[3], 0);
}

// Unlike the host-bitmap path, which skips the hook when nothing is visible, this path still runs
// it, with zero bounds and the full extent. An effect therefore has to cope with an empty
// rectangle.
TEST_F(CocoaFilterTest, TransparentInputStillCallsTheEffect) {
  filter->setValue(Value(imageWith(10, 10, {})), kCIInputImageKey);
  auto output = filter->outputImage();
  ASSERT_EQ(filter->calls.size(), 1u);
  expectRect(filter->calls[0].bounds, CGRectZero);
  expectRect(filter->calls[0].extent, CGRectMake(0, 0, 10, 10));
  EXPECT_FALSE(filter->calls[0].hadInitialImage);
}

TEST_F(CocoaFilterTest, ImagePathStretchesTheBitmapAndLendsTheRendering) {
  // Most opaque alpha 128: the bitmap's alphas are stretched in place, the
  // effect's image is the unstretched rendering, unless the filter says no.
  const std::vector<Paint> content = {{1, 2, 64, 0, 0, 128}, {3, 5, 0, 32, 0, 64}};
  for (bool stretch : {true, false}) {
    SCOPED_TRACE(stretch ? "stretch" : "no stretch");
    filter = tamsel::make<RecordingFilter>();
    filter->stretch = stretch;
    filter->setValue(Value(imageWith(8, 6, content)), kCIInputImageKey);
    auto output = pixelsOf(filter->outputImage().get());
    ASSERT_EQ(filter->calls.size(), 1u);
    const auto& call = filter->calls[0];
    // Columns 2 to 5 give x = 2 and width 4. Rows 1 to 3 give height 3 and, counted from the
    // bottom of 6 rows, y = 6 − 1 − 3 = 2.
    expectRect(call.bounds, CGRectMake(2, 2, 4, 3));
    EXPECT_EQ(call.image.at(1, 2)[3], 128);
    EXPECT_EQ(call.image.at(3, 5)[3], 64);
    // The red byte stays 64 in both rounds, since the stretch changes alphas and not colours.
    // Alpha 128 becomes 255, and 64 becomes 127, as 64 · 255 / 128 = 127.5 loses its fraction.
    EXPECT_EQ(output.at(1, 2)[0], 64);
    EXPECT_EQ(output.at(1, 2)[3], stretch ? 255 : 128);
    EXPECT_EQ(output.at(3, 5)[3], stretch ? 127 : 64);
  }
}

// `inputHideOriginal` acts differently on the two paths: here the content pixel must remain beside
// the effect's square, while on the host bitmap the same setting clears it. The square covers rows
// 4 and 5, columns 0 and 1, away from the content at row 0, column 5.
TEST_F(CocoaFilterTest, HidingTheOriginalKeepsTheContentOnTheImagePath) {
  filter->paints = true;
  filter->setValue(Value::boolean(true), "inputHideOriginal");
  filter->setValue(Value(imageWith(6, 6, {{0, 5, 10, 20, 30, 255}})), kCIInputImageKey);
  auto output = pixelsOf(filter->outputImage().get());
  const uint8_t content[4] = {10, 20, 30, 255};
  const uint8_t green[4] = {0, 255, 0, 255};
  EXPECT_EQ(std::memcmp(output.at(0, 5), content, 4), 0);
  EXPECT_EQ(std::memcmp(output.at(5, 0), green, 4), 0);
}

// The body has only to let the exception pass out of outputImage while the working objects exist;
// what is left behind is for the fixture to find.
TEST_F(CocoaFilterTest, RaisingHookOnTheImagePathLeaksNothing) {
  filter->raises = true;
  filter->setValue(Value(imageWith(6, 6, {{2, 2, 9, 9, 9, 200}})), kCIInputImageKey);
  EXPECT_THROW(filter->outputImage(), NSException);
}

// ---- Conversion context ----

TEST_F(CocoaFilterTest, ConversionContextIsRemadeOnlyForWiderOrTallerInputs) {
  struct Step {
    double width, height;
    bool remade;
    CGSize size;  // what the context was made for afterwards
  };
  // A remake takes the new input's size and not the larger of both: after 80 × 80 the earlier
  // width of 100 is forgotten, so 100 × 80 needs a third context. The last two inputs fit and
  // leave the context and its recorded size as they are.
  const Step steps[] = {
      {100, 50, true, {100, 50}},  {80, 80, true, {80, 80}},  // taller
      {100, 80, true, {100, 80}},                             // wider than 80
      {60, 60, false, {100, 80}},                             // fits
      {100, 80, false, {100, 80}},                            // fits exactly
  };
  // Starts null, so the context made by the first step counts as a remake.
  Ref<CIContext> previous;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + " × " + std::to_string(step.height));
    auto input = imageWith(step.width, step.height, {{0, 0, 200, 0, 0, 255}});
    auto converted = Ref<CGImage>::adopt(filter->newCGImageFromCIImage(input.get()));
    ASSERT_TRUE(converted);
    EXPECT_EQ(CGImageGetWidth(converted.get()), size_t(step.width));
    EXPECT_EQ(CGImageGetHeight(converted.get()), size_t(step.height));
    EXPECT_EQ(pixelsOf(converted.get()).at(0, 0)[0], 200);
    ASSERT_TRUE(filter->convertContext);
    // `previous` holds the old context, so a new one cannot take its address.
    EXPECT_EQ(filter->convertContext.get() != previous.get(), step.remade);
    EXPECT_TRUE(CGSizeEqualToSize(filter->convertContextSize, step.size));
    previous = filter->convertContext;
  }
}

TEST_F(CocoaFilterTest, FailedRemakeLeavesNoContextAndTheNextConversionMakesOne) {
  auto first = Ref<CGImage>::adopt(filter->newCGImageFromCIImage(imageWith(4, 4, {}).get()));
  ASSERT_TRUE(filter->convertContext);
  // An infinite extent is wider than any context and no carrier can hold it.
  EXPECT_THROW(Ref<CGImage>::adopt(filter->newCGImageFromCIImage(CIImage::emptyImage().get())), NSException);
  EXPECT_FALSE(filter->convertContext);
  auto next = Ref<CGImage>::adopt(filter->newCGImageFromCIImage(imageWith(3, 3, {}).get()));
  EXPECT_TRUE(next);
  // 3 × 3 would have fitted the first context of 4 × 4, so this size shows that a new one was made
  // after the failure and the old record was not reused.
  EXPECT_TRUE(CGSizeEqualToSize(filter->convertContextSize, CGSizeMake(3, 3)));
}

// ---- Host-bitmap path ----

TEST_F(CocoaFilterTest, TransparentHostBitmapIsLeftAloneAndItsSnapshotReturned) {
  auto host = bitmapWith(7, 5, {});
  CGContextSetRGBFillColor(host.get(), 0, 0, 0, 0);
  const Pixels before = pixelsOf(host.get());
  auto entry = Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(host.get(), 1));
  // On this path nothing visible means no call of the hook at all, though the caller still gets a
  // snapshot that it has to release.
  EXPECT_TRUE(filter->calls.empty());
  EXPECT_EQ(pixelsOf(host.get()), before);
  ASSERT_TRUE(entry);
  EXPECT_EQ(pixelsOf(entry.get()), before);
}

TEST_F(CocoaFilterTest, HostBitmapEffectSeesStretchedAlphaAndContentComesBackUnstretched) {
  struct Case {
    const char* name;
    bool stretch;
    uint8_t greatest;  // alpha at (1, 2); (3, 5) has 64
    // Alphas the hook's image must show at (1, 2) and (3, 5). With 128 as the greatest, 64 becomes
    // 127; with a pixel already at 255 there is nothing to stretch and 64 stays.
    uint8_t seenGreatest, seenOther;
  };
  const Case cases[] = {
      {"stretch", true, 128, 255, 127},
      {"no stretch", false, 128, 128, 64},
      {"already opaque", true, 255, 255, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    filter = tamsel::make<RecordingFilter>();
    filter->stretch = c.stretch;
    auto host = bitmapWith(8, 6, {{1, 2, 64, 0, 0, c.greatest}, {3, 5, 0, 32, 0, 64}});
    const Pixels before = pixelsOf(host.get());

    auto entry = Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(host.get(), 1));
    ASSERT_EQ(filter->calls.size(), 1u);
    const auto& call = filter->calls[0];
    EXPECT_TRUE(call.hadInitialImage);
    expectRect(call.bounds, CGRectMake(2, 2, 4, 3));
    expectRect(call.extent, CGRectMake(0, 0, 8, 6));
    EXPECT_EQ(call.image.at(1, 2)[0], 64);
    EXPECT_EQ(call.image.at(1, 2)[3], c.seenGreatest);
    EXPECT_EQ(call.image.at(3, 5)[3], c.seenOther);
    EXPECT_EQ(pixelsOf(host.get()), before) << "the base step puts the entry content back";
    // The returned snapshot has the unstretched alphas, so it must hold the state from before the
    // stretch, whatever the hook saw.
    EXPECT_EQ(pixelsOf(entry.get()), before);
  }
}

TEST_F(CocoaFilterTest, HostBitmapSnapshotAndScanMatchTheirPlatformCallsForAnyRowLayout) {
  // The makers' 16-byte row layout is snapshotted and scanned in one pass; a
  // host bitmap with longer rows goes through the platform's snapshot and the
  // raster scan. Both must give what those calls give.
  const std::vector<Paint> content = {{0, 6, 9, 9, 9, 100}, {4, 1, 1, 2, 3, 50}, {5, 7, 0, 0, 0, 2}};
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
  // Eight pixels take 32 bytes, which is the makers' row length; 48 leaves 16 bytes of padding
  // after each row and so takes the other route.
  for (size_t bytesPerRow : {size_t{32}, size_t{48}}) {
    SCOPED_TRACE(bytesPerRow);
    filter = tamsel::make<RecordingFilter>();
    auto host = Ref<CGContext>::adopt(
        CGBitmapContextCreate(nullptr, 8, 6, 8, bytesPerRow, space.get(), kCGImageAlphaPremultipliedLast));
    // A twin with the same content, on which the platform's calls can run without touching the
    // bitmap given to the filter.
    auto reference = Ref<CGContext>::adopt(
        CGBitmapContextCreate(nullptr, 8, 6, 8, bytesPerRow, space.get(), kCGImageAlphaPremultipliedLast));
    for (CGContextRef bitmap : {host.get(), reference.get()}) {
      for (const auto& p : content) {
        // Pixels are placed by the real row length. PCSetPixel is passed the width and height but
        // no row length, so it could not be told of the 48-byte rows.
        auto* pixel = static_cast<uint8_t*>(CGBitmapContextGetData(bitmap)) + p.row * bytesPerRow + p.column * 4;
        const uint8_t bytes[4] = {p.r, p.g, p.b, p.a};
        std::memcpy(pixel, bytes, 4);
      }
    }
    // Taken before the scan, which stretches `reference` in place. `before` is then the model for
    // the returned snapshot, and `reference` itself the model for what the hook sees.
    auto before = Ref<CGImage>::adopt(CGBitmapContextCreateImage(reference.get()));
    const CGRect expected = PCPixelRectForBitmapContext(reference.get(), true, 8, 6);

    auto entry = Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(host.get(), 1));
    ASSERT_EQ(filter->calls.size(), 1u);
    expectRect(filter->calls[0].bounds, expected);
    EXPECT_EQ(CGImageGetBytesPerRow(entry.get()), bytesPerRow);
    EXPECT_EQ(pixelsOf(entry.get()), pixelsOf(before.get()));
    EXPECT_EQ(filter->calls[0].image, pixelsOf(reference.get())) << "the effect sees the stretched bitmap";
  }
}

// Hiding clears the content pixel on the host and leaves the effect's square, but the returned
// snapshot still shows the original content.
TEST_F(CocoaFilterTest, HidingTheOriginalLeavesTheEffectAloneOnTheHostBitmap) {
  filter->paints = true;
  filter->setValue(Value::boolean(true), "inputHideOriginal");
  auto host = bitmapWith(6, 6, {{0, 5, 10, 20, 30, 255}});
  const Pixels before = pixelsOf(host.get());
  auto entry = Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(host.get(), 1));
  const Pixels after = pixelsOf(host.get());
  const uint8_t clear[4] = {0, 0, 0, 0};
  const uint8_t green[4] = {0, 255, 0, 255};
  EXPECT_EQ(std::memcmp(after.at(0, 5), clear, 4), 0);
  EXPECT_EQ(std::memcmp(after.at(5, 0), green, 4), 0);
  EXPECT_EQ(pixelsOf(entry.get()), before);
}

TEST_F(CocoaFilterTest, TransformationIsScaledByTheResolutionOnlyWhileTheEffectDraws) {
  for (double resolution : {1.0, 2.0, 0.5}) {
    SCOPED_TRACE(resolution);
    filter = tamsel::make<RecordingFilter>();
    auto host = bitmapWith(4, 4, {{1, 1, 0, 0, 0, 255}});
    CGContextTranslateCTM(host.get(), 3, 1);  // the host's own transformation
    const CGAffineTransform entry = CGContextGetCTM(host.get());
    auto snapshot = Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(host.get(), resolution));
    ASSERT_EQ(filter->calls.size(), 1u);
    // At resolution 2 the scale is 0.5 while the translation stays (3, 1), because the scale
    // applies inside the host's transformation. The three resolutions are powers of two, so 1 /
    // resolution is exact and the comparison needs no tolerance.
    expectTransform(filter->calls[0].transform, CGAffineTransformScale(entry, 1 / resolution, 1 / resolution));
    expectTransform(CGContextGetCTM(host.get()), entry);
  }
}

// When the exception leaves the hook, the alphas are stretched, the square is painted and the
// transformation is scaled by 1 / 2. All three have to be undone before the exception reaches the
// caller.
TEST_F(CocoaFilterTest, RaisingHookLeavesTheHostBitmapAsItCame) {
  filter->raises = true;
  filter->paints = true;
  auto host = bitmapWith(8, 6, {{1, 2, 64, 0, 0, 128}, {4, 0, 5, 6, 7, 30}});
  CGContextTranslateCTM(host.get(), 1, 0);  // the host's own transformation
  const CGAffineTransform entryTransform = CGContextGetCTM(host.get());
  const Pixels before = pixelsOf(host.get());
  try {
    Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(host.get(), 2));
    ADD_FAILURE() << "no exception";
  } catch (const NSException& exception) {
    EXPECT_EQ(exception.name(), "TestHookException");
  }
  EXPECT_EQ(pixelsOf(host.get()), before) << "content, unstretched alpha included, is back";
  expectTransform(CGContextGetCTM(host.get()), entryTransform);

  // The state stack is balanced: one more save and restore still finds the entry state.
  filter->raises = false;
  // Painting is still on, so this call changes the host; the returned snapshot shows the state
  // before it, which is why that is what gets compared.
  auto entry = Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(host.get(), 1));
  EXPECT_EQ(pixelsOf(entry.get()), before);
}

// ---- Description and keys ----

TEST_F(CocoaFilterTest, BaseDescriptionHasOneEntry) {
  auto attributes = filter->customAttributes();
  ASSERT_EQ(attributes->size(), 1u);
  const auto* hide = attributes->get("inputHideOriginal").dictionaryValue();
  ASSERT_TRUE(hide);
  EXPECT_EQ(hide->size(), 3u);
  EXPECT_EQ(hide->get(kCIAttributeType).stringValue(), kCIAttributeTypeBoolean);
  EXPECT_EQ(hide->get(kCIAttributeDisplayName).stringValue(), "Hide Original Content");
  // The kind is checked as well as the truth value, so a default of another kind that merely reads
  // as false does not pass.
  EXPECT_EQ(hide->get(kCIAttributeDefault).kind(), Value::Kind::Boolean);
  EXPECT_FALSE(hide->get(kCIAttributeDefault).boolValue());

  // Set after the description was first read: the next call to customAttributes must pick the hook
  // up, so a description kept from the first call would fail.
  tamsel::setLocalizationHook(
      [](std::string_view key, std::string_view, std::string_view) { return "«" + std::string(key) + "»"; });
  EXPECT_EQ(filter->customAttributes()
                ->get("inputHideOriginal")
                .dictionaryValue()
                ->get(kCIAttributeDisplayName)
                .stringValue(),
            "«Hide Original Content»");
}

// Keys and public fields are two views of the same values: set by key, then read from the field
// and by key again. An unknown key gives a none value.
TEST_F(CocoaFilterTest, KeysReachTheFields) {
  auto input = imageWith(2, 2, {});
  filter->setValue(Value(input), kCIInputImageKey);
  filter->setValue(Value::boolean(true), "inputHideOriginal");
  EXPECT_EQ(filter->inputImage.imageValue(), input.get());
  EXPECT_TRUE(filter->inputHideOriginal.boolValue());
  EXPECT_EQ(filter->valueForKey(kCIInputImageKey).imageValue(), input.get());
  EXPECT_TRUE(filter->valueForKey("inputUnknown").isNone());

  // Runs after the value was set to true, so it shows that defaults replace an existing value.
  filter->setDefaults();
  EXPECT_EQ(filter->inputHideOriginal.kind(), Value::Kind::Boolean);
  EXPECT_FALSE(filter->inputHideOriginal.boolValue());
}

// The fixture does not call setDefaults, so this is the state right after construction.
TEST_F(CocoaFilterTest, FreshFilterStartsEmpty) {
  EXPECT_TRUE(filter->inputImage.isNone());
  EXPECT_FALSE(filter->inputHideOriginal.boolValue());
  EXPECT_FALSE(filter->convertContext);
  EXPECT_TRUE(CGSizeEqualToSize(filter->convertContextSize, CGSizeZero));
}

TEST(TamselImageUnit, LoadAnswersTrue) {
  TamselImageUnit unit;
  EXPECT_TRUE(unit.load(nullptr));
}

// ---- The effect's image, resolutions that draw nothing, converting nothing ----

TEST_F(CocoaFilterTest, EffectImageLiesOnTheContentInTheWorkingBitmap) {
  // Without the stretch, the image the effect gets has the bitmap's size and
  // its very pixels, whatever the extent's fractions or origin, so that drawn
  // into `extent` it covers the content exactly; for a whole extent it is the
  // rendering itself.
  filter->stretch = false;
  // A 10.5-wide crop keeps columns 0 to 9 and loses the pixels in columns 10, 11 and 23; a
  // 10.5-high crop keeps rows 2 to 11 of the 12.
  auto picture = imageWith(24, 12,
                           {{0, 0, 9, 9, 9, 255},
                            {11, 0, 200, 0, 0, 255},
                            {0, 10, 0, 0, 200, 200},
                            {0, 11, 0, 90, 0, 90},
                            {5, 10, 1, 2, 3, 4},
                            {11, 23, 7, 7, 7, 7}});
  struct Case {
    const char* name;
    Ref<CIImage> input;
    // Fractions are dropped from the size, 10.5 becoming 10. A fractional origin does not change
    // it, so the picture moved by half a pixel still gives 24 × 12.
    size_t width, height;  // of the bitmap
  };
  const Case cases[] = {
      {"whole", picture, 24, 12},
      {"whole, moved to (20, 30)", picture->imageByApplyingTransform(CGAffineTransformMakeTranslation(20, 30)), 24, 12},
      {"10.5 wide", picture->imageByCroppingToRect(CGRectMake(0, 0, 10.5, 12)), 10, 12},
      {"10.5 high", picture->imageByCroppingToRect(CGRectMake(0, 0, 24, 10.5)), 24, 10},
      {"10.5 × 10.5", picture->imageByCroppingToRect(CGRectMake(0, 0, 10.5, 10.5)), 10, 10},
      {"half a pixel to the right: resampled",
       picture->imageByApplyingTransform(CGAffineTransformMakeTranslation(0.5, 0)), 24, 12},
      {"moved by (0.25, 0.75), 10.5 wide",
       picture->imageByCroppingToRect(CGRectMake(0, 0, 10.5, 12))
           ->imageByApplyingTransform(CGAffineTransformMakeTranslation(0.25, 0.75)),
       10, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One filter serves all the cases, so its cached conversion context carries over and just the
    // records are cleared.
    filter->calls.clear();
    filter->setValue(Value(c.input), kCIInputImageKey);
    const Pixels output = pixelsOf(filter->outputImage().get());
    ASSERT_EQ(filter->calls.size(), 1u);
    const Pixels& image = filter->calls[0].image;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image, output);
    const CGRect extent = c.input->extent();
    // Of the cases above, the two whole ones pass this test. The others are cut or resampled on
    // the way to the bitmap, so their bytes need not equal a direct rendering.
    if (extent.origin.x == std::floor(extent.origin.x) && extent.size.width == std::floor(extent.size.width) &&
        extent.size.height == std::floor(extent.size.height)) {
      auto rendering = Ref<CGImage>::adopt(filter->newCGImageFromCIImage(c.input.get()));
      EXPECT_EQ(image, pixelsOf(rendering.get()));
    }
  }
}

TEST_F(CocoaFilterTest, ResolutionThatDrawsNothingLeavesTheHostBitmapAsItCame) {
  // Alpha 128 at most, so that a stretch would show; the host's own
  // transformation must stay too.
  const double resolutions[] = {0,
                                -0.0,
                                -1,
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::denorm_min()};
  // The effect would draw at scale 1 / resolution. That is infinite for both zeros and for the
  // smallest denormal, whose reciprocal overflows, zero for the infinities and NaN for NaN. For −1
  // it is finite but negative, and that must draw nothing either.
  for (double resolution : resolutions) {
    SCOPED_TRACE(resolution);
    filter = tamsel::make<RecordingFilter>();
    filter->paints = true;
    auto host = bitmapWith(8, 6, {{1, 2, 64, 0, 0, 128}, {4, 0, 5, 6, 7, 30}});
    CGContextTranslateCTM(host.get(), 1, 0);
    const CGAffineTransform entryTransform = CGContextGetCTM(host.get());
    const Pixels before = pixelsOf(host.get());
    auto entry = Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(host.get(), resolution));
    EXPECT_TRUE(filter->calls.empty());
    EXPECT_EQ(pixelsOf(host.get()), before);
    ASSERT_TRUE(entry);
    EXPECT_EQ(pixelsOf(entry.get()), before);
    expectTransform(CGContextGetCTM(host.get()), entryTransform);
  }
}

TEST_F(CocoaFilterTest, ConvertingNoImageGivesNullAndLeavesTheCacheAlone) {
  for (bool converted : {false, true}) {
    SCOPED_TRACE(converted ? "after a conversion" : "fresh");
    filter = tamsel::make<RecordingFilter>();
    if (converted) Ref<CGImage>::adopt(filter->newCGImageFromCIImage(imageWith(4, 3, {}).get()));
    // Null in the first round and the context made for 4 × 3 in the second, so both an empty and a
    // filled cache are covered.
    const CIContext* context = filter->convertContext.get();
    const CGSize size = filter->convertContextSize;
    // Declared outside the macro so that the result can be checked and released after it;
    // CGImageRelease accepts null.
    CGImageRef image = nullptr;
    EXPECT_NO_THROW(image = filter->newCGImageFromCIImage(nullptr));
    EXPECT_EQ(image, nullptr);
    CGImageRelease(image);
    EXPECT_EQ(filter->convertContext.get(), context);
    EXPECT_TRUE(CGSizeEqualToSize(filter->convertContextSize, size));
  }
}

}  // namespace

// ---- Frames large enough to leave the caches ----

TEST_F(CocoaFilterTest, FramesOfSeveralMegabytesComeThroughBothPathsByteForByte) {
  // Frames of 8 MiB or more are copied with stores that go round the caches
  // and scanned in their source: the bytes and the bounds must be those of
  // the small frames' path. 1601 pixels make rows that are not a whole
  // number of 64-byte blocks; the content leaves a transparent margin.
  constexpr size_t kWidth = 1601, kHeight = 1400;
  // Each row takes 6404 bytes, padded to 6416, and 1400 rows make 8,982,400 bytes, just past the
  // 8,388,608 of 8 MiB.
  auto host = bitmapWith(kWidth, kHeight, {});
  auto* pixels = static_cast<uint8_t*>(CGBitmapContextGetData(host.get()));
  const size_t stride = CGBitmapContextGetBytesPerRow(host.get());
  // Content covers rows 3 to 1394 and columns 7 to 1598. The four margins differ (3, 5, 7 and 2
  // pixels), so swapped edges would show in the bounds, which come to (7, 5, 1592, 1392).
  for (size_t row = 3; row < kHeight - 5; ++row) {
    for (size_t column = 7; column < kWidth - 2; ++column) {
      // 17 is odd, so any 256 neighbouring columns run through all alphas from 0 to 255. The
      // greatest alpha is therefore 255 already and the stretch leaves the bytes alone, which is
      // why the results can be compared with `before` although the stretch is on.
      const uint8_t alpha = static_cast<uint8_t>((row * 31 + column * 17) % 256);
      uint8_t* pixel = pixels + row * stride + column * 4;
      pixel[0] = pixel[1] = static_cast<uint8_t>(alpha / 2);
      pixel[2] = static_cast<uint8_t>(alpha / 3);
      pixel[3] = alpha;
    }
  }
  const Pixels before = pixelsOf(host.get());
  const CGRect expected = PCPixelRectForBitmapContext(host.get(), true, kWidth, kHeight);

  auto snapshot = Ref<CGImage>::adopt(CGBitmapContextCreateImage(host.get()));
  filter->setValue(Value(CIImage::imageWithCGImage(snapshot.get())), kCIInputImageKey);
  EXPECT_EQ(pixelsOf(filter->outputImage().get()), before);
  ASSERT_EQ(filter->calls.size(), 1u);
  expectRect(filter->calls[0].bounds, expected);

  auto entry = Ref<CGImage>::adopt(filter->newDrawnBackdoorInContext(host.get(), 1));
  // Two, since the same filter ran the image path first; index 1 is the host-bitmap call.
  ASSERT_EQ(filter->calls.size(), 2u);
  expectRect(filter->calls[1].bounds, expected);
  EXPECT_EQ(filter->calls[1].image, before);
  EXPECT_EQ(pixelsOf(entry.get()), before);
  EXPECT_EQ(pixelsOf(host.get()), before) << "the base step puts the entry content back";
}
