// The JSON coding conventions shared by every wire and record type.
//
//  - A record is an object keyed by its field names; keys a reader does not know
//    are ignored.
//  - An absent optional is left out when writing; a missing or null optional reads
//    as absent.
//  - A tagged union is an object with exactly one key, the case name, whose value
//    is an object of the case's labelled values (an unlabelled one under "_0"); a
//    case without payload is an empty object. No known case key, or two, fails
//    with "Invalid number of keys found, expected one.".
//  - An enumeration without payload is its raw text.
//  - A non-finite number cannot be written: encoding throws EncodeError.
//
// Types opt in with two free functions found by argument-dependent lookup:
//     void toJson(Json& out, const T& value);
//     void fromJson(const JsonIn& in, T& value);
// Decoding failures throw DecodeError with the coding path of the failing value.
// Everything here is stateless and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/JsonFwd.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::json {

// The texts of the decoder's failures that other code compares against.
inline constexpr std::string_view kInvalidCaseCount = "Invalid number of keys found, expected one.";
inline constexpr std::string_view kNotValidJSON = "The given data was not valid JSON.";

class DecodeError : public Error {
 public:
  enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
  DecodeError(Kind kind, std::string path, std::string description);

  Kind kind() const { return kind_; }
  // Coding path of the value that failed, such as "payload.read.limit" or "rules[2].kind".
  const std::string& path() const { return path_; }
  // The failure alone, without the path (the exact texts live here).
  const std::string& description() const { return description_; }

 private:
  Kind kind_;
  std::string path_;
  std::string description_;
};

class EncodeError : public Error {
 public:
  using Error::Error;
};

// A JSON value being read, with its coding path for error messages.
class JsonIn {
 public:
  explicit JsonIn(const Json& value, std::string path = {}) : value_(&value), path_(std::move(path)) {}

  const Json& value() const { return *value_; }
  const std::string& path() const { return path_; }
  bool isNull() const { return value_->is_null(); }

  // Reads this value as T (T must be default-constructible).
  template <class T>
  T as() const;

  // Member access on an object. `at` throws keyNotFound for a missing member.
  JsonIn at(std::string_view key) const;
  JsonIn at(std::size_t index) const;
  // True when the member is present and not null.
  bool has(std::string_view key) const;
  bool contains(std::string_view key) const;  // present, null or not

  // A required member: missing fails with keyNotFound, null with valueNotFound.
  template <class T>
  T req(std::string_view key) const;
  // An optional member: missing or null reads as absent.
  template <class T>
  std::optional<T> opt(std::string_view key) const;
  // A member with a default taken when it is missing or null.
  template <class T>
  T get(std::string_view key, T fallback) const {
    auto v = opt<T>(key);
    return v ? std::move(*v) : std::move(fallback);
  }

  // Fails with typeMismatch unless this value is an object / an array.
  void expectObject() const;
  void expectArray() const;

  // For tagged unions: the one key of this object that is among `known`, and its
  // value. No known key or several fails with kInvalidCaseCount.
  std::pair<std::string, JsonIn> oneCase(std::span<const std::string_view> known) const;

  [[noreturn]] void fail(std::string description) const;  // dataCorrupted here
  [[noreturn]] void typeMismatch(std::string_view expected) const;
  [[noreturn]] void valueNotFound() const;

 private:
  std::string childPath(std::string_view key) const;
  const Json* value_;
  std::string path_;
};

// ---- primitives -----------------------------------------------------------------
void toJson(Json& out, const std::string& v);
void toJson(Json& out, std::string_view v);
void toJson(Json& out, const char* v);
void toJson(Json& out, bool v);
void toJson(Json& out, double v);  // whole numbers as integers; throws EncodeError when not finite
void toJson(Json& out, float v);
void toJson(Json& out, std::int64_t v);
void toJson(Json& out, std::int32_t v);
void toJson(Json& out, std::uint64_t v);
void toJson(Json& out, std::uint32_t v);
void toJson(Json& out, const Json& v);

void fromJson(const JsonIn& in, std::string& v);
void fromJson(const JsonIn& in, bool& v);
void fromJson(const JsonIn& in, double& v);
void fromJson(const JsonIn& in, float& v);
void fromJson(const JsonIn& in, std::int64_t& v);
void fromJson(const JsonIn& in, std::int32_t& v);
void fromJson(const JsonIn& in, std::uint64_t& v);
void fromJson(const JsonIn& in, std::uint32_t& v);
void fromJson(const JsonIn& in, Json& v);

// ---- raw-text enumerations (see RawText.h) ----------------------------------------
template <RawTextEnum E>
void toJson(Json& out, E v) {
  out = std::string(rawText(v));
}

template <RawTextEnum E>
void fromJson(const JsonIn& in, E& v) {
  std::string text;
  fromJson(in, text);
  auto parsed = fromRawText<E>(text);
  if (!parsed)
    in.fail("Cannot initialize " + std::string(EnumTexts<E>::typeName) + " from invalid String value " + text);
  v = *parsed;
}

// ---- records described by one field list ----------------------------------------
// A record lists its members once, in writing order:
//     template <class S, class F>
//     static void fields(S& s, F&& f) { f("name", s.name); f("count", s.count); }
// and that one list both writes it (an object, members in list order, an absent
// optional left out) and reads it back (an object; a missing or null required member
// refused, a missing or null optional one read as absent, unknown members ignored).
// A record whose coding differs declares its own toJson/fromJson, which wins.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

struct FieldProbe {
  template <class V>
  void operator()(std::string_view, V&) const {}
};
template <class T>
concept FieldListed = requires(T& t, const T& c) {
  T::fields(t, FieldProbe{});
  T::fields(c, FieldProbe{});
};

template <FieldListed T>
void toJson(Json& out, const T& v);
template <FieldListed T>
void fromJson(const JsonIn& in, T& v);

// ---- containers -------------------------------------------------------------------
template <class T>
void toJson(Json& out, const std::optional<T>& v);
template <class T>
void toJson(Json& out, const std::vector<T>& v);
template <class T>
void toJson(Json& out, const std::map<std::string, T>& v);
template <class T>
void fromJson(const JsonIn& in, std::optional<T>& v);
template <class T>
void fromJson(const JsonIn& in, std::vector<T>& v);
template <class T>
void fromJson(const JsonIn& in, std::map<std::string, T>& v);

// Encodes any codable value.
template <class T>
Json encode(const T& v) {
  Json out;
  toJson(out, v);
  return out;
}

template <class T>
void toJson(Json& out, const std::optional<T>& v) {
  if (v)
    toJson(out, *v);
  else
    out = nullptr;
}

template <class T>
void toJson(Json& out, const std::vector<T>& v) {
  out = Json::array();
  for (const auto& e : v) out.push_back(encode(e));
}

template <class T>
void toJson(Json& out, const std::map<std::string, T>& v) {
  out = Json::object();
  for (const auto& [k, e] : v) out[k] = encode(e);
}

template <class T>
void fromJson(const JsonIn& in, std::optional<T>& v) {
  if (in.isNull()) {
    v.reset();
    return;
  }
  v = in.as<T>();
}

template <class T>
void fromJson(const JsonIn& in, std::vector<T>& v) {
  in.expectArray();
  v.clear();
  v.reserve(in.value().size());
  for (std::size_t i = 0; i < in.value().size(); ++i) v.push_back(in.at(i).template as<T>());
}

template <class T>
void fromJson(const JsonIn& in, std::map<std::string, T>& v) {
  in.expectObject();
  v.clear();
  for (auto it = in.value().begin(); it != in.value().end(); ++it)
    v.emplace(it.key(), in.at(it.key()).template as<T>());
}

template <class T>
T JsonIn::as() const {
  T out{};
  fromJson(*this, out);
  return out;
}

template <class T>
T JsonIn::req(std::string_view key) const {
  // A null member reaches the type's own reader: scalars refuse it with
  // valueNotFound, types with rules of their own word their own refusal.
  return at(key).as<T>();
}

template <class T>
std::optional<T> JsonIn::opt(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return at(key).as<T>();
}

// ---- records ------------------------------------------------------------------------
// Writes a member; an absent optional is left out.
template <class T>
void put(Json& obj, std::string_view key, const T& v) {
  obj[std::string(key)] = encode(v);
}
template <class T>
void put(Json& obj, std::string_view key, const std::optional<T>& v) {
  if (v) obj[std::string(key)] = encode(*v);
}

template <FieldListed T>
void toJson(Json& out, const T& v) {
  out = Json::object();
  T::fields(v, [&](std::string_view key, const auto& member) { put(out, key, member); });
}

template <FieldListed T>
void fromJson(const JsonIn& in, T& v) {
  in.expectObject();
  T::fields(v, [&](std::string_view key, auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (IsOptional<M>::value)
      member = in.opt<typename M::value_type>(key);
    else
      member = in.req<M>(key);
  });
}

// ---- tagged unions --------------------------------------------------------------------
// A union is a std::variant of one struct per case; each case struct declares
//     static constexpr std::string_view caseName = "...";
// and codes its payload object with toJson/fromJson, unless it is an empty struct
// (a case without payload, written as {}).
template <class Case>
void encodeCasePayload(Json& out, const Case& c) {
  if constexpr (std::is_empty_v<Case>) {
    (void)c;
    out = Json::object();
  } else {
    toJson(out, c);
  }
}

template <class Case>
void decodeCasePayload(const JsonIn& in, Case& c) {
  in.expectObject();
  if constexpr (!std::is_empty_v<Case>) fromJson(in, c);
}

template <class... Cases>
Json encodeUnion(const std::variant<Cases...>& v) {
  Json out = Json::object();
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        Json payload;
        encodeCasePayload(payload, c);
        out[std::string(C::caseName)] = std::move(payload);
      },
      v);
  return out;
}

template <class... Cases>
constexpr std::array<std::string_view, sizeof...(Cases)> caseNames(const std::variant<Cases...>*) {
  return {Cases::caseName...};
}

// The case name of the value held.
template <class... Cases>
std::string_view caseName(const std::variant<Cases...>& v) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::caseName; }, v);
}

template <class V>
V decodeUnion(const JsonIn& in) {
  static constexpr auto names = caseNames(static_cast<const V*>(nullptr));
  in.expectObject();
  // Plain references rather than structured bindings: lambdas may not capture those in clang 14.
  const auto picked = in.oneCase(names);
  const std::string& name = picked.first;
  const JsonIn& payload = picked.second;
  V result;
  bool found = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((!found && names[I] == name
          ? (found = true, result.template emplace<I>(), decodeCasePayload(payload, std::get<I>(result)), 0)
          : 0),
     ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  return result;
}

// ---- text ------------------------------------------------------------------------------
// Deeper nesting than this is refused: no request or record nests past a handful of
// levels, and a deeper value would only cost memory and recursion in whatever copies it.
inline constexpr std::size_t kMaxNesting = 256;
inline constexpr std::string_view kNestedTooDeep = "The given data nests deeper than 256 levels.";

// Parses JSON text; invalid text fails with dataCorrupted kNotValidJSON, nesting past
// kMaxNesting with dataCorrupted kNestedTooDeep, refused as soon as the reader reaches
// it (nothing past it is built). What it builds is proportional to the text: an
// object's repeated key replaces the member in place (the last one wins) and finding it
// takes no walk over the members, so a wide object costs no more than a long array.
Json parse(std::string_view text);
// Compact text of a value, as written to the wire and to stored columns.
std::string dump(const Json& j);

template <class T>
T decodeText(std::string_view text) {
  Json j = parse(text);
  return JsonIn(j).as<T>();
}

template <class T>
std::string encodeText(const T& v) {
  return dump(encode(v));
}

}  // namespace quorvan::json
