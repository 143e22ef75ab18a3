// Chains of effects, and presets: a chain saved as JSON,
//   {"effects": [{"filter": "shadow", "path": "image",
//                 "parameters": {"inputBlur": 8, "inputColor": [0, 0, 0, 0.5]}}, ...]}
// with values as `describe --json` writes them (numbers, booleans, colours
// as [r, g, b, a]; radians for angles); a value may also be a string in the
// command's value syntax ("270deg", "#ff8000").
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tamsel/sdk/Render.h"
#include "tamsel/sdk/Session.h"

namespace tamsel::sdk {

// One effect of a chain: a filter at its defaults, then these settings.
struct Effect {
  const FilterEntry* entry = nullptr;
  ResultPath path = ResultPath::Image;
  std::vector<std::pair<std::string, tamsel::Value>> settings;
};

// Reads the preset in `file`: Failure(InputOutput) when it cannot be read;
// Failure(Usage) naming the file and the entry for anything it says that
// does not fit (malformed JSON, an unknown filter, path or key, a value of
// the wrong kind).
std::vector<Effect> readPreset(const Session& session, const std::filesystem::path& file);

// The preset of `effects`, indented by two, with a final newline; filters
// by alias.
std::string presetJson(const std::vector<Effect>& effects);

}  // namespace tamsel::sdk
