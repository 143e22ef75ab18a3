/*
 * Renders a session's filters as JSON text: one function lists the bundle's filters, the other
 * describes the parameters of a single filter. The description comes from the attributes of a
 * filter made for the purpose, whose values are converted to JSON one by one. Known attribute keys
 * and type values are written as the names of their constants, and others keep their own text.
 * Both functions only read the session and return text indented by two spaces.
 */
#include "tamsel/sdk/Catalog.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace tamsel::sdk {

namespace {

// The attribute keys and type values under the names that the code spells.
constexpr std::pair<std::string_view, std::string_view> kConstantNames[] = {
    {kCIAttributeType, "kCIAttributeType"},
    {kCIAttributeDisplayName, "kCIAttributeDisplayName"},
    {kCIAttributeDefault, "kCIAttributeDefault"},
    {kCIAttributeMin, "kCIAttributeMin"},
    {kCIAttributeMax, "kCIAttributeMax"},
    {kCIAttributeSliderMin, "kCIAttributeSliderMin"},
    {kCIAttributeSliderMax, "kCIAttributeSliderMax"},
    {kCIAttributeIdentity, "kCIAttributeIdentity"},
    {kCIAttributeClass, "kCIAttributeClass"},
    {kCIAttributeTypeBoolean, "kCIAttributeTypeBoolean"},
    {kCIAttributeTypeScalar, "kCIAttributeTypeScalar"},
    {kCIAttributeTypeDistance, "kCIAttributeTypeDistance"},
    {kCIAttributeTypeAngle, "kCIAttributeTypeAngle"},
};

// A linear search in which the first equal constant wins; a value without an entry comes back
// unchanged, so custom keys survive.
std::string constantName(std::string_view value) {
  for (const auto& [constant, name] : kConstantNames)
    if (constant == value) return std::string(name);
  return std::string(value);
}

// `isType` limits the renaming to type values: a display name that happens to equal a constant's
// text stays as it is.
nlohmann::json jsonOf(const tamsel::Value& value, bool isType) {
  using Kind = tamsel::Value::Kind;
  switch (value.kind()) {
    case Kind::Number:
      return value.doubleValue();
    case Kind::Boolean:
      return value.boolValue();
    case Kind::String:
      return isType ? nlohmann::json(constantName(value.stringValue())) : nlohmann::json(value.stringValue());
    case Kind::Color: {
      const CIColor& color = *value.colorValue();
      // Opaque red gives [1.0, 0.0, 0.0, 1.0]; alpha is always written.
      return nlohmann::json::array({color.red(), color.green(), color.blue(), color.alpha()});
    }
    case Kind::Vector: {
      const CIVector& vector = *value.vectorValue();
      return nlohmann::json::array({vector.X(), vector.Y(), vector.Z(), vector.W()});
    }
    default:
      // Kinds without a case above become JSON null, so their key still appears in the output.
      return nullptr;
  }
}

}  // namespace

std::string filtersJson(const Session& session) {
  // Starting from an explicit array makes a bundle without filters give [] and not null.
  auto filters = nlohmann::json::array();
  for (const auto& entry : session.bundle().filters())
    filters.push_back({{"class", entry.className},
                       {"alias", entry.alias},
                       {"displayName", session.translations().translate(entry.displayName)},
                       {"category", entry.category}});
  return filters.dump(2);
}

std::string describeJson(const Session& session, const FilterEntry& entry) {
  const auto attributes = session.bundle().makeFilter(entry)->customAttributes();
  auto parameters = nlohmann::json::object();
  for (const auto& [key, description] : attributes->entries()) {
    auto described = nlohmann::json::object();
    // A description that is not a dictionary leaves `described` as {}, and the parameter is still
    // listed.
    if (const auto* dictionary = description.dictionaryValue())
      for (const auto& [attribute, value] : dictionary->entries())
        described[constantName(attribute)] = jsonOf(value, attribute == kCIAttributeType);
    parameters[key] = std::move(described);
  }
  return parameters.dump(2);
}

}  // namespace tamsel::sdk
