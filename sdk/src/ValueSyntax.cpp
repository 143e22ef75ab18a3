/*
 * Turns the text of a parameter into a typed value, and words the hints for text that does not
 * fit. The kind is derived from a filter's attribute dictionary and then selects the parser. Each
 * parser takes the whole text or returns nullopt, and numbers in all the notations except hex go
 * through parseNumber, so they read alike in any locale. Colours pass through one form, an array
 * of red, green, blue and alpha with 1 as full, and are not clamped to that range. The range
 * warning is a separate pass over the same text, since a component above 1 still parses.
 */
#include "tamsel/sdk/ValueSyntax.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace tamsel::sdk {

namespace {

// Compares byte by byte, folding with the process's locale; the casts keep bytes above 127 from
// reaching tolower as negative numbers, which is undefined.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The size check comes first: without it the subtraction would wrap around for a text shorter than
// the suffix.
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// The C locale, whatever the process's locale is, so that "0.5" always reads
// as one half.
locale_t cLocale() {
  // Made once, on the first call, and kept for the life of the process; initialization of a local
  // static is thread-safe.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

std::optional<int> hexDigit(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  // 'B' and 'b' both give 1 + 10 = 11.
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return std::nullopt;
}

Ref<CIColor> colorOf(const std::array<double, 4>& components) {
  return CIColor::colorWithRed(components[0], components[1], components[2], components[3]);
}

// #rgb, #rgba, #rrggbb or #rrggbbaa.
std::optional<std::array<double, 4>> parseHexColor(std::string_view hex) {
  const bool shortForm = hex.size() == 3 || hex.size() == 4;
  if (!shortForm && hex.size() != 6 && hex.size() != 8) return std::nullopt;
  // Alpha starts at 1 and is overwritten only when the text has a fourth component.
  std::array<double, 4> components{0, 0, 0, 1};
  const std::size_t digits = shortForm ? 1 : 2;
  for (std::size_t i = 0; i < hex.size(); i += digits) {
    const auto high = hexDigit(hex[i]);
    // In the short form this is the same character as high, which doubles the digit: "f80" reads
    // as ff, 88, 00, so its green is 136 / 255. In the long form it is the next character.
    const auto low = hexDigit(hex[i + digits - 1]);
    if (!high || !low) return std::nullopt;
    components[i / digits] = (*high * 16 + *low) / 255.0;
  }
  return components;
}

// The CSS named colours, sorted by name.
struct NamedColor {
  // In lower case; the lookup ignores the case of the text.
  std::string_view name;
  // Red in bits 16 to 23, green in 8 to 15, blue in 0 to 7.
  std::uint32_t rgb;
};
// The lookup scans from the start and does not rely on the order. Each spelling has a row of its
// own, as gray and grey do.
constexpr NamedColor kNamedColors[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

std::optional<std::array<double, 4>> namedColor(std::string_view text) {
  // Handled apart because the table has no alpha: this is black with alpha 0, while the table's
  // colours get alpha 1.
  if (equalsIgnoringCase(text, "transparent")) return std::array<double, 4>{0, 0, 0, 0};
  for (const auto& [name, rgb] : kNamedColors)
    if (equalsIgnoringCase(text, name))
      return std::array<double, 4>{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
  return std::nullopt;
}

// The result is a view into the same characters, so it is valid only as long as they are.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A CSS component: a number, or a percentage of `full`.
std::optional<double> cssComponent(std::string_view text, double full) {
  text = trimmed(text);
  if (text.ends_with('%')) {
    // The number must touch the sign: "50 %" leaves "50 ", which parseNumber refuses.
    const auto percent = parseNumber(text.substr(0, text.size() - 1));
    if (!percent) return std::nullopt;
    // "50%" of 255 gives 127.5, which the caller divides by 255 to reach 0.5. A plain number is
    // returned as it stands, already on the scale of `full`.
    return *percent / 100 * full;
  }
  return parseNumber(text);
}

// rgb(…) or rgba(…) as CSS writes them: "rgb(255, 128, 0)", "rgba(255,128,0,0.5)",
// "rgb(255 128 0 / 50%)"; red, green and blue from 0 to 255 or in percent,
// alpha from 0 to 1 or in percent.
std::optional<std::array<double, 4>> parseCssFunction(std::string_view text) {
  std::string_view body;
  // The two names are interchangeable: either takes three components, with or without an alpha.
  if (text.size() > 5 && equalsIgnoringCase(text.substr(0, 5), "rgba("))
    body = text.substr(5);
  else if (text.size() > 4 && equalsIgnoringCase(text.substr(0, 4), "rgb("))
    body = text.substr(4);
  else
    return std::nullopt;
  // The bracket must be the last character; white space after it makes the text no match.
  if (!body.ends_with(')')) return std::nullopt;
  body.remove_suffix(1);

  std::vector<std::string_view> parts;
  std::optional<std::string_view> alphaPart;
  // One comma anywhere selects the comma form. A slash then has no meaning of its own and stays in
  // its part, where it fails as a number.
  const bool commas = body.find(',') != std::string_view::npos;
  if (commas) {
    // Each round takes the part before the next comma and drops both, so "1,2,3" leaves "3" for
    // the line after the loop. Empty parts are kept, to be refused later as numbers.
    for (std::size_t comma; (comma = body.find(',')) != std::string_view::npos; body.remove_prefix(comma + 1))
      parts.push_back(body.substr(0, comma));
    parts.push_back(body);
    // Only a fourth part is taken as alpha. Five or more stay in the list and fail the count
    // below.
    if (parts.size() == 4) {
      alphaPart = parts[3];
      parts.pop_back();
    }
  } else {
    // The alpha is cut off before the split at spaces: "255 128 0 / 50%" becomes "255 128 0" and "
    // 50%", whose space cssComponent trims. Without a slash a fourth number is not an alpha and
    // fails the count.
    if (const auto slash = body.find('/'); slash != std::string_view::npos) {
      alphaPart = body.substr(slash + 1);
      body = body.substr(0, slash);
    }
    body = trimmed(body);
    while (!body.empty()) {
      const auto space = body.find_first_of(" \t");
      // With no space left, the position is npos and the part is the whole rest.
      parts.push_back(body.substr(0, space));
      if (space == std::string_view::npos) break;
      // Trimming again takes a run of several spaces as one separator, so no empty part arises.
      body = trimmed(body.substr(space));
    }
  }
  if (parts.size() != 3) return std::nullopt;
  std::array<double, 4> components{0, 0, 0, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto component = cssComponent(parts[i], 255);
    if (!component) return std::nullopt;
    // Down to the scale where 1 is full: 255 gives 1. Values beyond the range pass, so 510 gives
    // 2.
    components[i] = *component / 255;
  }
  if (alphaPart) {
    // The alpha is already on the scale of 0 to 1, so 50% gives 0.5 and there is no division by
    // 255.
    const auto alpha = cssComponent(*alphaPart, 1);
    if (!alpha) return std::nullopt;
    components[3] = *alpha;
  }
  return components;
}

// r,g,b or r,g,b,a.
std::optional<std::array<double, 4>> parseComponentList(std::string_view text) {
  std::vector<double> components;
  while (true) {
    const auto comma = text.find(',');
    // At the last component the position is npos, which takes the rest of the text. Nothing is
    // trimmed here: "1, 0, 0" is refused for the space before its second number.
    const auto number = parseNumber(text.substr(0, comma));
    if (!number) return std::nullopt;
    components.push_back(*number);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Three components mean an opaque colour. Callers get four either way and can't tell from the
  // result whether alpha was given.
  if (components.size() == 3) components.push_back(1.0);
  if (components.size() != 4) return std::nullopt;
  return std::array<double, 4>{components[0], components[1], components[2], components[3]};
}

std::optional<std::array<double, 4>> parseColorComponents(std::string_view text) {
  // A leading # settles the notation, with no other attempt. Otherwise a form that fails falls
  // through to the next, and a malformed "rgb(" text ends as a list whose first part is not a
  // number.
  if (text.starts_with('#')) return parseHexColor(text.substr(1));
  if (const auto css = parseCssFunction(text)) return css;
  if (const auto named = namedColor(text)) return named;
  return parseComponentList(text);
}

std::optional<tamsel::Value> parseColor(std::string_view text) {
  if (const auto components = parseColorComponents(text)) return tamsel::Value(colorOf(*components));
  return std::nullopt;
}

// A component as the suggestion writes it: at most three decimals.
std::string shortNumber(double number) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", number);
  std::string text(buffer);
  while (text.back() == '0') text.pop_back();
  // The three decimals guarantee a point, where the removal of zeros stops at the latest: "10.000"
  // becomes "10." and then "10", and 0.502 stays whole.
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

// The order matters: a boolean type or default wins over the rest, then a colour default, and only
// then the angle type. What matches none of these is a number.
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
      return "a colour (r,g,b[,a] from 0 to 1, #rgb[a], #rrggbb[aa], rgb(…), rgba(…) or a CSS colour name)";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn of a kind left out.
  return "a value";
}

// Accepts what strtod does in the C locale, which includes "1e3", "0x10", "inf" and "nan"; a
// caller that needs a finite number has to check for it.
std::optional<double> parseNumber(std::string_view text) {
  // strtod would skip leading white space; a value is the whole text or nothing.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // strtod needs a terminating null, which a view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double number = strtod_l(copy.c_str(), &end, cLocale());
  // The parse has to end where the text ends: "1.5x" stops at the x and is refused, as is trailing
  // white space.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return number;
}

std::optional<tamsel::Value> parseValue(std::string_view text, ValueKind kind) {
  switch (kind) {
    case ValueKind::Number:
      if (const auto number = parseNumber(text)) return tamsel::Value::number(*number);
      return std::nullopt;
    case ValueKind::Angle:
      // "270deg" becomes 270 / 180 * pi, about 4.712. "deg" alone leaves an empty number and is
      // refused, and so does "270 deg" for its space.
      if (endsWithIgnoringCase(text, "deg")) {
        if (const auto degrees = parseNumber(text.substr(0, text.size() - 3)))
          return tamsel::Value::number(*degrees / 180.0 * std::numbers::pi);
        return std::nullopt;
      }
      if (const auto radians = parseNumber(text)) return tamsel::Value::number(*radians);
      return std::nullopt;
    case ValueKind::Boolean:
      // The digit is compared as text, so "1.0" is not a boolean.
      if (text == "1" || equalsIgnoringCase(text, "true")) return tamsel::Value::boolean(true);
      if (text == "0" || equalsIgnoringCase(text, "false")) return tamsel::Value::boolean(false);
      return std::nullopt;
    case ValueKind::Color:
      return parseColor(text);
  }
  return std::nullopt;
}

}  // namespace tamsel::sdk

namespace tamsel::sdk {

// Speaks only of the plain list form. Hex, rgb() and named colours do not parse as a list and give
// no warning, and neither do lists whose components are all 1 or less, negative ones included.
std::optional<std::string> colorRangeWarning(std::string_view text) {
  const auto components = parseComponentList(text);
  if (!components) return std::nullopt;
  bool above = false;
  for (const double component : *components) above = above || component > 1;
  if (!above) return std::nullopt;
  // Read as 0 to 255, the scale that such numbers most often come from.
  std::string meant;
  // The parsed list always has four components, so the commas in the text tell whether alpha was
  // written: three commas mean four components.
  const bool alphaGiven = std::count(text.begin(), text.end(), ',') == 3;
  for (std::size_t i = 0; i < (alphaGiven ? 4u : 3u); ++i) {
    const double component = (*components)[i];
    // An alpha of 1 or less is taken as already right: "255,128,0,0.5" suggests "1,0.502,0,0.5",
    // while "255,128,0,255" suggests "1,0.502,0,1".
    const bool scaled = i < 3 || component > 1;
    meant += (i ? "," : "") + shortNumber(scaled ? component / 255 : component);
  }
  return "colour components are 0 to 1; did you mean " + meant + "?";
}

}  // namespace tamsel::sdk
