// Span kernels shared by several stages. The conversions between 8-bit RGBA
// and float planes are written with SSE2 where the target has it (byte
// interleaving and float-to-integer conversion, which no portable form
// vectorises well), and as plain loops elsewhere, with the same results.
// Where AVX2 is chosen (simd/Dispatch.h), the alpha-only kernels and the
// masked colour bytes take eight pixels at a time (SpanKernels_avx2.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel::image {

// Rec. 709 luminance weights, applied to un-premultiplied colour.
inline constexpr float kLumaRed = 0.2126f;
inline constexpr float kLumaGreen = 0.7152f;
inline constexpr float kLumaBlue = 0.0722f;

// The luminance of each pixel's un-premultiplied colour, clamped to 0 .. 1
// (0 where alpha is 0), from a span's planes.
void straightLuminance(const float* planes, std::size_t count, float* luma);

// count interleaved 8-bit RGBA pixels as values / 255 in four planes.
void loadRgba8(const std::uint8_t* rgba, std::size_t count, float* red, float* green, float* blue, float* alpha);
// The alpha alone of count interleaved 8-bit RGBA pixels, / 255.
void loadAlphaOfRgba8(const std::uint8_t* rgba, std::size_t count, float* alpha);

// The span's planes (as Span lays them out) into interleaved 8-bit RGBA: each
// value clamped to 0 .. 1 (NaN to 0), times 255, rounded half away from zero.
void storeRgba8(const float* planes, std::size_t count, std::uint8_t* out);

// In place over `values`, each an alpha a (held to 0 and above): the
// luminance, clamped to 0 .. 1, of the colour whose channel c (red, green,
// blue) is clamp(weight[c] · a + bias[c], 0, 1). It is the luminance of a
// colour matrix that weighs alpha alone, where no pixel is transparent.
void alphaMatrixLuminance(const float* weight, const float* bias, std::size_t count, float* values);

// alphaMatrixLuminance of the alphas of count interleaved 8-bit RGBA pixels
// (/ 255, as loadAlphaOfRgba8 reads them), into `luma`: the same floats,
// without the alphas going through memory first.
void alphaMatrixLuminanceOfRgba8(const std::uint8_t* rgba, const float* weight, const float* bias, std::size_t count,
                                 float* luma);

// In place over `values`, each an alpha a: clamp(weight · max(a, 0) + bias,
// 0, 1), the alpha of a colour matrix whose alpha row weighs alpha alone.
void alphaMatrixAlpha(float weight, float bias, std::size_t count, float* values);
// The same of the alphas of count interleaved 8-bit RGBA pixels (/ 255, as
// loadAlphaOfRgba8 reads them), into `alpha`: the same floats, without the
// alphas going through memory first.
void alphaMatrixAlphaOfRgba8(const std::uint8_t* rgba, float weight, float bias, std::size_t count, float* alpha);

// The alpha bytes of count interleaved 8-bit RGBA pixels, one byte a pixel.
void alphaBytesOfRgba8(const std::uint8_t* rgba, std::size_t count, std::uint8_t* alphas);
// loadAlphaOfRgba8 and alphaBytesOfRgba8 of the same pixels in one pass.
void loadAlphaAndBytesOfRgba8(const std::uint8_t* rgba, std::size_t count, float* alpha, std::uint8_t* alphas);
// alphaMatrixAlphaOfRgba8 and alphaBytesOfRgba8 of the same pixels in one pass.
void alphaMatrixAlphaAndBytesOfRgba8(const std::uint8_t* rgba, float weight, float bias, std::size_t count,
                                     float* alpha, std::uint8_t* alphas);
// count alpha bytes / 255: the floats loadAlphaOfRgba8 reads from the pixels they came from.
void loadAlpha8(const std::uint8_t* alphas, std::size_t count, float* alpha);
// alphaMatrixLuminance of count alpha bytes read as loadAlpha8 reads them:
// the floats alphaMatrixLuminanceOfRgba8 gives for the pixels they came from.
void alphaMatrixLuminanceOfAlpha8(const std::uint8_t* alphas, const float* weight, const float* bias, std::size_t count,
                                  float* luma);

// Which factor of a blend's mask weight m scales a colour: m itself (the
// blend's image) or 1 − m (its background).
enum class MaskWeight { Direct, Complement };

// The bytes that storeRgba8 writes for the span whose channel c is
// (color[c] · coverage) · f, f = weight or 1 − weight as `factor` says,
// computed in that order: a solid colour's coverage masked by a weight,
// without building the planes.
void storeMaskedColorRgba8(const float* color, const float* coverage, const float* weight, MaskWeight factor,
                           std::size_t count, std::uint8_t* out);
// The same bytes where each pixel's factor (weight or 1 − weight, as
// storeMaskedColorRgba8 computes it) is a function of an alpha byte:
// factorOf[alphas[i]]. Blocks of one alpha byte take one factor, so the
// factors are looked up only where the alpha changes (a shape's edges).
void storeMaskedColorOfAlphas(const float* color, const float* coverage, const std::uint8_t* alphas,
                              const float* factorOf, std::size_t count, std::uint8_t* out);

}  // namespace tamsel::image
