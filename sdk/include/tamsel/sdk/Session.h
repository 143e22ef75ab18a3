// What every command that uses the bundle sets up first: the bundle itself,
// the translations, and the two hooks that a host installs.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tamsel/sdk/Bundle.h"

namespace tamsel::sdk {

// Where the bundle and the translations come from.
struct SessionOptions {
  std::optional<std::string> bundle;        // a bundle folder; else the search of bundleSearchPath
  std::optional<std::string> translations;  // a JSON file of translations; else none
};

// English display names to translations, from a JSON object of strings.
class Translations {
public:
  Translations() = default;
  // Throws Failure(InputOutput) when the file cannot be read or is not a
  // JSON object of strings.
  static Translations load(const std::string& path);

  // The translation of `english`, or nothing.
  const std::string* find(std::string_view english) const;
  // The translation of `english`, or `english` itself.
  std::string translate(std::string_view english) const;

private:
  std::map<std::string, std::string, std::less<>> entries_;
};

class Session {
public:
  // Loads the bundle (Failure(Bundle)) and the translations
  // (Failure(InputOutput)), then installs the colour conversion and the
  // localisation lookup, which serves the translations.
  explicit Session(const SessionOptions& options);
  ~Session();  // uninstalls the hooks before the translations go
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Bundle& bundle() const { return *bundle_; }
  const Translations& translations() const { return *translations_; }

  // The entry named by class name or alias; throws Failure(Usage) for an
  // unknown name.
  const FilterEntry& filterNamed(std::string_view name) const;

private:
  std::unique_ptr<Bundle> bundle_;
  std::shared_ptr<const Translations> translations_;
};

}  // namespace tamsel::sdk
