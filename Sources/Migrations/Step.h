// The migration step protocol and the values that pass between a step and the engine.
//
// A step is a type without instances: static id, order, legacyUserVersionHint,
// sourceChecksum and summary, and three static operations on an open store connection:
// adopted (reads only: does the store already carry the effect?), apply (writes inside
// the engine's one write transaction and returns a Tally) and verify (re-reads the store
// and throws VerifyFailure at the first invariant that does not hold). AnyStep holds any
// step as a plain copyable record; the roster is a list of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::sql {
class Connection;
}

namespace quorvan::migrations {

struct Adoption {
  enum class Kind { yes, no, cannotSense };
  Kind kind = Kind::no;
  std::string detail;
  static Adoption yes(std::string d) { return {Kind::yes, std::move(d)}; }
  static Adoption no(std::string d) { return {Kind::no, std::move(d)}; }
  static Adoption cannotSense(std::string d) { return {Kind::cannotSense, std::move(d)}; }
  friend bool operator==(const Adoption&, const Adoption&) = default;
};

class Tally {
 public:
  Tally() = default;
  explicit Tally(std::vector<std::pair<std::string, std::int64_t>> entries) : entries_(std::move(entries)) {}
  void count(std::string name, std::int64_t value) { entries_.emplace_back(std::move(name), value); }
  std::optional<std::int64_t> operator[](const std::string& name) const;
  const std::vector<std::pair<std::string, std::int64_t>>& entries() const { return entries_; }
  std::string printed() const;
  friend bool operator==(const Tally&, const Tally&) = default;

 private:
  std::vector<std::pair<std::string, std::int64_t>> entries_;
};

class VerifyFailure : public quorvan::Error {
 public:
  VerifyFailure(std::string step, std::string check, std::string detail);
  const std::string& step() const { return step_; }
  const std::string& check() const { return check_; }
  const std::string& detail() const { return detail_; }
  // The failure a verify throws when its tally lacks an entry it needs.
  static VerifyFailure missingTally(const std::string& step, const std::vector<std::string>& names);

 private:
  std::string step_, check_, detail_;
};

struct AnyStep {
  std::string id;
  int order = 0;
  std::optional<int> legacyUserVersionHint;
  std::string sourceChecksum;
  std::string summary;
  std::function<Adoption(sql::Connection&)> adopted;
  std::function<Tally(sql::Connection&)> apply;
  std::function<void(sql::Connection&, const Tally&)> verify;

  template <class S>
  static AnyStep of() {
    return AnyStep{S::id, S::order, S::legacyUserVersionHint, S::sourceChecksum, S::summary,
                   &S::adopted, &S::apply, &S::verify};
  }
};

}  // namespace quorvan::migrations
