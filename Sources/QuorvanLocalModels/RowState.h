// RowState: the state of one setup row: active (with an optional fraction), done
// (with a note), pending or skipped. A value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::localmodels {

struct RowState {
  enum class Kind { active, done, pending, skipped };
  Kind kind = Kind::pending;
  std::optional<double> fraction;  // active only
  std::string note;                // done only

  static RowState active(std::optional<double> f = std::nullopt) { return {Kind::active, f, {}}; }
  static RowState done(std::string n) { return {Kind::done, std::nullopt, std::move(n)}; }
  static RowState pending() { return {Kind::pending, std::nullopt, {}}; }
  static RowState skipped() { return {Kind::skipped, std::nullopt, {}}; }
  bool operator==(const RowState&) const = default;
  bool isDone() const { return kind == Kind::done; }

  // "active", "done", "pending", "skipped"
  std::string_view name() const;
  // The name, then the fraction or the note in parentheses for active and done.
  std::string describe() const;
};

}  // namespace quorvan::localmodels
