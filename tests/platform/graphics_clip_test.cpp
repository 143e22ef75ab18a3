// Clips: rectangles with exact edges, paths by either rule, images and image
// masks stretched over their rectangle; every clip multiplies the last.
#include <functional>
#include <random>

#include "graphics_test_support.h"

namespace {

using namespace graphics_test;

class ClipTest : public LeakCheckedTest {};

// Fills a whole 4 × 4 bitmap with opaque white through the clip that `clip`
// sets, and returns the alpha of each pixel, rows from the top.
std::vector<int> admitted(const std::function<void(CGContextRef)>& clip) {
  auto context = makeRgba(4, 4);
  clip(context.get());
  setFill(context.get(), 1, 1, 1, 1);
  CGContextFillRect(context.get(), CGRectMake(0, 0, 4, 4));
  std::vector<int> out;
  for (size_t row = 0; row < 4; ++row) {
    for (size_t x = 0; x < 4; ++x) out.push_back(pixelAt(context.get(), x, row)[3]);
  }
  return out;
}

struct ClipCase {
  const char* name;
  std::function<void(CGContextRef)> clip;
  std::vector<int> expected;
};

// A 2 × 2 image whose top row is (255, 128) and bottom row (0, 64), in each
// of the forms a clip reads.
const std::vector<uint8_t> kLevels = {255, 128, 0, 64};

Ref<CGImage> levelsAsAlpha() {
  std::vector<uint8_t> rgba;
  for (uint8_t a : kLevels) rgba.insert(rgba.end(), {0, 0, 0, a});
  return makeImage(2, 2, 4, kCGImageAlphaPremultipliedLast, rgba);
}

TEST_F(ClipTest, EachKindAdmitsWhatItShould) {
  const ClipCase cases[] = {
      {"rectangle with exact edges",
       [](CGContextRef c) { CGContextClipToRect(c, CGRectMake(1.5, 1, 2, 2.25)); },
       {0, 32, 64, 32, 0, 128, 255, 128, 0, 128, 255, 128, 0, 0, 0, 0}},
      {"rectangle under a rotation",
       [](CGContextRef c) {
         CGContextTranslateCTM(c, 4, 0);
         CGContextRotateCTM(c, 1.5707963267948966);
         CGContextClipToRect(c, CGRectMake(0, 0, 1, 4));
       },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255}},
      {"even-odd path: a rectangle with a hole",
       [](CGContextRef c) {
         CGContextAddRect(c, CGRectMake(0, 0, 4, 4));
         CGContextAddRect(c, CGRectMake(1, 1, 2, 2));
         CGContextEOClip(c);
       },
       {255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}},
      {"non-zero path",
       [](CGContextRef c) {
         CGContextAddRect(c, CGRectMake(0, 0, 4, 4));
         CGContextAddRect(c, CGRectMake(1, 1, 2, 2));
         CGContextClip(c);
       },
       std::vector<int>(16, 255)},
      {"empty path admits nothing", [](CGContextRef c) { CGContextClip(c); }, std::vector<int>(16, 0)},
      {"image: its alpha, stretched",
       [](CGContextRef c) {
         CGContextSetInterpolationQuality(c, kCGInterpolationNone);
         CGContextClipToMask(c, CGRectMake(0, 0, 4, 4), levelsAsAlpha().get());
       },
       {255, 255, 128, 128, 255, 255, 128, 128, 0, 0, 64, 64, 0, 0, 64, 64}},
      {"gray image: its level, nothing outside its rectangle",
       [](CGContextRef c) {
         CGContextClipToMask(c, CGRectMake(1, 1, 2, 2), makeImage(2, 2, 1, kCGImageAlphaNone, kLevels).get());
       },
       {0, 0, 0, 0, 0, 255, 128, 0, 0, 0, 64, 0, 0, 0, 0, 0}},
      {"alpha-only image: its alpha",
       [](CGContextRef c) {
         CGContextClipToMask(c, CGRectMake(0, 2, 2, 2), makeImage(2, 2, 1, kCGImageAlphaOnly, kLevels).get());
       },
       {255, 128, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Bilinear between pixel centres, edge pixels continued: a quarter of
      // the way from 255 to 128 is 223, from 255 to 0 is 191.
      {"image, interpolated",
       [](CGContextRef c) { CGContextClipToMask(c, CGRectMake(0, 0, 4, 4), levelsAsAlpha().get()); },
       {255, 223, 160, 128, 191, 171, 132, 112, 64, 68, 76, 80, 0, 16, 48, 64}},
      {"image mask: 1 − sample",
       [](CGContextRef c) { CGContextClipToMask(c, CGRectMake(2, 0, 2, 2), makeMask(2, 2, kLevels).get()); },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 255, 191}},
      {"image mask with a reversed decode array: the sample itself",
       [](CGContextRef c) {
         const CGFloat decode[] = {1, 0};
         CGContextClipToMask(c, CGRectMake(2, 0, 2, 2), makeMask(2, 2, kLevels, decode).get());
       },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 128, 0, 0, 0, 64}},
      {"image mask flipped by the transformation",
       [](CGContextRef c) {
         CGContextTranslateCTM(c, 0, 4);
         CGContextScaleCTM(c, 1, -1);
         CGContextClipToMask(c, CGRectMake(2, 0, 2, 2), makeMask(2, 2, kLevels).get());
       },
       {0, 0, 255, 191, 0, 0, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(admitted(c.clip), c.expected);
  }
}

TEST_F(ClipTest, ClipsIntersectByMultiplication) {
  // Alpha 128 through a mask that admits 128 everywhere: 64.
  const auto halfMask = [](CGContextRef c) {
    CGContextClipToMask(c, CGRectMake(0, 0, 4, 4), makeMask(1, 1, {127}).get());
  };
  EXPECT_EQ(admitted([&](CGContextRef c) {
              CGContextSetInterpolationQuality(c, kCGInterpolationNone);
              halfMask(c);
              CGContextClipToMask(c, CGRectMake(0, 0, 4, 4), levelsAsAlpha().get());
              CGContextClipToRect(c, CGRectMake(0, 0, 3.5, 4));
            }),
            (std::vector<int>{128, 128, 64, 32, 128, 128, 64, 32, 0, 0, 32, 16, 0, 0, 32, 16}));
  // An even-odd ring times a rectangle on its left half.
  EXPECT_EQ(admitted([](CGContextRef c) {
              CGContextClipToRect(c, CGRectMake(0, 0, 2, 4));
              CGContextAddRect(c, CGRectMake(0, 0, 4, 4));
              CGContextAddRect(c, CGRectMake(1, 1, 2, 2));
              CGContextEOClip(c);
            }),
            (std::vector<int>{255, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0}));
  // A path covering whole pixels after an image clip keeps the image's levels.
  EXPECT_EQ(admitted([](CGContextRef c) {
              CGContextSetInterpolationQuality(c, kCGInterpolationNone);
              CGContextClipToMask(c, CGRectMake(0, 0, 4, 4), levelsAsAlpha().get());
              CGContextAddRect(c, CGRectMake(0, 0, 3, 4));
              CGContextClip(c);
            }),
            (std::vector<int>{255, 255, 128, 0, 255, 255, 128, 0, 0, 0, 64, 0, 0, 0, 64, 0}));
}

enum class ImageForm { Rgba, AlphaOnly, Gray, Mask, DecodedMask };

// `samples` (width × height) as the coverage of an image of the given form,
// each sample repeated over scale × scale pixels.
Ref<CGImage> coverageImage(ImageForm form, const std::vector<uint8_t>& samples, size_t width, size_t height,
                           size_t scale) {
  std::vector<uint8_t> scaled;
  for (size_t row = 0; row < height * scale; ++row) {
    for (size_t x = 0; x < width * scale; ++x) scaled.push_back(samples[row / scale * width + x / scale]);
  }
  static const CGFloat kDecode[] = {0.2, 0.9};
  switch (form) {
    case ImageForm::Rgba: {
      std::vector<uint8_t> rgba;
      for (uint8_t a : scaled) rgba.insert(rgba.end(), {0, 0, 0, a});
      return makeImage(width * scale, height * scale, 4, kCGImageAlphaPremultipliedLast, rgba);
    }
    case ImageForm::AlphaOnly:
      return makeImage(width * scale, height * scale, 1, kCGImageAlphaOnly, scaled);
    case ImageForm::Gray:
      return makeImage(width * scale, height * scale, 1, kCGImageAlphaNone, scaled);
    case ImageForm::Mask:
      return makeMask(width * scale, height * scale, scaled);
    case ImageForm::DecodedMask:
      return makeMask(width * scale, height * scale, scaled, kDecode);
  }
  return {};
}

// An image clipped to or drawn at scale ±1 gives its pixels as they are; the
// same image at twice the size, sampled nearest at scale ±1/2, reaches the
// same pixels through the general sampling. Both must give exactly the same
// bytes, at any offset, partly off the bitmap, flipped, and under a clip.
TEST_F(ClipTest, WholePixelImageMatchesTheGeneralSampling) {
  constexpr size_t kWidth = 24, kHeight = 20;
  std::mt19937 random(20261222);
  for (bool draw : {false, true}) {
    for (ImageForm form :
         {ImageForm::Rgba, ImageForm::AlphaOnly, ImageForm::Gray, ImageForm::Mask, ImageForm::DecodedMask}) {
      for (unsigned trial = 0; trial < 8; ++trial) {
        const size_t width = 3 + random() % 14, height = 3 + random() % 10;
        std::vector<uint8_t> samples(width * height);
        for (uint8_t& sample : samples) sample = static_cast<uint8_t>(random());
        const CGRect rect = CGRectMake(static_cast<int>(random() % 20) - 6, static_cast<int>(random() % 16) - 5,
                                       static_cast<CGFloat>(width), static_cast<CGFloat>(height));
        const bool flipX = trial & 1, flipY = trial & 2, earlierClip = trial & 4;
        const auto resultBytes = [&](size_t scale) {
          auto context = makeRgba(kWidth, kHeight);
          fillAll(context.get(), {40, 30, 20, 80});
          if (earlierClip) {
            CGContextAddEllipseInRect(context.get(), CGRectMake(2, 1, 19, 17));
            CGContextClip(context.get());
          }
          CGContextSetInterpolationQuality(context.get(), kCGInterpolationNone);
          CGContextTranslateCTM(context.get(), flipX ? kWidth : 0, flipY ? kHeight : 0);
          CGContextScaleCTM(context.get(), flipX ? -1 : 1, flipY ? -1 : 1);
          setFill(context.get(), 1, 0.5, 0.25, 0.75);
          const auto image = coverageImage(form, samples, width, height, scale);
          if (draw) {
            CGContextDrawImage(context.get(), rect, image.get());
          } else {
            CGContextClipToMask(context.get(), rect, image.get());
            CGContextFillRect(context.get(), CGRectMake(0, 0, kWidth, kHeight));
          }
          const auto* data = static_cast<const uint8_t*>(CGBitmapContextGetData(context.get()));
          return std::vector<uint8_t>(data, data + kWidth * kHeight * 4);
        };
        EXPECT_EQ(resultBytes(1), resultBytes(2))
            << (draw ? "draw" : "clip") << ", form " << static_cast<int>(form) << ", trial " << trial << ", " << width
            << " x " << height << " at (" << rect.origin.x << ", " << rect.origin.y << ")";
      }
    }
  }
}

// Image masks with transparent margins, rows of nothing, runs of zeros
// inside and coverage up to their edges, and whole-pixel rectangular paths
// (full coverage, under which the earlier mask's rows stay as they are), at
// offsets partly off the bitmap, two to four at a time: each pixel admits
// the product of what each clip admits there, rounded at each step.
TEST_F(ClipTest, MasksWithEmptyMarginsIntersectExactly) {
  constexpr size_t kWidth = 40, kHeight = 12;
  struct Placed {
    bool path;  // a rectangle admitting everything inside, else a mask image
    std::vector<uint8_t> samples;
    int x, top;  // image pixel (0, 0) lands on bitmap column x, memory row top
    size_t width, height;
  };
  std::mt19937 random(7);
  const auto makePlaced = [&](bool path) {
    Placed p{path,
             {},
             static_cast<int>(random() % 16) - 6,
             static_cast<int>(random() % 8) - 3,
             8 + random() % 30,
             3 + random() % 9};
    const size_t margin = random() % 10;
    for (size_t row = 0; row < p.height; ++row) {
      const bool emptyRow = random() % 4 == 0;
      for (size_t x = 0; x < p.width; ++x) {
        const bool outside = emptyRow || x < margin || x + margin / 2 >= p.width || (x / 5 % 3 == 1);
        // Sample 255 admits nothing.
        p.samples.push_back(path ? 0 : outside ? 255 : random() % 3 == 0 ? 0 : static_cast<uint8_t>(random()));
      }
    }
    return p;
  };
  const auto admits = [](const Placed& p, int column, int row) {
    const int ix = column - p.x, iy = row - p.top;
    if (ix < 0 || iy < 0 || ix >= int(p.width) || iy >= int(p.height)) return 0;
    return 255 - p.samples[size_t(iy) * p.width + size_t(ix)];
  };
  for (unsigned trial = 0; trial < 32; ++trial) {
    std::vector<Placed> clips;
    // Masks first, then paths or masks in any order: paths after paths too.
    clips.push_back(makePlaced(false));
    for (size_t k = 0; k < 1 + trial % 3; ++k) clips.push_back(makePlaced(random() % 2 == 0));
    auto context = makeRgba(kWidth, kHeight);
    CGContextSetInterpolationQuality(context.get(), kCGInterpolationNone);
    for (const Placed& p : clips) {
      const CGRect rect =
          CGRectMake(p.x, double(kHeight) - p.top - double(p.height), double(p.width), double(p.height));
      if (p.path) {
        CGContextAddRect(context.get(), rect);
        CGContextClip(context.get());
      } else {
        CGContextClipToMask(context.get(), rect, makeMask(p.width, p.height, p.samples).get());
      }
    }
    setFill(context.get(), 1, 1, 1, 1);
    CGContextFillRect(context.get(), CGRectMake(0, 0, kWidth, kHeight));
    for (size_t row = 0; row < kHeight; ++row) {
      for (size_t x = 0; x < kWidth; ++x) {
        int expected = 255;
        for (const Placed& p : clips) expected = (expected * admits(p, int(x), int(row)) + 127) / 255;
        ASSERT_EQ(pixelAt(context.get(), x, row)[3], expected) << "trial " << trial << ", pixel " << x << ", " << row;
      }
    }
  }
}

// A narrowed clip may use the rows of the clip it narrowed; they stay valid
// after that clip's state is gone, and restoring brings the wider clip back.
TEST_F(ClipTest, NarrowedClipOutlivesTheClipItNarrowed) {
  auto context = makeRgba(6, 2);
  CGContextSaveGState(context.get());
  CGContextClipToMask(context.get(), CGRectMake(0, 0, 6, 2),
                      makeMask(6, 2, {0, 127, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0}).get());
  CGContextSaveGState(context.get());
  CGContextAddRect(context.get(), CGRectMake(0, 0, 5, 2));
  CGContextClip(context.get());
  CGContextRestoreGState(context.get());
  CGContextAddRect(context.get(), CGRectMake(1, 0, 5, 2));
  CGContextClip(context.get());  // narrows the mask, which this state alone holds
  CGContextAddRect(context.get(), CGRectMake(0, 1, 6, 1));
  CGContextClip(context.get());  // and again: the top row only
  setFill(context.get(), 1, 1, 1, 1);
  CGContextFillRect(context.get(), CGRectMake(0, 0, 6, 2));
  std::vector<int> alphas;
  for (size_t row = 0; row < 2; ++row) {
    for (size_t x = 0; x < 6; ++x) alphas.push_back(pixelAt(context.get(), x, row)[3]);
  }
  EXPECT_EQ(alphas, (std::vector<int>{0, 128, 255, 0, 255, 255, 0, 0, 0, 0, 0, 0}));
  CGContextRestoreGState(context.get());
  setFill(context.get(), 1, 1, 1, 1);
  CGContextFillRect(context.get(), CGRectMake(0, 0, 6, 2));
  EXPECT_EQ(pixelAt(context.get(), 0, 1), (Pixel{255, 255, 255, 255}));
}

TEST_F(ClipTest, EvenOddRectangleWithAnEllipseInside) {
  auto context = makeRgba(40, 40);
  CGContextAddRect(context.get(), CGRectMake(0, 0, 40, 40));
  CGContextAddEllipseInRect(context.get(), CGRectMake(10, 10, 20, 20));
  CGContextEOClip(context.get());
  setFill(context.get(), 0, 0, 1, 1);
  CGContextFillRect(context.get(), CGRectMake(0, 0, 40, 40));
  EXPECT_EQ(pixelAt(context.get(), 20, 20), (Pixel{0, 0, 0, 0}));  // inside the ellipse
  EXPECT_EQ(pixelAt(context.get(), 2, 2), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(pixelAt(context.get(), 11, 11), (Pixel{0, 0, 255, 255}));  // corner outside the ellipse
  EXPECT_EQ(pixelAt(context.get(), 28, 20), (Pixel{0, 0, 0, 0}));
  // The ellipse's edge at x = 10 is anti-aliased.
  const int edge = pixelAt(context.get(), 10, 19)[3];
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
}

TEST_F(ClipTest, SavedStatesKeepTheirClip) {
  auto context = makeRgba(4, 1);
  setFill(context.get(), 1, 1, 1, 1);
  CGContextAddRect(context.get(), CGRectMake(0, 0, 3, 1));
  CGContextClip(context.get());
  CGContextSaveGState(context.get());
  CGContextAddRect(context.get(), CGRectMake(1, 0, 3, 1));
  CGContextClip(context.get());
  CGContextFillRect(context.get(), CGRectMake(0, 0, 4, 1));
  EXPECT_EQ(pixelAt(context.get(), 0, 0)[3], 0);
  CGContextRestoreGState(context.get());
  setFill(context.get(), 1, 0, 0, 1);
  CGContextFillRect(context.get(), CGRectMake(0, 0, 4, 1));
  EXPECT_EQ(pixelAt(context.get(), 0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(context.get(), 2, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(context.get(), 3, 0), (Pixel{0, 0, 0, 0}));
}

TEST_F(ClipTest, BoundingBoxInUserSpace) {
  auto context = makeRgba(10, 10);
  EXPECT_TRUE(CGRectEqualToRect(CGContextGetClipBoundingBox(context.get()), CGRectMake(0, 0, 10, 10)));
  CGContextClipToRect(context.get(), CGRectMake(2.5, 3, 4, 20));
  CGContextScaleCTM(context.get(), 2, 2);
  EXPECT_TRUE(CGRectEqualToRect(CGContextGetClipBoundingBox(context.get()), CGRectMake(1.25, 1.5, 2, 3.5)));
  CGContextClipToRect(context.get(), CGRectMake(100, 100, 1, 1));
  EXPECT_TRUE(CGRectIsNull(CGContextGetClipBoundingBox(context.get())));
}

// A clip to a one-byte image laid pixel for pixel reads the image's rows
// where they are rather than a copy: it must admit exactly what the same
// coverage as an RGBA image's alpha admits (always copied), with zeros at
// the rows' ends and whole rows of zeros, after the caller lets go of the
// image, and narrowed by later clips or narrowing an earlier one.
TEST_F(ClipTest, ImageRowsReadInPlaceAdmitWhatACopyAdmits) {
  constexpr size_t kWidth = 12, kHeight = 9, kImageWidth = 8, kImageHeight = 6;
  std::vector<uint8_t> samples(kImageWidth * kImageHeight, 0);
  for (size_t y = 0; y < kImageHeight; ++y) {
    if (y == 2) continue;  // a row of zeros
    for (size_t x = 1 + y % 2; x + 1 < kImageWidth; ++x)
      samples[y * kImageWidth + x] = static_cast<uint8_t>(40 * x + y);
  }
  enum class Around { Alone, LaterPath, LaterImage, EarlierPath };
  for (ImageForm form : {ImageForm::AlphaOnly, ImageForm::Gray, ImageForm::Mask}) {
    for (Around around : {Around::Alone, Around::LaterPath, Around::LaterImage, Around::EarlierPath}) {
      const auto resultBytes = [&](ImageForm imageForm) {
        auto context = makeRgba(kWidth, kHeight);
        fillAll(context.get(), {40, 30, 20, 80});
        if (around == Around::EarlierPath) {
          CGContextAddEllipseInRect(context.get(), CGRectMake(1, 1, 9, 7));
          CGContextClip(context.get());
        }
        // The mask's complement as an RGBA image's alpha admits what the mask does.
        std::vector<uint8_t> levels = samples;
        if (form == ImageForm::Mask && imageForm == ImageForm::Rgba)
          for (uint8_t& level : levels) level = static_cast<uint8_t>(255 - level);
        CGContextClipToMask(context.get(), CGRectMake(2, 1, kImageWidth, kImageHeight),
                            coverageImage(imageForm, levels, kImageWidth, kImageHeight, 1).get());
        if (around == Around::LaterPath) {
          CGContextAddEllipseInRect(context.get(), CGRectMake(0.5, 0.5, 10, 8));
          CGContextClip(context.get());
        } else if (around == Around::LaterImage) {
          CGContextClipToMask(context.get(), CGRectMake(3, 2, 2, 2), levelsAsAlpha().get());
        }
        setFill(context.get(), 0.9, 0.5, 0.1, 1);
        CGContextFillRect(context.get(), CGRectMake(0, 0, kWidth, kHeight));
        const auto* data = static_cast<const uint8_t*>(CGBitmapContextGetData(context.get()));
        return std::vector<uint8_t>(data, data + kWidth * kHeight * 4);
      };
      SCOPED_TRACE(static_cast<int>(form) * 10 + static_cast<int>(around));
      EXPECT_EQ(resultBytes(form), resultBytes(ImageForm::Rgba));
    }
  }
}

}  // namespace
