// `tamsel list` and `tamsel describe`: the bundle's filters and each
// filter's parameter descriptions, as text or JSON.
#include "tamsel/sdk/Catalog.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <string_view>

#include "Commands.h"
#include "tamsel/sdk/ValueSyntax.h"

namespace tamsel::host {

namespace {

std::string formatNumber(double number) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

// A value as the command line would spell it.
std::string textOf(const tamsel::Value& value) {
  using Kind = tamsel::Value::Kind;
  switch (value.kind()) {
    case Kind::None:
      return "-";
    case Kind::Number:
      return formatNumber(value.doubleValue());
    case Kind::Boolean:
      return value.boolValue() ? "true" : "false";
    case Kind::String:
      return std::string(value.stringValue());
    case Kind::Color: {
      const CIColor& color = *value.colorValue();
      return formatNumber(color.red()) + "," + formatNumber(color.green()) + "," + formatNumber(color.blue()) + "," +
             formatNumber(color.alpha());
    }
    default:
      return "?";
  }
}

std::string typeText(const tamsel::Dictionary& attributes) {
  const auto type = attributes.get(kCIAttributeType);
  if (type.isNone()) return valueKindOf(attributes) == ValueKind::Color ? "(colour)" : "-";
  std::string name(type.stringValue());
  const std::string_view prefix = "CIAttributeType";
  if (name.starts_with(prefix)) name = name.substr(prefix.size());
  for (auto& character : name) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return name;
}

void printTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t column = 0; column < row.size(); ++column) {
      if (widths.size() <= column) widths.push_back(0);
      widths[column] = std::max(widths[column], row[column].size());
    }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      line += row[column];
      if (column + 1 < row.size()) line += std::string(widths[column] - row[column].size() + 2, ' ');
    }
    std::cout << line << '\n';
  }
}

}  // namespace

ExitStatus runList(const CommonOptions& common, bool json) {
  const Session session(common);
  if (json) {
    std::cout << filtersJson(session) << '\n';
    return ExitStatus::Done;
  }
  std::vector<std::vector<std::string>> rows{{"CLASS", "ALIAS", "DISPLAY NAME", "CATEGORY"}};
  for (const auto& entry : session.bundle().filters())
    rows.push_back({entry.className, entry.alias, session.translations().translate(entry.displayName), entry.category});
  printTable(rows);
  return ExitStatus::Done;
}

ExitStatus runDescribe(const CommonOptions& common, const std::string& filterName, bool json) {
  const Session session(common);
  const auto& entry = session.filterNamed(filterName);
  if (json) {
    std::cout << describeJson(session, entry) << '\n';
    return ExitStatus::Done;
  }
  const auto attributes = session.bundle().makeFilter(entry)->customAttributes();

  std::cout << session.translations().translate(entry.displayName) << " (" << entry.className << ", alias "
            << entry.alias << ")\n\n";
  std::vector<std::vector<std::string>> rows{{"KEY", "DISPLAY NAME", "TYPE", "MIN", "MAX", "SLIDER", "DEFAULT"}};
  for (const auto& [key, description] : attributes->entries()) {
    const auto* dictionary = description.dictionaryValue();
    if (!dictionary) continue;
    const auto attribute = [&](const char* name) { return textOf(dictionary->get(name)); };
    const bool hasSlider = dictionary->contains(kCIAttributeSliderMin) || dictionary->contains(kCIAttributeSliderMax);
    rows.push_back({key, attribute(kCIAttributeDisplayName), typeText(*dictionary), attribute(kCIAttributeMin),
                    attribute(kCIAttributeMax),
                    hasSlider ? attribute(kCIAttributeSliderMin) + ".." + attribute(kCIAttributeSliderMax) : "-",
                    attribute(kCIAttributeDefault)});
  }
  printTable(rows);
  std::cout << "\nSet a parameter with KEY=VALUE after the file names: tamsel apply " << entry.alias
            << " in.png out.png KEY=VALUE\n";
  return ExitStatus::Done;
}

}  // namespace tamsel::host
