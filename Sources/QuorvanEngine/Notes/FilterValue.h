// FilterValue: the typed value of one note filter (a status, a ticket, a revision).
//
// Exactly one of a string, a 64-bit float or a boolean. Two values are equal only
// in the same case with equal payloads: numbers compare as floats (2 == 2.0, a NaN
// equals nothing), strings as Unicode text (canonically equivalent spellings are
// equal), booleans directly. The hash agrees with that equality (0 and -0 alike,
// strings hashed in their composed form). A plain value, safe to share read-only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>

namespace quorvan::engine {

struct FilterValue {
  std::variant<std::string, double, bool> value;

  static FilterValue string(std::string s) { return {std::move(s)}; }
  static FilterValue number(double d) { return {d}; }
  static FilterValue boolean(bool b) { return {b}; }

  bool isString() const { return std::holds_alternative<std::string>(value); }
  bool isNumber() const { return std::holds_alternative<double>(value); }
  bool isBool() const { return std::holds_alternative<bool>(value); }
  const std::string* stringValue() const { return std::get_if<std::string>(&value); }
  const double* numberValue() const { return std::get_if<double>(&value); }
  const bool* boolValue() const { return std::get_if<bool>(&value); }

  friend bool operator==(const FilterValue& a, const FilterValue& b);
};

// A note's filters: key to value. Keys are unique; the map's order carries no meaning.
using NoteFilters = std::map<std::string, FilterValue>;

}  // namespace quorvan::engine

template <>
struct std::hash<quorvan::engine::FilterValue> {
  std::size_t operator()(const quorvan::engine::FilterValue& v) const noexcept;
};
