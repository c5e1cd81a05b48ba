// Field-list coding of the request cases (internal to the wire module's .cpp files).
//
// Every case struct lists its parameters once in `fields`; these helpers write
// them in that order and read them back. Writing leaves an absent optional out
// and always writes booleans, integers and lists. The strict reader here requires
// every field that is not optional; the read requests have a lenient reader of
// their own in Contract.cpp.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "QuorvanFoundations/Json.h"

namespace quorvan::wire {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class C>
concept WireCase = requires { C::caseName; };

template <WireCase C>
void toJson(Json& out, const C& c) {
  out = Json::object();
  C::fields(c, [&](std::string_view key, const auto& member) { json::put(out, key, member); });
}

template <WireCase C>
void fromJson(const JsonIn& in, C& c) {
  in.expectObject();
  C::fields(c, [&](std::string_view key, auto& member) {
    using T = std::decay_t<decltype(member)>;
    if constexpr (IsOptional<T>::value)
      member = in.opt<typename T::value_type>(key);
    else
      member = in.req<T>(key);
  });
}

}  // namespace quorvan::wire
