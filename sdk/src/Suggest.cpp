/*
 * Finds the names closest to a mistyped one and words them as a question to append to an error
 * message. Names are compared in lower case by edit distance but returned as the candidates spell
 * them. With nothing near enough the text is empty, so a caller can append it without a check.
 */
#include "tamsel/sdk/Suggest.h"

#include <algorithm>
#include <cctype>

namespace tamsel::sdk {

std::string lowercase(std::string_view text) {
  std::string lower(text);
  for (auto& character : lower) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return lower;
}

namespace {

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of neighbours.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // This swap makes "bule" against "blue" cost 1, where two substitutions would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> nearestNames(std::string_view name, const std::vector<std::string>& candidates) {
  const auto wanted = lowercase(name);
  // One edit for names of up to 4 characters, 2 from 5 characters and 3 from 8.
  const std::size_t allowed = std::max<std::size_t>(1, (wanted.size() + 1) / 3);
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const auto& candidate : candidates) {
    const auto lower = lowercase(candidate);
    std::size_t distance = editDistance(wanted, lower);
    // A name inside a longer one counts as at most one edit: "glow" is found in "outerglow" though
    // 5 insertions apart. An exact match keeps 0.
    if (wanted.size() >= 3 && lower.find(wanted) != std::string::npos) distance = std::min<std::size_t>(distance, 1);
    if (distance <= allowed) near.emplace_back(distance, candidate);
  }
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (const auto& [distance, candidate] : near) {
    // The list is sorted, so the first larger distance ends the ties for nearest.
    if (names.size() == 3 || distance > near.front().first) break;
    if (std::find(names.begin(), names.end(), candidate) == names.end()) names.push_back(candidate);
  }
  return names;
}

std::string didYouMean(std::string_view name, const std::vector<std::string>& candidates) {
  const auto names = nearestNames(name, candidates);
  if (names.empty()) return {};
  std::string text = "; did you mean ";
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("'" + names[i] + "'");
  return text + "?";
}

}  // namespace tamsel::sdk
