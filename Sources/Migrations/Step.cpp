#include "Migrations/Step.h"

namespace quorvan::migrations {

std::optional<std::int64_t> Tally::operator[](const std::string& name) const {
  for (const auto& [n, v] : entries_)
    if (n == name) return v;
  return std::nullopt;
}

std::string Tally::printed() const {
  if (entries_.empty()) return "—";
  std::string out;
  for (const auto& [n, v] : entries_) {
    if (!out.empty()) out += " · ";
    out += n + "=" + std::to_string(v);
  }
  return out;
}

VerifyFailure::VerifyFailure(std::string step, std::string check, std::string detail)
    : Error("VERIFY FAILED · step " + step + " · check `" + check + "` · " + detail),
      step_(std::move(step)),
      check_(std::move(check)),
      detail_(std::move(detail)) {}

VerifyFailure VerifyFailure::missingTally(const std::string& step, const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : "/") + n;
  return VerifyFailure(step, "the step counted its work",
                       (names.size() == 1 ? "the tally is missing " : "the tally is missing one of ") + joined);
}

}  // namespace quorvan::migrations
