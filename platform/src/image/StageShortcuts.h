// Shortcuts that some stages offer beside the Stage operations, for the
// glows' graph (a coverage mask made by an alpha-only colour matrix, blurred
// as one colour times a coverage, blended with a mask). The stage that can
// use one looks for it once, when the graph's stages are made, and otherwise
// computes the same floats from the Stage operations of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/Node.h"

namespace tamsel::image {

// What an alpha-only colour matrix makes of the stage's alpha, computed from
// the stage's own bytes (an image source) with the same floats as fillAlpha
// followed by alphaMatrixAlpha or alphaMatrixLuminance.
class [[gnu::visibility("hidden")]] AlphaMatrixShortcut {
public:
  virtual void fillAlphaMatrixAlpha(std::int64_t x, std::int64_t y, std::size_t count, float weight, float bias,
                                    float* alpha) = 0;
  virtual void fillAlphaMatrixLuminance(std::int64_t x, std::int64_t y, std::size_t count, const float* weight,
                                        const float* bias, float* luma) = 0;
  // The alpha bytes of the pixels, where the stage reads them from a capture
  // (AlphaCapture.h), or null; fillAlphaMatrixLuminance then gives
  // alphaMatrixLuminanceOfAlpha8 of them.
  virtual const std::uint8_t* capturedAlphas(std::int64_t x, std::int64_t y, std::size_t count) const = 0;

protected:
  ~AlphaMatrixShortcut() = default;
};

// A mask whose luminance is a function of its source's alpha bytes, where it
// reads them from a capture: the mask's weight of every byte value is known
// beforehand, so a blend can find where it leaves nothing from the bytes.
class [[gnu::visibility("hidden")]] AlphaBytesMaskShortcut {
public:
  // The source's alpha bytes of the pixels, or null where they are not at hand.
  virtual const std::uint8_t* maskAlphas(std::int64_t x, std::int64_t y, std::size_t count) const = 0;
  // The luminance that fillLuminance gives for pixels of these alpha bytes.
  virtual void luminanceOfAlphas(const std::uint8_t* alphas, std::size_t count, float* luma) const = 0;

protected:
  ~AlphaBytesMaskShortcut() = default;
};

// A stage that may be one premultiplied colour times a coverage (a blurred
// coverage), and serves that coverage where it lies.
class [[gnu::visibility("hidden")]] SolidCoverageShortcut {
public:
  // That colour, where every pixel of the stage is it times a coverage.
  virtual std::optional<Rgba> solidColor() const = 0;
  // For a stage that answers solidColor (fill's channel c is solidColor()[c]
  // times the coverage): sets [first, last) to the span indices that may be
  // non-zero (0 ≤ first ≤ last ≤ count; the coverage is 0 at the others) and
  // answers where the coverage of index `first` is, valid until the next call.
  virtual const float* coverageRun(std::int64_t x, std::int64_t y, std::size_t count, std::size_t & first,
                                   std::size_t & last) = 0;

protected:
  ~SolidCoverageShortcut() = default;
};

}  // namespace tamsel::image
