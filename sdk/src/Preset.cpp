/*
 * Turns a JSON preset into a list of effects and such a list back into JSON text. Reading checks
 * each effect in file order: the filter name is looked up in the session, then the parameters are
 * matched against the attributes that the filter itself reports, which also give the kind each
 * value must have. The first mismatch throws, so a caller gets the whole list or none of it. The
 * effects point at filter entries without owning them, so those entries must outlive the list.
 */
#include "tamsel/sdk/Preset.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "tamsel/sdk/Suggest.h"
#include "tamsel/sdk/ValueSyntax.h"

namespace tamsel::sdk {

namespace {

using nlohmann::json;

// A string goes through parseValue for whatever kind is asked; any other JSON type must suit the
// kind. An empty result means no match, which readPreset turns into its "expects" message.
std::optional<tamsel::Value> valueOfJson(const json& value, ValueKind kind) {
  if (value.is_string()) return parseValue(value.get<std::string>(), kind);
  switch (kind) {
    case ValueKind::Number:
    case ValueKind::Angle:
      if (value.is_number()) return tamsel::Value::number(value.get<double>());
      return std::nullopt;
    case ValueKind::Boolean:
      if (value.is_boolean()) return tamsel::Value::boolean(value.get<bool>());
      // JSON numbers compare by value, so 1.0 counts as true just as 1 does, while 2 is refused.
      if (value.is_number() && (value == 0 || value == 1)) return tamsel::Value::boolean(value == 1);
      return std::nullopt;
    case ValueKind::Color: {
      if (!value.is_array() || (value.size() != 3 && value.size() != 4)) return std::nullopt;
      // Alpha starts at 1 for arrays of three: [1, 0.5, 0] gives the components 1, 0.5, 0, 1.
      double components[4] = {0, 0, 0, 1};
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_number()) return std::nullopt;
        components[i] = value[i].get<double>();
      }
      return tamsel::Value(CIColor::colorWithRed(components[0], components[1], components[2], components[3]));
    }
  }
  return std::nullopt;
}

// Colors are written with all four components, so one read from three numbers comes back with its
// alpha spelled out.
json jsonOfValue(const tamsel::Value& value) {
  switch (value.kind()) {
    case tamsel::Value::Kind::Boolean:
      return value.boolValue();
    case tamsel::Value::Kind::Color: {
      const CIColor& color = *value.colorValue();
      return json::array({color.red(), color.green(), color.blue(), color.alpha()});
    }
    default:
      return value.doubleValue();
  }
}

}  // namespace

std::vector<Effect> readPreset(const Session& session, const std::filesystem::path& file) {
  const std::string name = "'" + file.string() + "'";
  std::ifstream stream(file);
  if (!stream) throw Failure(ExitStatus::InputOutput, "cannot read " + name + ": no such readable file");
  json preset;
  try {
    preset = json::parse(stream);
  } catch (const json::exception& error) {
    throw Failure(ExitStatus::Usage, "the preset " + name + " is not JSON: " + error.what());
  }
  // Builds the failure without throwing it; `where` is empty when the complaint is about the
  // preset as a whole.
  const auto wrong = [&](const std::string& where, const std::string& what) {
    return Failure(ExitStatus::Usage, "the preset " + name + where + ": " + what);
  };
  // The order of the tests matters: indexing a non-object would throw the JSON library's own
  // exception, and indexing a missing key would insert a null.
  if (!preset.is_object() || !preset.contains("effects") || !preset["effects"].is_array())
    throw wrong("", "it must be an object with an array \"effects\"");

  std::vector<Effect> effects;
  std::size_t index = 0;
  for (const auto& item : preset["effects"]) {
    std::string where = ", effect " + std::to_string(++index);
    if (!item.is_object() || !item.contains("filter") || !item["filter"].is_string())
      throw wrong(where, "each effect must be an object with a string \"filter\"");
    const auto filterName = item["filter"].get<std::string>();
    where += " (" + filterName + ")";
    Effect effect;
    try {
      effect.entry = &session.filterNamed(filterName);
    } catch (const Failure& failure) {
      // Thrown again to add the preset's name and the effect's position; the status becomes Usage
      // whatever it was before.
      throw wrong(where, failure.what());
    }
    if (item.contains("path")) {
      const auto& path = item["path"];
      if (path == "image")
        effect.path = ResultPath::Image;
      else if (path == "bitmap")
        effect.path = ResultPath::Bitmap;
      else
        throw wrong(where, "\"path\" must be \"image\" or \"bitmap\"");
    }
    const auto attributes = session.bundle().makeFilter(*effect.entry)->customAttributes();
    std::vector<std::string> keys;
    // Attributes that are not dictionaries are not parameters; leaving them out keeps them from
    // being suggested for a misspelled key.
    for (const auto& [key, description] : attributes->entries())
      if (description.dictionaryValue()) keys.push_back(key);
    if (item.contains("parameters")) {
      if (!item["parameters"].is_object()) throw wrong(where, "\"parameters\" must be an object");
      // The JSON object iterates in key order, so the settings come out sorted by key and not as
      // the file lists them.
      for (const auto& [key, value] : item["parameters"].items()) {
        const auto* description = attributes->get(key).dictionaryValue();
        if (!description)
          throw wrong(where, effect.entry->className + " has no parameter '" + key + "'" + didYouMean(key, keys));
        const auto kind = valueKindOf(*description);
        auto parsed = valueOfJson(value, kind);
        if (!parsed)
          throw wrong(where, key + " expects " + std::string(describeValueKind(kind)) + ", not " + value.dump());
        effect.settings.emplace_back(key, std::move(*parsed));
      }
    }
    effects.push_back(std::move(effect));
  }
  if (effects.empty()) throw wrong("", "it names no effect");
  return effects;
}

std::string presetJson(const std::vector<Effect>& effects) {
  auto list = json::array();
  for (const auto& effect : effects) {
    auto parameters = json::object();
    // If a key occurs twice in the settings, the later value replaces the earlier one.
    for (const auto& [key, value] : effect.settings) parameters[key] = jsonOfValue(value);
    list.push_back({{"filter", effect.entry->alias},
                    {"path", effect.path == ResultPath::Image ? "image" : "bitmap"},
                    {"parameters", std::move(parameters)}});
  }
  return json({{"effects", std::move(list)}}).dump(2) + "\n";
}

}  // namespace tamsel::sdk
