// The syntax of parameter values on the command line, chosen for each key by
// the kind that its attribute description gives (its type, else its default).
//
//   number   the C locale's reading: 3, -0.5, 1e-3, 0x1p4, inf, NaN (any case)
//   angle    a number of radians, or of degrees with "deg": 270deg
//   boolean  true, false, 1 or 0
//   colour   r,g,b or r,g,b,a (alpha 1 when left out); #rgb, #rgba, #rrggbb,
//            #rrggbbaa; rgb(…) and rgba(…) as CSS writes them; the CSS
//            colour names and "transparent" (any case)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tamsel/CoreImage.h"

namespace tamsel::sdk {

enum class ValueKind { Number, Angle, Boolean, Color };

ValueKind valueKindOf(const tamsel::Dictionary& attributes);

// "a number", "an angle", ...: for messages and help.
std::string_view describeValueKind(ValueKind kind);

// The whole text as one number; nothing when any of it is not.
std::optional<double> parseNumber(std::string_view text);

// The value of `text` as a `kind`; nothing when it does not read as one.
std::optional<tamsel::Value> parseValue(std::string_view text, ValueKind kind);

// For an r,g,b[,a] colour with a component above 1, which is passed on as
// it stands: the warning that suggests the 0 to 1 form ("colour components
// are 0 to 1; did you mean 0,0.784,1?"). Nothing for any other text.
std::optional<std::string> colorRangeWarning(std::string_view text);

}  // namespace tamsel::sdk
