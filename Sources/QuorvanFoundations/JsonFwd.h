// The JSON value type every record codes to, without the cost of the full header.
//
// A record lists its members once in a static `fields` template (see Json.h), which
// both writes and reads it; a record whose coding differs declares
//     void toJson(Json&, const T&);
//     void fromJson(const JsonIn&, T&);
// next to its type instead. The .cpp files include QuorvanFoundations/Json.h for the helpers.
// The value keeps members in insertion order so that what we write is stable
// byte for byte (stored JSON, files other programs diff).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quorvan::json {
using Json = nlohmann::ordered_json;
class JsonIn;
}  // namespace quorvan::json

namespace quorvan {
using json::Json;
using json::JsonIn;
}  // namespace quorvan
