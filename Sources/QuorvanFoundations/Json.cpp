#include "QuorvanFoundations/Json.h"

#include <cmath>
#include <limits>

namespace quorvan::json {

namespace {

std::string kindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "a dictionary";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    default: return "an unsupported value";
  }
}

std::string withPath(const std::string& path, const std::string& description) {
  return path.empty() ? description : description + " (at " + path + ")";
}

// Reads a whole number, accepting a float only when it is integral and in range.
template <class Int>
Int readInteger(const JsonIn& in, std::string_view typeName) {
  const Json& v = in.value();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      in.fail("Number " + std::to_string(u) + " does not fit in " + std::string(typeName) + ".");
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (i < 0) in.fail("Number " + std::to_string(i) + " does not fit in " + std::string(typeName) + ".");
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
        in.fail("Number " + std::to_string(i) + " does not fit in " + std::string(typeName) + ".");
    }
    return static_cast<Int>(i);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 2^63 and 2^64 are exact doubles; anything at or beyond the bound is out of range.
    constexpr double upper = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
    constexpr double lower = static_cast<double>(std::numeric_limits<Int>::min());
    if (!std::isfinite(d) || std::trunc(d) != d || d >= upper || d < lower)
      in.fail("Parsed JSON number <" + v.dump() + "> does not fit in " + std::string(typeName) + ".");
    return static_cast<Int>(d);
  }
  in.typeMismatch(typeName);
}

}  // namespace

DecodeError::DecodeError(Kind kind, std::string path, std::string description)
    : Error(withPath(path, description)), kind_(kind), path_(std::move(path)), description_(std::move(description)) {}

std::string JsonIn::childPath(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  std::string p = path_;
  p += '.';
  p += key;
  return p;
}

JsonIn JsonIn::at(std::string_view key) const {
  expectObject();
  auto it = value_->find(key);
  if (it == value_->end())
    throw DecodeError(DecodeError::Kind::keyNotFound, path_,
                      "No value associated with key \"" + std::string(key) + "\".");
  return JsonIn(*it, childPath(key));
}

JsonIn JsonIn::at(std::size_t index) const {
  expectArray();
  if (index >= value_->size())
    throw DecodeError(DecodeError::Kind::valueNotFound, path_, "Unkeyed container is at end.");
  return JsonIn((*value_)[index], path_ + "[" + std::to_string(index) + "]");
}

bool JsonIn::contains(std::string_view key) const {
  return value_->is_object() && value_->find(key) != value_->end();
}

bool JsonIn::has(std::string_view key) const {
  if (!value_->is_object()) return false;
  auto it = value_->find(key);
  return it != value_->end() && !it->is_null();
}

void JsonIn::expectObject() const {
  if (!value_->is_object()) typeMismatch("a dictionary");
}

void JsonIn::expectArray() const {
  if (!value_->is_array()) typeMismatch("an array");
}

std::pair<std::string, JsonIn> JsonIn::oneCase(std::span<const std::string_view> known) const {
  expectObject();
  const Json* found = nullptr;
  std::string name;
  int count = 0;
  for (auto it = value_->begin(); it != value_->end(); ++it) {
    for (auto k : known) {
      if (it.key() == k) {
        ++count;
        found = &it.value();
        name = it.key();
        break;
      }
    }
  }
  // Reported as a type mismatch: the value is not the one-key object a union needs.
  if (count != 1) throw DecodeError(DecodeError::Kind::typeMismatch, path_, std::string(kInvalidCaseCount));
  return {name, JsonIn(*found, childPath(name))};
}

void JsonIn::fail(std::string description) const {
  throw DecodeError(DecodeError::Kind::dataCorrupted, path_, std::move(description));
}

void JsonIn::typeMismatch(std::string_view expected) const {
  if (value_->is_null()) valueNotFound();
  throw DecodeError(DecodeError::Kind::typeMismatch, path_,
                    "Expected to decode " + std::string(expected) + " but found " + kindName(*value_) + " instead.");
}

void JsonIn::valueNotFound() const {
  throw DecodeError(DecodeError::Kind::valueNotFound, path_, "Expected a value but found null instead.");
}

// ---- primitives ----------------------------------------------------------------------

void toJson(Json& out, const std::string& v) { out = v; }
void toJson(Json& out, std::string_view v) { out = std::string(v); }
void toJson(Json& out, const char* v) { out = std::string(v); }
void toJson(Json& out, bool v) { out = v; }
void toJson(Json& out, double v) {
  if (!std::isfinite(v))
    throw EncodeError("Unable to encode Double." + std::string(std::isnan(v) ? "nan" : "infinity") +
                      " directly in JSON.");
  // A whole number is written as one ("3", not "3.0") when the integer holds it
  // exactly (within 2^53); readers of doubles take both forms.
  constexpr double exact = 9007199254740992.0;
  if (std::trunc(v) == v && std::fabs(v) <= exact && !(v == 0 && std::signbit(v))) {
    out = static_cast<std::int64_t>(v);
    return;
  }
  out = v;
}
void toJson(Json& out, float v) { toJson(out, static_cast<double>(v)); }
void toJson(Json& out, std::int64_t v) { out = v; }
void toJson(Json& out, std::int32_t v) { out = static_cast<std::int64_t>(v); }
void toJson(Json& out, std::uint64_t v) { out = v; }
void toJson(Json& out, std::uint32_t v) { out = static_cast<std::uint64_t>(v); }
void toJson(Json& out, const Json& v) { out = v; }

void fromJson(const JsonIn& in, std::string& v) {
  if (!in.value().is_string()) in.typeMismatch("String");
  v = in.value().get_ref<const std::string&>();
}
void fromJson(const JsonIn& in, bool& v) {
  if (!in.value().is_boolean()) in.typeMismatch("Bool");
  v = in.value().get<bool>();
}
void fromJson(const JsonIn& in, double& v) {
  if (!in.value().is_number()) in.typeMismatch("Double");
  v = in.value().get<double>();
}
void fromJson(const JsonIn& in, float& v) {
  if (!in.value().is_number()) in.typeMismatch("Float");
  v = static_cast<float>(in.value().get<double>());
}
void fromJson(const JsonIn& in, std::int64_t& v) { v = readInteger<std::int64_t>(in, "Int64"); }
void fromJson(const JsonIn& in, std::int32_t& v) { v = readInteger<std::int32_t>(in, "Int32"); }
void fromJson(const JsonIn& in, std::uint64_t& v) { v = readInteger<std::uint64_t>(in, "UInt64"); }
void fromJson(const JsonIn& in, std::uint32_t& v) { v = readInteger<std::uint32_t>(in, "UInt32"); }
void fromJson(const JsonIn& in, Json& v) { v = in.value(); }

Json parse(std::string_view text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) throw DecodeError(DecodeError::Kind::dataCorrupted, "", std::string(kNotValidJSON));
  return j;
}

std::string dump(const Json& j) {
  // Invalid UTF-8 in a text is replaced rather than aborting the whole write.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvan::json
