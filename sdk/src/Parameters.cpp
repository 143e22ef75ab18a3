/*
 * Reads the text given for a filter parameter as the kind of value that the filter's attributes
 * declare, and fails with a usage error when the key or the text does not fit.
 */
#include "tamsel/sdk/Parameters.h"

#include "tamsel/sdk/Status.h"

namespace tamsel::sdk {

ValueKind parameterKind(const tamsel::Dictionary& attributes, const FilterEntry& entry, const std::string& key) {
  const auto description = attributes.get(key);
  const auto* dictionary = description.dictionaryValue();
  // An attribute that is not a dictionary is refused as no parameter.
  if (!dictionary)
    throw Failure(ExitStatus::Usage,
                  entry.className + " has no parameter '" + key + "' (see 'tamsel describe " + entry.alias + "')");
  return valueKindOf(*dictionary);
}

Failure wrongKind(const std::string& key, ValueKind kind, std::string_view given) {
  return Failure(ExitStatus::Usage,
                 key + " expects " + std::string(describeValueKind(kind)) + ", not " + std::string(given));
}

tamsel::Value parameterValue(const tamsel::Dictionary& attributes, const FilterEntry& entry, const std::string& key,
                             std::string_view text) {
  // Comes first because the kind decides how the text is parsed; an unknown key therefore fails
  // before its text is looked at.
  const auto kind = parameterKind(attributes, entry, key);
  auto value = parseValue(text, kind);
  if (!value) throw wrongKind(key, kind, "'" + std::string(text) + "'");
  return std::move(*value);
}

}  // namespace tamsel::sdk
