#include "Migrations/Roster.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "Migrations/Steps/AllSteps.h"

namespace quorvan::migrations {

std::vector<AnyStep> Roster::sorted(std::vector<AnyStep> steps) {
  std::sort(steps.begin(), steps.end(), [](const AnyStep& a, const AnyStep& b) { return a.order < b.order; });
  std::set<std::string> ids;
  std::set<int> orders;
  for (const auto& s : steps) {
    if (!ids.insert(s.id).second) throw InvalidArgument("two migration steps share the id " + s.id);
    if (!orders.insert(s.order).second)
      throw InvalidArgument("two migration steps share the order " + std::to_string(s.order));
  }
  return steps;
}

const std::vector<AnyStep>& Roster::all() {
  static const std::vector<AnyStep> roster = [] {
    try {
      return sorted(steps::compiled());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorvan-migrator: %s\n", e.what());
      std::abort();
    }
  }();
  return roster;
}

std::optional<AnyStep> Roster::step(const std::string& id) {
  for (const auto& s : all())
    if (s.id == id) return s;
  return std::nullopt;
}

}  // namespace quorvan::migrations
