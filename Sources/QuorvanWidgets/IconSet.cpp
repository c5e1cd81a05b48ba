#include "QuorvanWidgets/IconSet.h"

#include <map>

namespace quorvan::widgets::IconSet {

std::optional<std::string_view> drawing(std::string_view symbol) {
  static const std::map<std::string_view, std::string_view> bySymbol = [] {
    std::map<std::string_view, std::string_view> m;
    for (const auto& [name, svg] : drawings()) m.emplace(name, svg);
    return m;
  }();
  const auto it = bySymbol.find(symbol);
  if (it == bySymbol.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorvan::widgets::IconSet
