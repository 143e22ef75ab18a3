// Suggestions for a misspelled name: the nearest of the names that exist.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::sdk {

// `text` with its ASCII letters in lower case.
std::string lowercase(std::string_view text);

// The candidates nearest to `name` (edit distance, letter case ignored, a
// swap of two neighbours one edit), at most three, none further than about
// a third of the name's length; a candidate that holds the whole name
// ("blur" in "inputBlur") counts as near.
std::vector<std::string> nearestNames(std::string_view name, const std::vector<std::string>& candidates);

// "; did you mean 'a'?" or "; did you mean 'a' or 'b'?"; empty for none.
std::string didYouMean(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace tamsel::sdk
