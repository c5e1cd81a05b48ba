// The wire contract: what every client and the daemon agree on.
//
// Requests, pushed events and note filters share this file; the replies and the
// records they carry live in ContractReplies.h. Every type here codes to JSON
// through the shared helpers of Foundations/Json.h. Plain values, thread-safe to
// copy and read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "QuorvanEngine/Foundations/JsonFwd.h"

namespace quorvan::wire {

// ---- filter values and pairs --------------------------------------------------------

// A note filter's value: one scalar, written as a bare JSON scalar.
struct FilterValue {
  std::variant<std::string, double, bool> value;  // cases string, number, bool

  static FilterValue string(std::string s) { return {std::move(s)}; }
  static FilterValue number(double d) { return {d}; }
  static FilterValue boolean(bool b) { return {b}; }

  // Same case and equal payloads; numbers compare numerically (0 == -0, NaN != NaN).
  friend bool operator==(const FilterValue& a, const FilterValue& b) { return a.value == b.value; }
};

// One filter kept in order where a map would not.
struct FilterPair {
  std::string key;
  FilterValue value;
  friend bool operator==(const FilterPair&, const FilterPair&) = default;
};

inline constexpr std::string_view kFilterValueNotScalar =
    "a filter value must be a scalar \u2014 string, number, or bool (no nesting or arrays)";

void toJson(Json& out, const FilterValue& v);
void fromJson(const JsonIn& in, FilterValue& v);
void toJson(Json& out, const FilterPair& v);
void fromJson(const JsonIn& in, FilterPair& v);

}  // namespace quorvan::wire

template <>
struct std::hash<quorvan::wire::FilterValue> {
  std::size_t operator()(const quorvan::wire::FilterValue& v) const noexcept;
};
