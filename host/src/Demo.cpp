// `tamsel demo`: a sample drawn with the drawing service, every filter of
// the bundle applied to it at its defaults on both result paths, each result
// written, and a labelled contact sheet of them all.
#include <iostream>

#include "BitmapFont.h"
#include "Commands.h"
#include "tamsel/sdk/PendingFile.h"
#include "tamsel/sdk/PlatformImages.h"
#include "tamsel/sdk/Render.h"

namespace tamsel::host {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSampleWidth = 200;
constexpr std::uint32_t kSampleHeight = 170;

Ref<CGContext> makeBitmap(std::uint32_t width, std::uint32_t height) {
  auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
  auto bitmap = Ref<CGContext>::adopt(CGBitmapContextCreate(nullptr, width, height, 8, std::size_t{width} * 4,
                                                            space.get(), kCGImageAlphaPremultipliedLast));
  if (!bitmap) throw Failure(ExitStatus::InputOutput, "the drawing service refused a bitmap for the demo");
  return bitmap;
}

Ref<CGColor> rgb(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha = 1) {
  return Ref<CGColor>::adopt(CGColorCreateGenericRGB(red, green, blue, alpha));
}

void addRoundedRect(CGMutablePathRef path, CGRect rect, CGFloat radius) {
  // Control points at 0.5523 of the radius approximate a quarter circle.
  const CGFloat k = radius * (1 - 0.5523);
  const CGFloat left = CGRectGetMinX(rect), right = CGRectGetMaxX(rect);
  const CGFloat bottom = CGRectGetMinY(rect), top = CGRectGetMaxY(rect);
  CGPathMoveToPoint(path, nullptr, left + radius, bottom);
  CGPathAddLineToPoint(path, nullptr, right - radius, bottom);
  CGPathAddCurveToPoint(path, nullptr, right - k, bottom, right, bottom + k, right, bottom + radius);
  CGPathAddLineToPoint(path, nullptr, right, top - radius);
  CGPathAddCurveToPoint(path, nullptr, right, top - k, right - k, top, right - radius, top);
  CGPathAddLineToPoint(path, nullptr, left + radius, top);
  CGPathAddCurveToPoint(path, nullptr, left + k, top, left, top - k, left, top - radius);
  CGPathAddLineToPoint(path, nullptr, left, bottom + radius);
  CGPathAddCurveToPoint(path, nullptr, left, bottom + k, left + k, bottom, left + radius, bottom);
  CGPathCloseSubpath(path);
}

// The sample: an opaque rounded body with a round hole, filled with a
// gradient; a translucent orange disc over its right edge; a soft-edged
// magenta disc at its left (the blurred shadow of a disc drawn above the
// bitmap). Room is left below for a reflection and around for shadows and
// glows.
RgbaImage drawSample() {
  const auto bitmap = makeBitmap(kSampleWidth, kSampleHeight);
  CGContextRef context = bitmap.get();

  const auto body = Ref<CGPath>::adopt(CGPathCreateMutable());
  addRoundedRect(body.get(), CGRectMake(40, 62, 124, 88), 24);
  CGPathAddEllipseInRect(body.get(), nullptr, CGRectMake(86, 90, 32, 32));
  CGContextSaveGState(context);
  CGContextAddPath(context, body.get());
  CGContextEOClip(context);
  const auto space = Ref<CGColorSpace>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
  const CGFloat components[] = {0.16, 0.42, 0.86, 1, 0.05, 0.70, 0.58, 1};
  const auto gradient =
      Ref<CGGradient>::adopt(CGGradientCreateWithColorComponents(space.get(), components, nullptr, 2));
  CGContextDrawLinearGradient(context, gradient.get(), CGPointMake(0, 150), CGPointMake(0, 62), 0);
  CGContextRestoreGState(context);

  CGContextSetRGBFillColor(context, 1.0, 0.55, 0.1, 0.5);
  CGContextFillEllipseInRect(context, CGRectMake(136, 98, 50, 50));

  CGContextSaveGState(context);
  const auto magenta = rgb(0.85, 0.2, 0.6);
  CGContextSetShadowWithColor(context, CGSizeMake(0, -CGFloat(kSampleHeight)), 8, magenta.get());
  CGContextFillEllipseInRect(context, CGRectMake(16, 96 + kSampleHeight, 40, 40));
  CGContextRestoreGState(context);
  return imageFromBitmap(context);
}

void writeImage(const RgbaImage& image, const fs::path& path) {
  PendingFile file(path);
  writePng(file.stream(), image, path);
  file.commit();
}

struct Tile {
  std::string title;  // the filter's display name
  std::string path;   // "image", "bitmap"
  RgbaImage image;    // empty when the filter failed
};

// The contact sheet: a header row with the sample and a title, then each
// filter's two results side by side, two filters to a row, every tile on a
// checkerboard (so that transparency shows) above its two-line label.
RgbaImage drawContactSheet(const RgbaImage& sample, const std::vector<Tile>& tiles) {
  constexpr CGFloat kScale = 2;  // font pixels
  constexpr CGFloat kMargin = 12;
  constexpr CGFloat kLabelHeight = 2 * (kGlyphHeight * kScale) + 14;
  constexpr CGFloat kCellWidth = kSampleWidth;
  constexpr CGFloat kCellHeight = kSampleHeight + kLabelHeight;
  constexpr int kColumns = 4;
  const int rows = 1 + static_cast<int>((tiles.size() + kColumns - 1) / kColumns);
  const auto width = static_cast<std::uint32_t>(kColumns * kCellWidth + (kColumns + 1) * kMargin);
  const auto height = static_cast<std::uint32_t>(rows * kCellHeight + (rows + 1) * kMargin);

  const auto bitmap = makeBitmap(width, height);
  CGContextRef context = bitmap.get();
  CGContextSetRGBFillColor(context, 0.97, 0.97, 0.96, 1);
  CGContextFillRect(context, CGRectMake(0, 0, width, height));

  // Top-left corner of cell (row, column), in user space (y up).
  auto cellLeft = [&](int column) { return kMargin + column * (kCellWidth + kMargin); };
  auto cellTop = [&](int row) { return height - kMargin - row * (kCellHeight + kMargin); };

  auto drawTile = [&](int row, int column, const RgbaImage* image, const std::string& title,
                      const std::string& subtitle) {
    const CGFloat left = cellLeft(column);
    const CGFloat imageBottom = cellTop(row) - kSampleHeight;
    constexpr CGFloat kSquare = 10;
    for (int y = 0; y * kSquare < kSampleHeight; ++y)
      for (int x = 0; x * kSquare < kSampleWidth; ++x) {
        const CGFloat shade = (x + y) % 2 ? 0.80 : 0.93;
        CGContextSetRGBFillColor(context, shade, shade, shade, 1);
        CGContextFillRect(context, CGRectMake(left + x * kSquare, imageBottom + y * kSquare, kSquare, kSquare));
      }
    if (image) {
      const auto cgImage = makeCGImage(*image);
      CGContextDrawImage(context, CGRectMake(left, imageBottom, image->width, image->height), cgImage.get());
    }
    CGContextSetRGBFillColor(context, 0.1, 0.1, 0.12, 1);
    drawText(context, title, left, imageBottom - 6, kScale);
    CGContextSetRGBFillColor(context, 0.35, 0.35, 0.4, 1);
    drawText(context, subtitle, left, imageBottom - 10 - kGlyphHeight * kScale, kScale);
  };

  drawTile(0, 0, &sample, "Sample", "input");
  CGContextSetRGBFillColor(context, 0.1, 0.1, 0.12, 1);
  drawText(context, "Tamsel demo", cellLeft(1), cellTop(0) - 40, 3);
  CGContextSetRGBFillColor(context, 0.35, 0.35, 0.4, 1);
  drawText(context, "every filter at its defaults,", cellLeft(1), cellTop(0) - 80, kScale);
  drawText(context, "on the image path and the bitmap path", cellLeft(1), cellTop(0) - 100, kScale);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const auto& tile = tiles[i];
    const bool failed = tile.image.pixels.empty();
    drawTile(1 + static_cast<int>(i / kColumns), static_cast<int>(i % kColumns), failed ? nullptr : &tile.image,
             tile.title, tile.path + (failed ? " path: failed" : " path"));
  }
  return imageFromBitmap(context);
}

}  // namespace

RgbaImage drawDemoSample() { return drawSample(); }

ExitStatus runDemo(const CommonOptions& common, const std::string& folderName) {
  const Session session(common);
  const fs::path folder(folderName);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    throw Failure(ExitStatus::InputOutput, "cannot make the folder '" + folder.string() + "': " + error.message());

  const auto sample = drawSample();
  writeImage(sample, folder / "sample.png");
  std::size_t written = 1;

  ExitStatus status = ExitStatus::Done;
  std::vector<Tile> tiles;
  for (const auto& entry : session.bundle().filters()) {
    const auto title = session.translations().translate(entry.displayName);
    const auto filter = session.bundle().makeFilter(entry);
    filter->setDefaults();
    for (const auto& [path, name] : {std::pair{ResultPath::Image, "image"}, std::pair{ResultPath::Bitmap, "bitmap"}}) {
      Tile tile{title, name, {}};
      const auto file = folder / (entry.alias + "-" + name + ".png");
      try {
        tile.image = render(session.bundle(), *filter, sample, path, 1.0).result.copy();
        writeImage(tile.image, file);
        ++written;
      } catch (const Failure& failure) {
        status = worse(status, failure.status());
        std::cerr << "tamsel: " << entry.className << ", " << name << " path: " << failure.what() << '\n';
      }
      tiles.push_back(std::move(tile));
    }
  }

  const auto sheetPath = folder / "contact-sheet.png";
  writeImage(drawContactSheet(sample, tiles), sheetPath);
  ++written;
  std::cout << "tamsel: wrote " << written << " images to " << (folder / "").string() << '\n'
            << "  sample:        " << (folder / "sample.png").string() << '\n'
            << "  results:       " << (folder / "<filter>-image.png").string() << ", "
            << (folder / "<filter>-bitmap.png").string() << '\n'
            << "  contact sheet: " << sheetPath.string() << '\n';
  return status;
}

}  // namespace tamsel::host
