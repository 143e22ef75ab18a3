// The four built-in filters. Each holds its inputs as values by key and makes
// a new node over its inputs' nodes whenever its output image is asked for,
// so the output always reflects the inputs set so far.
//
// Missing inputs: without an input image there is no output image; a missing
// colour reads as transparent (0, 0, 0, 0), a missing vector as (0, 0, 0, 0),
// a missing background or mask image as transparent; a missing, non-positive
// or non-finite blur radius passes the input image through unblurred.
#include <cmath>
#include <utility>

#include "image/BlurNode.h"
#include "image/PixelNodes.h"
#include "tamsel/CoreImage.h"

namespace {

using tamsel::Dictionary;
using tamsel::Parameter;
using tamsel::ParameterConstant;
using tamsel::Ref;
using tamsel::Value;
using tamsel::image::Node;
using tamsel::image::Rgba;

// A built-in filter's table is the platform's own description of it: it
// shows in `attributes`, and the filter has no custom attributes.
class BuiltinFilter : public CIFilter {
public:
  Ref<Dictionary> attributes() override { return CIFilter::customAttributes(); }
  Ref<Dictionary> customAttributes() override { return Dictionary::make(); }
};

constexpr tamsel::ParameterAttributes kImageAttributes{.className = "CIImage"};

constexpr tamsel::ParameterAttributes colorAttributes(double red, double green, double blue, double alpha) {
  return {.className = "CIColor", .defaultValue = ParameterConstant::color(red, green, blue, alpha)};
}

// The vector is both the default and the identity.
constexpr tamsel::ParameterAttributes vectorAttributes(double x, double y, double z, double w) {
  const auto vector = ParameterConstant::vector(x, y, z, w);
  return {.className = "CIVector", .identity = vector, .defaultValue = vector};
}

const std::shared_ptr<const Node>* nodeOf(const Value& value) {
  const CIImage* image = value.imageValue();
  return image ? &image->node() : nullptr;
}

std::shared_ptr<const Node> nodeOrNull(const Value& value) {
  const auto* node = nodeOf(value);
  return node ? *node : nullptr;
}

Rgba colorOf(const Value& value) {
  const CIColor* color = value.colorValue();
  if (!color) return {0.0f, 0.0f, 0.0f, 0.0f};
  return {static_cast<float>(color->red()), static_cast<float>(color->green()), static_cast<float>(color->blue()),
          static_cast<float>(color->alpha())};
}

Rgba vectorOf(const Value& value) {
  const CIVector* vector = value.vectorValue();
  if (!vector) return {0.0f, 0.0f, 0.0f, 0.0f};
  return {static_cast<float>(vector->X()), static_cast<float>(vector->Y()), static_cast<float>(vector->Z()),
          static_cast<float>(vector->W())};
}

template <class NodeType, class... Args>
Ref<CIImage> imageOver(Args&&... args) {
  return tamsel::make<CIImage>(std::make_shared<const NodeType>(std::forward<Args>(args)...));
}

// The standard deviation the radius gives, or 0 for no blur.
double sigmaOf(const Value& radius) {
  const double sigma = radius.doubleValue();
  return sigma > 0.0 && std::isfinite(sigma) ? sigma : 0.0;
}

class GaussianBlurFilter final : public BuiltinFilter {
public:
  GaussianBlurFilter();

  Ref<CIImage> outputImage() override {
    CIImage* image = inputImage.imageValue();
    if (!image) return nullptr;
    const double sigma = sigmaOf(inputRadius);
    // No blur: a new image over the input's own recipe, so that a call holds
    // as many images whatever the radius.
    if (sigma == 0.0) return tamsel::make<CIImage>(image->node());
    return imageOver<tamsel::image::BlurNode>(image->node(), sigma);
  }

  // The destination grown by the blur's reach, ⌈3σ⌉, on every side.
  CGRect regionOf(int64_t, CGRect destRect, const Value&) override {
    if (CGRectIsNull(destRect) || CGRectIsInfinite(destRect)) return destRect;
    const auto reach = static_cast<CGFloat>(tamsel::image::blurReachPixels(sigmaOf(inputRadius)));
    return CGRectInset(destRect, -reach, -reach);
  }

private:
  static const Parameter kParameters[];
  Value inputImage;
  Value inputRadius;
};

const Parameter GaussianBlurFilter::kParameters[] = {
    {kCIInputImageKey, &GaussianBlurFilter::inputImage, kImageAttributes},
    {kCIInputRadiusKey,
     &GaussianBlurFilter::inputRadius,
     {.className = "NSNumber",
      .type = kCIAttributeTypeDistance,
      .minimum = 0,
      .sliderMinimum = 0,
      .sliderMaximum = 100,
      .identity = 0,
      .defaultValue = 10}},
};

GaussianBlurFilter::GaussianBlurFilter() { declareParameters(kParameters); }

class FalseColorFilter final : public BuiltinFilter {
public:
  FalseColorFilter();

  Ref<CIImage> outputImage() override {
    const auto* input = nodeOf(inputImage);
    if (!input) return nullptr;
    return imageOver<tamsel::image::FalseColorNode>(*input, colorOf(inputColor0), colorOf(inputColor1));
  }

private:
  static const Parameter kParameters[];
  Value inputImage;
  Value inputColor0;
  Value inputColor1;
};

const Parameter FalseColorFilter::kParameters[] = {
    {kCIInputImageKey, &FalseColorFilter::inputImage, kImageAttributes},
    {kCIInputColor0Key, &FalseColorFilter::inputColor0, colorAttributes(0, 0, 0, 1)},
    {kCIInputColor1Key, &FalseColorFilter::inputColor1, colorAttributes(1, 1, 1, 1)},
};

FalseColorFilter::FalseColorFilter() { declareParameters(kParameters); }

class ColorMatrixFilter final : public BuiltinFilter {
public:
  ColorMatrixFilter();

  Ref<CIImage> outputImage() override {
    const auto* input = nodeOf(inputImage);
    if (!input) return nullptr;
    const tamsel::image::ColorMatrixNode::Matrix matrix{
        {vectorOf(inputRVector), vectorOf(inputGVector), vectorOf(inputBVector), vectorOf(inputAVector)},
        vectorOf(inputBiasVector)};
    return imageOver<tamsel::image::ColorMatrixNode>(*input, matrix);
  }

private:
  static const Parameter kParameters[];
  Value inputImage;
  Value inputRVector;
  Value inputGVector;
  Value inputBVector;
  Value inputAVector;
  Value inputBiasVector;
};

const Parameter ColorMatrixFilter::kParameters[] = {
    {kCIInputImageKey, &ColorMatrixFilter::inputImage, kImageAttributes},
    {kCIInputRVectorKey, &ColorMatrixFilter::inputRVector, vectorAttributes(1, 0, 0, 0)},
    {kCIInputGVectorKey, &ColorMatrixFilter::inputGVector, vectorAttributes(0, 1, 0, 0)},
    {kCIInputBVectorKey, &ColorMatrixFilter::inputBVector, vectorAttributes(0, 0, 1, 0)},
    {kCIInputAVectorKey, &ColorMatrixFilter::inputAVector, vectorAttributes(0, 0, 0, 1)},
    {kCIInputBiasVectorKey, &ColorMatrixFilter::inputBiasVector, vectorAttributes(0, 0, 0, 0)},
};

ColorMatrixFilter::ColorMatrixFilter() { declareParameters(kParameters); }

class BlendWithMaskFilter final : public BuiltinFilter {
public:
  BlendWithMaskFilter();

  Ref<CIImage> outputImage() override {
    const auto* image = nodeOf(inputImage);
    if (!image) return nullptr;
    return imageOver<tamsel::image::BlendWithMaskNode>(*image, nodeOrNull(inputBackgroundImage),
                                                       nodeOrNull(inputMaskImage));
  }

private:
  static const Parameter kParameters[];
  Value inputImage;
  Value inputBackgroundImage;
  Value inputMaskImage;
};

const Parameter BlendWithMaskFilter::kParameters[] = {
    {kCIInputImageKey, &BlendWithMaskFilter::inputImage, kImageAttributes},
    {kCIInputBackgroundImageKey, &BlendWithMaskFilter::inputBackgroundImage, kImageAttributes},
    {kCIInputMaskImageKey, &BlendWithMaskFilter::inputMaskImage, kImageAttributes},
};

BlendWithMaskFilter::BlendWithMaskFilter() { declareParameters(kParameters); }

}  // namespace

Ref<CIFilter> CIFilter::filterWithName(std::string_view name) {
  if (name == "CIGaussianBlur") return tamsel::make<GaussianBlurFilter>();
  if (name == "CIFalseColor") return tamsel::make<FalseColorFilter>();
  if (name == "CIColorMatrix") return tamsel::make<ColorMatrixFilter>();
  if (name == "CIBlendWithMask") return tamsel::make<BlendWithMaskFilter>();
  return nullptr;
}
