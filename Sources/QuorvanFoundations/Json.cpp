#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/JsonBounded.h"

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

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

namespace {

// Builds the value from the reader's events with the nesting bound. An object's members
// are gathered in a plain vector and moved into the object once it closes (the object's
// own storage holds a const key, so growing it copies every member it holds); a big
// object is given an index of its keys, so a repeated key is found without walking the
// members.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(Json& root, std::size_t maxValues = std::numeric_limits<std::size_t>::max())
      : root_(root), valuesLeft_(maxValues) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(Json::number_integer_t v) { return place(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return place(v); }
  bool string(Json::string_t& v) { return place(std::move(v)); }
  bool binary(Json::binary_t& v) { return place(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }

  bool end_object() {
    Level& level = stack_.back();
    auto& object = static_cast<Json::object_t::Container&>(level.value->get_ref<Json::object_t&>());
    object.reserve(level.members.size());
    for (auto& [k, v] : level.members) object.emplace_back(std::move(k), std::move(v));
    stack_.pop_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool key(Json::string_t& k) {
    Level& level = stack_.back();
    auto& members = level.members;
    if (!level.index && members.size() >= kIndexFrom) {
      level.index.emplace();
      for (std::size_t i = 0; i < members.size(); ++i) level.index->emplace(members[i].first, i);
    }
    std::optional<std::size_t> found;
    if (level.index) {
      if (auto it = level.index->find(k); it != level.index->end()) found = it->second;
    } else {
      for (std::size_t i = 0; i < members.size() && !found; ++i)
        if (members[i].first == k) found = i;
    }
    if (found) {
      members[*found].second = nullptr;
      member_ = &members[*found].second;
      return true;
    }
    if (level.index) level.index->emplace(k, members.size());
    members.emplace_back(std::move(k), nullptr);
    member_ = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }

  bool tooDeep() const { return tooDeep_; }
  bool tooMany() const { return tooMany_; }
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kIndexFrom = 16;
  struct Level {
    Json* value;
    std::vector<std::pair<std::string, Json>> members;  // of an object, until it closes
    std::optional<std::unordered_map<std::string, std::size_t>> index;
  };

  // Where the next value goes: the root, the member after its key, or the array's end.
  Json* slot() {
    if (stack_.empty()) return &root_;
    Json* parent = stack_.back().value;
    if (parent->is_object()) return member_;
    auto& items = parent->get_ref<Json::array_t&>();
    items.emplace_back(nullptr);
    return &items.back();
  }

  template <class V>
  bool place(V&& v) {
    if (!count()) return false;
    *slot() = Json(std::forward<V>(v));
    return true;
  }

  // One more value; false (and nothing built) past the bound.
  bool count() {
    if (valuesLeft_ == 0) {
      tooMany_ = true;
      return false;
    }
    --valuesLeft_;
    return true;
  }

  bool open(Json::value_t kind) {
    if (!count()) return false;
    if (stack_.size() >= kMaxNesting) {
      tooDeep_ = true;
      return false;
    }
    Json* at = slot();
    *at = Json(kind);
    stack_.push_back(Level{at, {}, std::nullopt});
    return true;
  }

  Json& root_;
  std::vector<Level> stack_;
  Json* member_ = nullptr;
  std::size_t valuesLeft_;
  bool tooDeep_ = false;
  bool tooMany_ = false;
  bool failed_ = false;
};

}  // namespace

Json parse(std::string_view text) { return parseBounded(text, std::numeric_limits<std::size_t>::max()); }

Json parseBounded(std::string_view text, std::size_t maxValues) {
  Json j;
  BoundedBuilder builder(j, maxValues);
  const bool whole = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true,
                                     /*ignore_comments=*/false);
  if (builder.tooDeep()) throw DecodeError(DecodeError::Kind::dataCorrupted, "", std::string(kNestedTooDeep));
  if (builder.tooMany()) throw DecodeError(DecodeError::Kind::dataCorrupted, "", std::string(kTooManyValues));
  if (!whole || builder.failed())
    throw DecodeError(DecodeError::Kind::dataCorrupted, "", std::string(kNotValidJSON));
  return j;
}

std::string dump(const Json& j) {
  // Invalid UTF-8 in a text is replaced rather than aborting the whole write.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvan::json
