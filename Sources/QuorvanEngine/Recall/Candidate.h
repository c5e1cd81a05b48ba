#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::engine {

enum class CandidateKind { entity, moment, chapter, note };

struct Candidate {
  std::string id;
  CandidateKind kind = CandidateKind::entity;
  double score = 0;
  std::optional<Instant> at;
  std::optional<std::int64_t> excerptMoment;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct Match {
  std::string text;
  std::string string;
  std::vector<std::string> terms;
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
