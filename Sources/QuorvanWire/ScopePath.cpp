#include "QuorvanWire/ScopePath.h"

namespace quorvan::wire::ScopePath {

namespace {

bool isAtOrBelow(std::string_view path, std::string_view scope) {
  if (scope == root || path == scope) return true;
  return path.size() > scope.size() && path.starts_with(scope) && path[scope.size()] == '/';
}

}  // namespace

bool inScope(std::string_view path, const std::optional<std::string>& prefix) {
  return !prefix || isAtOrBelow(path, *prefix);
}

bool matches(std::string_view path, const std::set<std::string>& scopes) {
  if (scopes.empty()) return true;
  for (const auto& scope : scopes)
    if (isAtOrBelow(path, scope)) return true;
  return false;
}

}  // namespace quorvan::wire::ScopePath
