#include "QuorvanEditor/TypeShelf.h"

#include <map>

#include "QuorvanFoundations/Text.h"

namespace quorvan::editor {

std::vector<TypeShelfRow> TypeShelf::rows(const std::vector<EditorCount>& standing, const EditorAnswer& answer) {
  std::vector<TypeShelfRow> out;
  out.reserve(standing.size());
  if (!answer.narrowed) {
    for (const auto& c : standing) out.push_back({c.name, c.count, false});
    return out;
  }
  std::map<std::string, std::int64_t> counts;
  for (const auto& c : answer.typeCounts) counts[c.name] = c.count;  // the later entry wins
  for (const auto& c : standing) {
    const auto found = counts.find(c.name);
    const std::int64_t n = found == counts.end() ? 0 : found->second;
    out.push_back({c.name, n, n == 0});
  }
  return out;
}

const std::set<std::string>& RailCounts::governedTypes() {
  static const std::set<std::string> types{"rule", "mod"};
  return types;
}

std::int64_t RailCounts::rules(const std::vector<EditorCount>& standing) {
  for (const auto& c : standing) {
    if (c.name == "rule") return c.count;
  }
  return 0;
}

std::string TypeWords::pluralized(std::string_view word) {
  const auto chars = text::graphemes(word);
  const std::size_t n = chars.size();
  if (n >= 1 && chars[n - 1] == "s") return std::string(word);
  if (n >= 2 && chars[n - 2] == "e" && chars[n - 1] == "d") return std::string(word);
  if (chars.size() >= 2 && chars.back() == "y") {
    const std::string& before = chars[chars.size() - 2];
    if (before != "a" && before != "e" && before != "i" && before != "o" && before != "u") {
      return std::string(word.substr(0, word.size() - 1)) + "ies";
    }
  }
  return std::string(word) + "s";
}

}  // namespace quorvan::editor
