// Capture rules as clients see them: what not to record, or to record only as usage.
//
// The daemon builds a Rule from each stored rule row and leaves out rows whose kind,
// tier or origin text is unknown. Plain values; thread-safe to copy and read.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "QuorvanFoundations/JsonFwd.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::wire {

enum class RuleKind { app, site, word, phrase, topic };
enum class RuleTier { usageOnly, never };
enum class RuleOrigin { shipped, user };

struct Rule {
  std::string id;  // identity for lists and selection; fixed at creation
  RuleKind kind = RuleKind::app;
  std::string value;
  RuleTier tier = RuleTier::usageOnly;
  RuleOrigin origin = RuleOrigin::user;
  bool enabled = true;
  friend bool operator==(const Rule&, const Rule&) = default;
};

void toJson(Json& out, const Rule& v);
void fromJson(const JsonIn& in, Rule& v);

}  // namespace quorvan::wire

template <>
struct quorvan::json::EnumTexts<quorvan::wire::RuleKind> {
  using E = quorvan::wire::RuleKind;
  static constexpr std::string_view typeName = "RuleKind";
  static constexpr std::array<std::pair<E, std::string_view>, 5> table{
      {{E::app, "app"}, {E::site, "site"}, {E::word, "word"}, {E::phrase, "phrase"}, {E::topic, "topic"}}};
};
template <>
struct quorvan::json::EnumTexts<quorvan::wire::RuleTier> {
  using E = quorvan::wire::RuleTier;
  static constexpr std::string_view typeName = "RuleTier";
  static constexpr std::array<std::pair<E, std::string_view>, 2> table{{{E::usageOnly, "usageOnly"}, {E::never, "never"}}};
};
template <>
struct quorvan::json::EnumTexts<quorvan::wire::RuleOrigin> {
  using E = quorvan::wire::RuleOrigin;
  static constexpr std::string_view typeName = "RuleOrigin";
  static constexpr std::array<std::pair<E, std::string_view>, 2> table{{{E::shipped, "shipped"}, {E::user, "user"}}};
};
