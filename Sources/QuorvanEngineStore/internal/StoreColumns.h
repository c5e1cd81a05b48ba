// StoreColumns: the small codecs every reader and writer of the truth database shares,
// so a value is written and read back the same way everywhere.
//
// JSON columns hold compact JSON with sorted keys and "/" escaped as "\/" (the form
// the stored data has always had, so equal values give equal column texts and the
// window/sub index keeps matching). dec() of text that does not decode throws the
// JSON coder's error; it never turns into none. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/StoreRows.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::store {

struct StoreColumns {
  // Compact JSON text with sorted keys (and "\/").
  static std::string sortedText(const Json& value);

  template <class T>
  static std::optional<std::string> enc(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return sortedText(json::encode(*value));
  }
  template <class T>
  static std::optional<T> dec(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return json::decodeText<T>(*text);
  }

  // A `moment` row (columns by name) as a Moment; minedTitle left none. Throws the
  // JSON coder's error or RowDecodingError for a row the store never writes.
  static engine::Moment moment(const sql::Row& row);
  static std::vector<engine::Moment> moments(const std::vector<sql::Row>& rows);
  static engine::Moment::FocusState focusState(const std::string& text);
  // The moments in the given order, each with its mined title set or cleared, read
  // in one query.
  static std::vector<engine::Moment> withMinedTitles(std::vector<engine::Moment> moments, sql::Connection& db,
                                                     bool excludingRearmed);
  // "url", "file", "agent", "cwd" or "none".
  static std::string subKind(const std::optional<std::string>& subJSON);
  // "meeting:<app>:<id>" gives the JSON of Sequence.meeting; anything else none.
  static std::optional<std::string> sequenceJSON(const std::string& reelKey);
  // FTS ranks (more negative is better) scaled so the best is 1.0.
  static std::vector<double> relativeScores(const std::vector<double>& scores);
  static engine::CleanText parseClean(const std::string& text, const std::string& provenance);
  // The `provenance` column parseClean reads: "verbatim" or "stripped:<lines>".
  static std::string cleanProvenance(bool verbatim, std::int64_t strippedLines);
};

}  // namespace quorvan::store
