#include "QuorvanRecall/Browse/CompanyUnion.h"

#include <algorithm>
#include <map>

namespace quorvan::recall::CompanyUnion {

namespace {

std::vector<std::string> pieces(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const auto at = s.find(sep, from);
    const auto piece = s.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

}  // namespace

std::string slug(const std::string& value) {
  const auto parts = pieces(value, ':');
  if (parts.size() < 2) return value;
  if (parts.size() > 2) return parts.back();
  const auto dotted = pieces(parts[1], '.');
  return dotted.empty() ? parts[1] : dotted.front();
}

std::vector<std::vector<std::string>> union_(const std::vector<std::string>& values) {
  std::map<std::string, std::vector<std::string>> bySlug;
  for (const auto& v : values) bySlug[slug(v)].push_back(v);
  std::vector<std::vector<std::string>> groups;
  for (auto& [s, g] : bySlug) {
    std::sort(g.begin(), g.end());
    groups.push_back(std::move(g));
  }
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return groups;
}

}  // namespace quorvan::recall::CompanyUnion
