// The image-filter service: immutable images as recipes over a filter graph,
// filters with parameters set and read by key, contexts that render, colours,
// vectors, the value and dictionary types, the attribute keys, and the
// host's colour-conversion hook.
//
// Images compute in 32-bit float on premultiplied colour and are transparent
// outside their extent; an extent may be infinite (CGRectInfinite).
#pragma once

#include <array>
#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tamsel/CoreGraphics.h"
#include "tamsel/Foundation.h"

class CIColor;
class CIVector;
class CIImage;
class CIFilter;
class CIContext;

namespace tamsel {

class Dictionary;

// One parameter or attribute value: nothing, a number (flagged when it is a
// boolean), a string, a colour, a vector, an image, a colour space or a
// dictionary. An unset value reads as 0, false or no object.
class Value {
public:
  enum class Kind { None, Number, Boolean, String, Color, Vector, Image, ColorSpace, Dictionary };
  using Storage = std::variant<std::monostate, double, bool, std::string, Ref<CIColor>, Ref<CIVector>, Ref<CIImage>,
                               Ref<CGColorSpace>, Ref<Dictionary>>;

  Value() noexcept;
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value number(double value);
  static Value boolean(bool value);
  static Value string(std::string value);
  Value(Ref<CIColor> color);
  Value(Ref<CIVector> vector);
  Value(Ref<CIImage> image);
  Value(Ref<CGColorSpace> space);
  Value(Ref<Dictionary> dictionary);

  Kind kind() const noexcept;
  bool isNone() const noexcept { return kind() == Kind::None; }
  bool isNumber() const noexcept { return kind() == Kind::Number || kind() == Kind::Boolean; }

  double doubleValue() const noexcept;  // numbers and booleans; 0 otherwise
  bool boolValue() const noexcept;      // a number other than 0; false otherwise
  std::string_view stringValue() const noexcept;
  CIColor* colorValue() const noexcept;
  CIVector* vectorValue() const noexcept;
  CIImage* imageValue() const noexcept;
  CGColorSpaceRef colorSpaceValue() const noexcept;
  Dictionary* dictionaryValue() const noexcept;

private:
  Storage storage_;
};

// A dictionary of values keyed by string, in key order.
class Dictionary final : public Object {
public:
  using Map = std::map<std::string, Value, std::less<>>;

  static Ref<Dictionary> make();
  Ref<Dictionary> mutableCopy() const;  // a shallow copy

  void set(std::string key, Value value);
  Value get(std::string_view key) const;  // nothing when absent
  bool contains(std::string_view key) const;
  void remove(std::string_view key);
  std::size_t size() const noexcept { return entries_.size(); }
  const Map& entries() const noexcept { return entries_; }

private:
  Dictionary() = default;
  Map entries_;
};

// The host's colour conversion: turns a CIColor into a CGColor with the same
// components and alpha. The returned handle keeps the colour alive while the
// caller holds it. With no hook installed the components are copied into a
// generic RGB colour.
using ColorConversionHook = std::function<Ref<CGColor>(const CIColor& color)>;
void setColorConversionHook(ColorConversionHook hook);

}  // namespace tamsel

// `ZR_CGColor` through the host's hook; null for a null colour.
tamsel::Ref<CGColor> ZR_CGColor(const CIColor* color);

// ---- Values ----
class CIColor final : public tamsel::Object {
public:
  static tamsel::Ref<CIColor> colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha = 1.0);
  CGFloat red() const noexcept { return components_[0]; }
  CGFloat green() const noexcept { return components_[1]; }
  CGFloat blue() const noexcept { return components_[2]; }
  CGFloat alpha() const noexcept { return components_[3]; }
  const CGFloat* components() const noexcept { return components_.data(); }

private:
  explicit CIColor(std::array<CGFloat, 4> components) : components_(components) {}
  std::array<CGFloat, 4> components_;
};

class CIVector final : public tamsel::Object {
public:
  static tamsel::Ref<CIVector> vectorWithX(CGFloat x, CGFloat y, CGFloat z, CGFloat w);
  CGFloat X() const noexcept { return values_[0]; }
  CGFloat Y() const noexcept { return values_[1]; }
  CGFloat Z() const noexcept { return values_[2]; }
  CGFloat W() const noexcept { return values_[3]; }

private:
  explicit CIVector(std::array<CGFloat, 4> values) : values_(values) {}
  std::array<CGFloat, 4> values_;
};

namespace tamsel::image {
class Node;  // the filter graph's node behind an image; see platform/src/image
}

// ---- Images ----
class CIImage final : public tamsel::Object {
public:
  // Extent (0, 0, width, height); keeps a reference to the image.
  static tamsel::Ref<CIImage> imageWithCGImage(CGImageRef image);
  // Transparent everywhere, infinite extent.
  static tamsel::Ref<CIImage> emptyImage();

  CGRect extent() const noexcept;

  // The image cut to `rect`, transparent outside it; extent: the intersection
  // of the two (CGRectNull when they do not meet). Its edges may be
  // fractional: a pixel that the cut covers in part keeps that part of its
  // area.
  tamsel::Ref<CIImage> imageByCroppingToRect(CGRect rect) const;
  // The image moved or scaled by `transform`; extent: the bounding box of the
  // transformed extent. A whole-pixel translation is an exact copy; any other
  // transformation samples bilinearly on premultiplied colour. A
  // transformation that cannot be inverted gives a transparent image of
  // extent CGRectNull.
  tamsel::Ref<CIImage> imageByApplyingTransform(CGAffineTransform transform) const;

  // The graph behind the image, for the filter service itself.
  explicit CIImage(std::shared_ptr<const tamsel::image::Node> node);
  ~CIImage() override;
  const std::shared_ptr<const tamsel::image::Node>& node() const noexcept { return node_; }

private:
  std::shared_ptr<const tamsel::image::Node> node_;
};

// ---- Parameter tables ----
// A filter class opens with a table of its parameters, one row each: the key,
// the field that holds the value, and the attributes that describe it. The
// table is all that the class writes about its parameters: `CIFilter` finds
// the fields by key and describes them from it.
//
//   const tamsel::Parameter kParameters[] = {
//       {"inputOffset", &PCShadowEffectFilter::inputOffset,
//        {.displayName = "Offset", .type = kCIAttributeTypeDistance, .minimum = 0,
//         .sliderMinimum = 0, .sliderMaximum = 100, .defaultValue = 3}},
//   };
namespace tamsel {

// A value as a table states it (a default or an identity): nothing, a
// number, a boolean, a colour or a vector.
class ParameterConstant {
public:
  enum class Kind { None, Number, Boolean, Color, Vector };

  constexpr ParameterConstant() = default;
  constexpr ParameterConstant(double number) : kind_(Kind::Number), components_{number, 0, 0, 0} {}
  // A boolean is not a number here: it is asked for by name.
  template <std::same_as<bool> Boolean>
  ParameterConstant(Boolean) = delete;
  static constexpr ParameterConstant number(double value) { return {value}; }
  static constexpr ParameterConstant boolean(bool value) { return {Kind::Boolean, {value ? 1.0 : 0.0, 0, 0, 0}}; }
  static constexpr ParameterConstant color(double red, double green, double blue, double alpha) {
    return {Kind::Color, {red, green, blue, alpha}};
  }
  static constexpr ParameterConstant vector(double x, double y, double z, double w) {
    return {Kind::Vector, {x, y, z, w}};
  }

  constexpr Kind kind() const noexcept { return kind_; }
  // A new value object on every call; nothing for Kind::None.
  Value value() const;

private:
  constexpr ParameterConstant(Kind kind, std::array<double, 4> components) : kind_(kind), components_(components) {}
  Kind kind_ = Kind::None;
  std::array<double, 4> components_{};
};

// The attributes of one parameter; an unset member is an attribute that its
// description does not hold.
struct ParameterAttributes {
  const char* displayName = nullptr;  // English; localised through the host on every description
  const char* className = nullptr;    // kCIAttributeClass value
  const char* type = nullptr;         // kCIAttributeType value
  std::optional<double> minimum{};
  std::optional<double> maximum{};
  std::optional<double> sliderMinimum{};
  std::optional<double> sliderMaximum{};
  ParameterConstant identity{};
  ParameterConstant defaultValue{};
};

// One row of a table: a key, the field of a filter class that holds its
// value, and its attributes. A row without attributes is set and read by key
// but not described.
struct Parameter {
  const char* key;
  Value CIFilter::*field;
  std::optional<ParameterAttributes> attributes;

  template <class Filter>
  constexpr Parameter(const char* key, Value Filter::*field) : key(key), field(asFilterField(field)) {}
  template <class Filter>
  constexpr Parameter(const char* key, Value Filter::*field, ParameterAttributes attributes)
      : key(key), field(asFilterField(field)), attributes(attributes) {}

private:
  // The field as a member of the base: it is only ever applied to a filter
  // of the class that declares the table.
  template <class Filter>
  static constexpr Value CIFilter::*asFilterField(Value Filter::*field) {
    static_assert(std::is_base_of_v<CIFilter, Filter>, "a parameter is a field of a filter");
    return static_cast<Value CIFilter::*>(field);
  }
};

// One attribute dictionary, display name localised now.
Ref<Dictionary> describeParameter(const ParameterAttributes& attributes);
// A mutable copy of `base` with an entry added for every described row of
// `table`, in row order; an entry under a key that `base` has replaces it.
Ref<Dictionary> describeParameters(const Dictionary& base, std::span<const Parameter> table);
// The field of `filter` that `table` binds to `key`, or null.
Value* findParameterSlot(CIFilter& filter, std::span<const Parameter> table, std::string_view key);

}  // namespace tamsel

// ---- Filters ----
// Parameters are set and read by key into the fields that the classes'
// tables bind to them (`slotForKey`). Unknown keys are ignored on set and
// read as nothing.
class CIFilter : public tamsel::Object {
public:
  // A built-in filter: "CIGaussianBlur", "CIFalseColor", "CIColorMatrix",
  // "CIBlendWithMask"; null for any other name.
  //
  // - "CIGaussianBlur" (kCIInputImageKey, kCIInputRadiusKey = σ in pixels,
  //   default 10): extent and regionOf grow by ⌈3σ⌉ on every side. A missing,
  //   non-positive or non-finite radius passes the input through unblurred.
  // - "CIFalseColor" (kCIInputImageKey, kCIInputColor0Key, kCIInputColor1Key,
  //   defaults black and white): the Rec. 709 luminance of each pixel's
  //   un-premultiplied colour mixes the two colours, alpha included, and the
  //   input's alpha scales the result. Extent: the input's.
  // - "CIColorMatrix" (kCIInputImageKey, kCIInputRVectorKey,
  //   kCIInputGVectorKey, kCIInputBVectorKey, kCIInputAVectorKey,
  //   kCIInputBiasVectorKey, defaults the identity and no bias): on un-premultiplied (r, g, b, a), each channel is its
  //   vector's dot product plus its bias, clamped to 0 .. 1, then
  //   premultiplied. Extent: the input's, or infinite when the alpha bias is
  //   above 0.
  // - "CIBlendWithMask" (kCIInputImageKey, kCIInputBackgroundImageKey,
  //   kCIInputMaskImageKey): image·m + background·(1 − m), m the luminance of
  //   the mask's un-premultiplied colour (0 outside the mask's extent).
  //   Extent: the union of the image's and the background's.
  //
  // Missing inputs: no input image gives no output image; a missing colour
  // reads as transparent (0, 0, 0, 0), a missing vector as (0, 0, 0, 0), a
  // missing background or mask image as transparent.
  static tamsel::Ref<CIFilter> filterWithName(std::string_view name);

  // Descriptions of the parameters, keyed by parameter key.
  virtual tamsel::Ref<tamsel::Dictionary> attributes();
  // What a filter class describes of its own parameters: the described rows
  // of the declared tables, the base class's first, made anew on every call.
  // `attributes` answers it unless a built-in filter overrides that.
  virtual tamsel::Ref<tamsel::Dictionary> customAttributes();
  // Sets every parameter that `attributes` gives a kCIAttributeDefault.
  virtual void setDefaults();

  void setValue(const tamsel::Value& value, std::string_view key);
  // kCIOutputImageKey answers `outputImage`.
  tamsel::Value valueForKey(std::string_view key);

  virtual tamsel::Ref<CIImage> outputImage();
  // The part of input `sampler` needed for `destRect` of the output.
  virtual CGRect regionOf(int64_t sampler, CGRect destRect, const tamsel::Value& userInfo);

  ~CIFilter() override;

protected:
  CIFilter();
  // Adds `table`, which outlives the filter, to the filter's parameters;
  // each class's constructor declares its own table after its base's.
  void declareParameters(std::span<const tamsel::Parameter> table);
  // The field that holds `key`, or null: the declared tables, the last
  // declared first. A subclass that overrides it answers its own keys and
  // asks its base for the rest.
  virtual tamsel::Value* slotForKey(std::string_view key);

private:
  std::vector<std::span<const tamsel::Parameter>> parameters_;
};

// ---- Contexts ----
class CIContext final : public tamsel::Object {
public:
  // Draws into `context` (kept alive by the new context). Options:
  // kCIContextWorkingColorSpace and kCIContextOutputColorSpace, colour spaces.
  static tamsel::Ref<CIContext> contextWithCGContext(CGContextRef context, const tamsel::Dictionary* options);
  // Renders into new images only.
  static tamsel::Ref<CIContext> contextWithOptions(const tamsel::Dictionary* options);

  // Renders `rect` of `image` into a new RGBA premultiplied image of
  // ⌈width⌉ × ⌈height⌉ pixels; null for an empty or infinite rectangle, one
  // beyond the drawing service's size limits, or a null image. The caller
  // releases the result. Memory for the result or a plane of the rendering
  // beyond the pixel memory limit (CoreGraphics.h) raises
  // PCBitmapContextCreateException, "Unable to create bitmap context (…)".
  CGImageRef createCGImage(const CIImage* image, CGRect fromRect);
  // Renders `fromRect` of `image` scaled into `inRect` of the bound
  // context's user space, composited over what is there, under its
  // transformation and clip. Does nothing without a bound context; raises as
  // createCGImage does.
  void drawImage(const CIImage* image, CGRect inRect, CGRect fromRect);

  ~CIContext() override;

private:
  CIContext(tamsel::Ref<CGContext> context, tamsel::Ref<CGColorSpace> workingSpace,
            tamsel::Ref<CGColorSpace> outputSpace);
  tamsel::Ref<CGContext> context_;
  tamsel::Ref<CGColorSpace> workingSpace_;
  tamsel::Ref<CGColorSpace> outputSpace_;
};

// ---- Plug-in loading ----
class CIPlugInRegistration {
public:
  virtual ~CIPlugInRegistration() = default;
  virtual bool load(void* host) = 0;
};

// ---- Keys ----
inline constexpr const char* kCIAttributeType = "CIAttributeType";
inline constexpr const char* kCIAttributeDisplayName = "CIAttributeDisplayName";
inline constexpr const char* kCIAttributeDefault = "CIAttributeDefault";
inline constexpr const char* kCIAttributeMin = "CIAttributeMin";
inline constexpr const char* kCIAttributeMax = "CIAttributeMax";
inline constexpr const char* kCIAttributeSliderMin = "CIAttributeSliderMin";
inline constexpr const char* kCIAttributeSliderMax = "CIAttributeSliderMax";
inline constexpr const char* kCIAttributeIdentity = "CIAttributeIdentity";
inline constexpr const char* kCIAttributeClass = "CIAttributeClass";

inline constexpr const char* kCIAttributeTypeBoolean = "CIAttributeTypeBoolean";
inline constexpr const char* kCIAttributeTypeScalar = "CIAttributeTypeScalar";
inline constexpr const char* kCIAttributeTypeDistance = "CIAttributeTypeDistance";
inline constexpr const char* kCIAttributeTypeAngle = "CIAttributeTypeAngle";

inline constexpr const char* kCIInputImageKey = "inputImage";
inline constexpr const char* kCIOutputImageKey = "outputImage";
inline constexpr const char* kCIInputRadiusKey = "inputRadius";
inline constexpr const char* kCIInputBackgroundImageKey = "inputBackgroundImage";
inline constexpr const char* kCIInputMaskImageKey = "inputMaskImage";
// The keys of the built-in filters' own parameters.
inline constexpr const char* kCIInputColor0Key = "inputColor0";          // "CIFalseColor"
inline constexpr const char* kCIInputColor1Key = "inputColor1";          // "CIFalseColor"
inline constexpr const char* kCIInputRVectorKey = "inputRVector";        // "CIColorMatrix"
inline constexpr const char* kCIInputGVectorKey = "inputGVector";        // "CIColorMatrix"
inline constexpr const char* kCIInputBVectorKey = "inputBVector";        // "CIColorMatrix"
inline constexpr const char* kCIInputAVectorKey = "inputAVector";        // "CIColorMatrix"
inline constexpr const char* kCIInputBiasVectorKey = "inputBiasVector";  // "CIColorMatrix"

inline constexpr const char* kCIContextWorkingColorSpace = "kCIContextWorkingColorSpace";
inline constexpr const char* kCIContextOutputColorSpace = "kCIContextOutputColorSpace";
