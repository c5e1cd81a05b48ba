// Small readers over parsed JSON shared by the transcript parsers and adapters: parse
// a text into an object without throwing, and read a member only when it has the
// wanted JSON type. Internal to the transcripts folder; pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine::transcripts {

using JsonValue = nlohmann::json;

// The object the text holds, or nothing when it is not JSON or not an object.
inline std::optional<JsonValue> parseObject(std::string_view text) {
  JsonValue j = JsonValue::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

inline const JsonValue* member(const JsonValue& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}
inline const std::string* stringMember(const JsonValue& o, const char* key) {
  const JsonValue* m = member(o, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}
inline const JsonValue* objectMember(const JsonValue& o, const char* key) {
  const JsonValue* m = member(o, key);
  return m && m->is_object() ? m : nullptr;
}
inline const JsonValue* arrayMember(const JsonValue& o, const char* key) {
  const JsonValue* m = member(o, key);
  return m && m->is_array() ? m : nullptr;
}
// Integer or not, a JSON number reads as a double.
inline std::optional<double> numberMember(const JsonValue& o, const char* key) {
  const JsonValue* m = member(o, key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}
// True when the value is an array whose every element is an object.
inline bool isArrayOfObjects(const JsonValue* a) {
  if (!a || !a->is_array()) return false;
  for (const auto& e : *a)
    if (!e.is_object()) return false;
  return true;
}

// Trims white space and line breaks at both ends.
std::string trimmed(std::string_view text);
// Trims spaces and tabs only at both ends.
std::string trimmedBlanks(std::string_view text);
// Splits at line feeds, keeping empty pieces.
std::vector<std::string> splitKeepingEmpty(std::string_view text, char sep = '\n');
using text::joined;

}  // namespace quorvan::engine::transcripts
