#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::engine {

enum class CandidateKind { entity, moment, chapter, note };

// One item that recall may turn into a card. `text` is the strength of the textual
// match that found it (normally 0...1; 0 for items added by structure only).
struct Candidate {
  std::string id;
  CandidateKind kind = CandidateKind::entity;
  double text = 0;
  std::optional<Instant> at;
  std::optional<std::int64_t> excerptMoment;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// A full-text query built from typed text: the text as typed, the FTS5 expression
// (empty when there is nothing to search for) and the terms it searches for.
struct Match {
  std::string text;
  std::string string;
  std::vector<std::string> terms;

  // Documents per term; may throw (its error ends `words`).
  using DocumentCounter = std::function<std::map<std::string, std::int64_t>(const std::vector<std::string>&)>;

  // Eighty English function words.
  static const std::set<std::string>& stopWords();
  // A term found in more documents than this floods the index.
  static constexpr std::int64_t floodCeiling = 50000;

  // The content words of the text as a quoted OR, flooding terms dropped when a
  // counter is given; with `phrase`, the whole token run as a phrase first.
  static Match words(std::string_view text, const DocumentCounter& documents = nullptr, bool phrase = false);
  // The text's spaced terms as typed (case and punctuation kept), quoted and OR-ed.
  static Match name(std::string_view text);
  // Every word required (AND).
  static Match everyWord(const std::vector<std::string>& words);
  // The words that hold a token other than a stop word (all of them when none does).
  static std::vector<std::string> keepingContent(const std::vector<std::string>& words);

  std::string asTyped() const;
  bool isEmpty() const { return string.empty(); }

  friend bool operator==(const Match&, const Match&) = default;
};

enum class RecallTier { slice, title, note };

}  // namespace quorvan::engine

template <>
struct quorvan::json::EnumTexts<quorvan::engine::CandidateKind> {
  using E = quorvan::engine::CandidateKind;
  static constexpr std::string_view typeName = "CandidateKind";
  static constexpr std::array<std::pair<E, std::string_view>, 4> table{
      {{E::entity, "entity"}, {E::moment, "moment"}, {E::chapter, "chapter"}, {E::note, "note"}}};
};
template <>
struct quorvan::json::EnumTexts<quorvan::engine::RecallTier> {
  using E = quorvan::engine::RecallTier;
  static constexpr std::string_view typeName = "RecallTier";
  static constexpr std::array<std::pair<E, std::string_view>, 3> table{
      {{E::slice, "slice"}, {E::title, "title"}, {E::note, "note"}}};
};
