// A filter's parameters named by key, with the command's messages for a key
// that the filter lacks and a value of the wrong kind.
#pragma once

#include <string>
#include <string_view>

#include "tamsel/sdk/Bundle.h"
#include "tamsel/sdk/Status.h"
#include "tamsel/sdk/ValueSyntax.h"

namespace tamsel::sdk {

// The kind of `key` among `attributes` (the customAttributes of `entry`'s
// filter); throws Failure(Usage) when the filter has no such parameter.
ValueKind parameterKind(const tamsel::Dictionary& attributes, const FilterEntry& entry, const std::string& key);

// The failure for a value of `key` that is not `kind`: `given` is what it
// was, such as "'red'" or "a number".
Failure wrongKind(const std::string& key, ValueKind kind, std::string_view given);

// `text` read in the value syntax as the kind of `key`; throws
// Failure(Usage) for an unknown key or text that is not of its kind.
tamsel::Value parameterValue(const tamsel::Dictionary& attributes, const FilterEntry& entry, const std::string& key,
                             std::string_view text);

}  // namespace tamsel::sdk
