// The key-value mechanics that every filter shares, driven by the parameter
// tables that its classes declare.
#include "tamsel/CoreImage.h"

using tamsel::Dictionary;
using tamsel::Parameter;
using tamsel::ParameterAttributes;
using tamsel::ParameterConstant;
using tamsel::Ref;
using tamsel::Value;

Value ParameterConstant::value() const {
  switch (kind_) {
    case Kind::Number:
      return Value::number(components_[0]);
    case Kind::Boolean:
      return Value::boolean(components_[0] != 0);
    case Kind::Color:
      return Value(CIColor::colorWithRed(components_[0], components_[1], components_[2], components_[3]));
    case Kind::Vector:
      return Value(CIVector::vectorWithX(components_[0], components_[1], components_[2], components_[3]));
    case Kind::None:
      break;
  }
  return {};
}

Ref<Dictionary> tamsel::describeParameter(const ParameterAttributes& attributes) {
  auto description = Dictionary::make();
  // The host's own strings translate the name, so that it matches the host's language.
  if (attributes.displayName)
    description->set(kCIAttributeDisplayName,
                     Value::string(NSLocalizedStringFromMainBundle(attributes.displayName, "", "")));
  if (attributes.className) description->set(kCIAttributeClass, Value::string(attributes.className));
  if (attributes.type) description->set(kCIAttributeType, Value::string(attributes.type));
  const std::pair<const char*, const std::optional<double>&> numbers[] = {
      {kCIAttributeMin, attributes.minimum},
      {kCIAttributeMax, attributes.maximum},
      {kCIAttributeSliderMin, attributes.sliderMinimum},
      {kCIAttributeSliderMax, attributes.sliderMaximum},
  };
  for (const auto& [key, number] : numbers)
    if (number) description->set(key, Value::number(*number));
  const std::pair<const char*, const ParameterConstant&> constants[] = {
      {kCIAttributeIdentity, attributes.identity},
      {kCIAttributeDefault, attributes.defaultValue},
  };
  for (const auto& [key, constant] : constants)
    if (constant.kind() != ParameterConstant::Kind::None) description->set(key, constant.value());
  return description;
}

Ref<Dictionary> tamsel::describeParameters(const Dictionary& base, std::span<const Parameter> table) {
  auto copy = base.mutableCopy();
  for (const auto& parameter : table)
    if (parameter.attributes) copy->set(parameter.key, describeParameter(*parameter.attributes));
  return copy;
}

Value* tamsel::findParameterSlot(CIFilter& filter, std::span<const Parameter> table, std::string_view key) {
  for (const auto& parameter : table)
    if (key == parameter.key) return &(filter.*parameter.field);
  return nullptr;
}

CIFilter::CIFilter() = default;
CIFilter::~CIFilter() = default;

Ref<Dictionary> CIFilter::attributes() { return customAttributes(); }

Ref<Dictionary> CIFilter::customAttributes() {
  // Each class's table goes over a copy of its base's description, so that
  // a key that a class describes again takes the class's description.
  auto descriptions = Dictionary::make();
  for (const auto& table : parameters_) descriptions = tamsel::describeParameters(*descriptions, table);
  return descriptions;
}

void CIFilter::setDefaults() {
  auto descriptions = attributes();
  if (!descriptions) return;
  for (const auto& [key, description] : descriptions->entries()) {
    const Dictionary* entry = description.dictionaryValue();
    if (entry && entry->contains(kCIAttributeDefault)) setValue(entry->get(kCIAttributeDefault), key);
  }
}

void CIFilter::setValue(const Value& value, std::string_view key) {
  if (Value* slot = slotForKey(key)) *slot = value;
}

Value CIFilter::valueForKey(std::string_view key) {
  if (key == kCIOutputImageKey) return Value(outputImage());
  const Value* slot = slotForKey(key);
  return slot ? *slot : Value();
}

Ref<CIImage> CIFilter::outputImage() { return nullptr; }

CGRect CIFilter::regionOf(int64_t, CGRect destRect, const Value&) { return destRect; }

void CIFilter::declareParameters(std::span<const Parameter> table) { parameters_.push_back(table); }

Value* CIFilter::slotForKey(std::string_view key) {
  for (auto table = parameters_.rbegin(); table != parameters_.rend(); ++table)
    if (Value* slot = tamsel::findParameterSlot(*this, *table, key)) return slot;
  return nullptr;
}
