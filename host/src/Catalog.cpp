// `tamsel list` and `tamsel describe`: the bundle's filters and each
// filter's parameter descriptions, as text or JSON.
#include "tamsel/sdk/Catalog.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <numbers>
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

// An angle in degrees as the command line reads it: 270deg.
std::string degreesText(double radians) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4f", radians * 180 / std::numbers::pi);
  std::string text(buffer);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  return text + "deg";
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
    const bool angle = valueKindOf(*dictionary) == ValueKind::Angle;
    // Angles also in degrees, as they are often written.
    const auto degrees = [&](const char* name) {
      const auto value = dictionary->get(name);
      return angle && value.kind() == tamsel::Value::Kind::Number ? degreesText(value.doubleValue()) : std::string();
    };
    const auto attribute = [&](const char* name) {
      const auto text = textOf(dictionary->get(name));
      const auto inDegrees = degrees(name);
      return inDegrees.empty() ? text : text + " (" + inDegrees + ")";
    };
    const bool hasSlider = dictionary->contains(kCIAttributeSliderMin) || dictionary->contains(kCIAttributeSliderMax);
    std::string slider = "-";
    if (hasSlider) {
      slider = textOf(dictionary->get(kCIAttributeSliderMin)) + ".." + textOf(dictionary->get(kCIAttributeSliderMax));
      if (!degrees(kCIAttributeSliderMin).empty() && !degrees(kCIAttributeSliderMax).empty())
        slider += " (" + degrees(kCIAttributeSliderMin) + ".." + degrees(kCIAttributeSliderMax) + ")";
    }
    rows.push_back({key, attribute(kCIAttributeDisplayName), typeText(*dictionary), attribute(kCIAttributeMin),
                    attribute(kCIAttributeMax), slider, attribute(kCIAttributeDefault)});
  }
  printTable(rows);
  std::cout << "\nSet a parameter with KEY=VALUE after the file names: tamsel apply " << entry.alias
            << " in.png out.png KEY=VALUE\n";
  return ExitStatus::Done;
}

}  // namespace tamsel::host
