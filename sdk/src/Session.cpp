/*
 * Reads a JSON table of translations, and keeps a loaded bundle together with the two library
 * hooks that serve it. A session loads the bundle and the table first and then sets the hooks. Its
 * destructor sets them to null and does not bring back earlier ones, so the lifetimes of two
 * sessions must not overlap. The localization hook shares ownership of the table with the session.
 */
#include "tamsel/sdk/Session.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "tamsel/sdk/Status.h"
#include "tamsel/sdk/Suggest.h"

namespace tamsel::sdk {

Translations Translations::load(const std::string& path) {
  std::ifstream stream(path);
  if (!stream) throw Failure(ExitStatus::InputOutput, "cannot read '" + path + "': no such readable file");
  Translations translations;
  try {
    const auto object = nlohmann::json::parse(stream);
    if (!object.is_object()) throw std::invalid_argument("not a JSON object");
    // The errors thrown in this loop derive from std::exception, so the catch below turns them,
    // like parse errors, into a Failure that names the path.
    for (const auto& [english, translated] : object.items()) {
      if (!translated.is_string())
        throw std::invalid_argument("the translation of \"" + english + "\" is not a string");
      translations.entries_.emplace(english, translated.get<std::string>());
    }
  } catch (const std::exception& error) {
    throw Failure(ExitStatus::InputOutput, "cannot read '" + path + "': " + error.what());
  }
  return translations;
}

const std::string* Translations::find(std::string_view english) const {
  const auto found = entries_.find(english);
  return found == entries_.end() ? nullptr : &found->second;
}

std::string Translations::translate(std::string_view english) const {
  const auto* translated = find(english);
  return translated ? *translated : std::string(english);
}

// Both loads run before the body, so a failure in either leaves no hook set.
Session::Session(const SessionOptions& options)
    : bundle_(Bundle::load(options.bundle)),
      translations_(std::make_shared<const Translations>(
          options.translations ? Translations::load(*options.translations) : Translations())) {
  tamsel::setColorConversionHook([](const CIColor& color) {
    return Ref<CGColor>::adopt(CGColorCreateGenericRGB(color.red(), color.green(), color.blue(), color.alpha()));
  });
  // The lookup of a main bundle: the translation when there is one, else
  // the value when it is not empty, else the key.
  tamsel::setLocalizationHook(
      [translations = translations_](std::string_view key, std::string_view value, std::string_view) {
        // A translation that is an empty string still counts as found and is returned empty.
        if (const auto* translated = translations->find(key)) return *translated;
        return std::string(value.empty() ? key : value);
      });
}

Session::~Session() {
  tamsel::setLocalizationHook(nullptr);
  tamsel::setColorConversionHook(nullptr);
}

const FilterEntry& Session::filterNamed(std::string_view name) const {
  if (const auto* entry = bundle_->find(name)) return *entry;
  // Gathered only once the lookup has failed; a near miss of either the alias or the class name
  // can then be suggested.
  std::vector<std::string> names;
  for (const auto& entry : bundle_->filters()) {
    names.push_back(entry.alias);
    names.push_back(entry.className);
  }
  throw Failure(ExitStatus::Usage,
                "unknown filter '" + std::string(name) + "' (see 'tamsel list')" + didYouMean(name, names));
}

}  // namespace tamsel::sdk
