// HelperReportJson: the strict readers of the JSON reports the speech helpers print.
// A report is taken whole or not at all: a missing key, a value of the wrong type or a
// number that is not finite throws Unreadable, which the report's decode turns into
// "no report". Pure.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace quorvan::engine::HelperReportJson {

struct Unreadable {};

inline const nlohmann::json& object(const nlohmann::json& v) {
  if (!v.is_object()) throw Unreadable{};
  return v;
}

inline const nlohmann::json& array(const nlohmann::json& v) {
  if (!v.is_array()) throw Unreadable{};
  return v;
}

// The value under `key` of an object, which must be there (null included).
inline const nlohmann::json& required(const nlohmann::json& v, const char* key) {
  const auto it = object(v).find(key);
  if (it == v.end()) throw Unreadable{};
  return *it;
}

// The value under `key`, or none when it is absent or null.
inline const nlohmann::json* optional(const nlohmann::json& v, const char* key) {
  const auto it = object(v).find(key);
  if (it == v.end() || it->is_null()) return nullptr;
  return &*it;
}

inline double number(const nlohmann::json& v) {
  if (!v.is_number()) throw Unreadable{};
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw Unreadable{};
  return d;
}

inline std::string string(const nlohmann::json& v) {
  if (!v.is_string()) throw Unreadable{};
  return v.get<std::string>();
}

}  // namespace quorvan::engine::HelperReportJson
