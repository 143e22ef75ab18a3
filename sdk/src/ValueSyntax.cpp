#include "tamsel/sdk/ValueSyntax.h"

#include <locale.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace tamsel::sdk {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// The C locale, whatever the process's locale is, so that "0.5" always reads
// as one half.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

std::optional<int> hexDigit(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return std::nullopt;
}

std::optional<tamsel::Value> parseHexColor(std::string_view hex) {
  if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
  std::array<double, 4> components{0, 0, 0, 1};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto high = hexDigit(hex[i]);
    const auto low = hexDigit(hex[i + 1]);
    if (!high || !low) return std::nullopt;
    components[i / 2] = (*high * 16 + *low) / 255.0;
  }
  return tamsel::Value(CIColor::colorWithRed(components[0], components[1], components[2], components[3]));
}

std::optional<tamsel::Value> parseColor(std::string_view text) {
  if (text.starts_with('#')) return parseHexColor(text.substr(1));
  std::vector<double> components;
  while (true) {
    const auto comma = text.find(',');
    const auto number = parseNumber(text.substr(0, comma));
    if (!number) return std::nullopt;
    components.push_back(*number);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (components.size() == 3) components.push_back(1.0);
  if (components.size() != 4) return std::nullopt;
  return tamsel::Value(CIColor::colorWithRed(components[0], components[1], components[2], components[3]));
}

}  // namespace

ValueKind valueKindOf(const tamsel::Dictionary& attributes) {
  const auto typeValue = attributes.get(kCIAttributeType);
  const auto type = typeValue.stringValue();
  const auto defaultValue = attributes.get(kCIAttributeDefault);
  if (type == kCIAttributeTypeBoolean || defaultValue.kind() == tamsel::Value::Kind::Boolean) return ValueKind::Boolean;
  if (defaultValue.kind() == tamsel::Value::Kind::Color) return ValueKind::Color;
  if (type == kCIAttributeTypeAngle) return ValueKind::Angle;
  return ValueKind::Number;
}

std::string_view describeValueKind(ValueKind kind) {
  switch (kind) {
    case ValueKind::Number:
      return "a number";
    case ValueKind::Angle:
      return "an angle (radians, or degrees as 270deg)";
    case ValueKind::Boolean:
      return "true, false, 1 or 0";
    case ValueKind::Color:
      return "a colour (r,g,b[,a] from 0 to 1, or #rrggbb[aa])";
  }
  return "a value";
}

std::optional<double> parseNumber(std::string_view text) {
  // strtod would skip leading white space; a value is the whole text or nothing.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const double number = strtod_l(copy.c_str(), &end, cLocale());
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return number;
}

std::optional<tamsel::Value> parseValue(std::string_view text, ValueKind kind) {
  switch (kind) {
    case ValueKind::Number:
      if (const auto number = parseNumber(text)) return tamsel::Value::number(*number);
      return std::nullopt;
    case ValueKind::Angle:
      if (endsWithIgnoringCase(text, "deg")) {
        if (const auto degrees = parseNumber(text.substr(0, text.size() - 3)))
          return tamsel::Value::number(*degrees / 180.0 * std::numbers::pi);
        return std::nullopt;
      }
      if (const auto radians = parseNumber(text)) return tamsel::Value::number(*radians);
      return std::nullopt;
    case ValueKind::Boolean:
      if (text == "1" || equalsIgnoringCase(text, "true")) return tamsel::Value::boolean(true);
      if (text == "0" || equalsIgnoringCase(text, "false")) return tamsel::Value::boolean(false);
      return std::nullopt;
    case ValueKind::Color:
      return parseColor(text);
  }
  return std::nullopt;
}

}  // namespace tamsel::sdk
