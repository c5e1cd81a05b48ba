// Raw texts of enumerations without payload: the one table per enumeration that
// gives its wire and stored texts, its parsing from text and its list of cases.
// Light on purpose so that record headers can include it.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::json {

// ---- raw-text enumerations -------------------------------------------------------
// Specialise EnumTexts<E> with `static constexpr std::string_view typeName` and
// `static constexpr std::array<std::pair<E, std::string_view>, N> table` to code E
// as its raw text.
template <class E>
struct EnumTexts;

template <class E>
concept RawTextEnum = requires { EnumTexts<E>::table; EnumTexts<E>::typeName; };

template <RawTextEnum E>
constexpr std::string_view rawText(E e) {
  for (const auto& [value, text] : EnumTexts<E>::table)
    if (value == e) return text;
  return {};
}

// The case whose raw text equals `text` exactly, or absent.
template <RawTextEnum E>
constexpr std::optional<E> fromRawText(std::string_view text) {
  for (const auto& [value, t] : EnumTexts<E>::table)
    if (t == text) return value;
  return std::nullopt;
}

// Every case, in declaration order.
template <RawTextEnum E>
std::vector<E> allCases() {
  std::vector<E> out;
  for (const auto& entry : EnumTexts<E>::table) out.push_back(entry.first);
  return out;
}

}  // namespace quorvan::json
