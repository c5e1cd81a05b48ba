// StoreColumns: the small codecs every reader and writer of the truth database shares,
// so a value is written and read back the same way everywhere.
//
// JSON columns hold compact JSON with sorted keys and "/" escaped as "\/" (the form
// the stored data has always had, so equal values give equal column texts and the
// window/sub index keeps matching). dec() of text that does not decode throws the
// JSON coder's error; it never turns into none. Stateless; safe from any thread.
//
// Reads never throw over a stored value: readable() and eachReadable() are the one
// place a row that cannot be read as its types is caught, left out of the answer and
// noted in UnreadableRows. moment() itself stays strict, for the checks that judge.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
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
  // `text` as valid UTF-8: as it is when it is, else every byte that is not part of a
  // UTF-8 character read as its Latin-1 character (what legacy X11 titles carry). What
  // a moment write stores as text goes through this, so no read meets bytes it cannot
  // show.
  static std::string utf8(const std::string& text);
  static std::optional<std::string> utf8(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return utf8(*text);
  }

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
  // A stored time read as a date: a number a calendar day can be read from (MomentTimes).
  // Anything else (9.2e18, 1e299, -1e15, a word) is no time a build wrote:
  // sql::RowDecodingError, so the row is left out and named.
  static engine::Instant storedTime(const sql::Row& row, const char* column);
  static bool isStoredTime(double seconds);
  // The moments among `rows` that can be read; every other row is left out and noted.
  static std::vector<engine::Moment> moments(const std::vector<sql::Row>& rows);
  // The same over a query of `moment` rows, read one row at a time: a read of every
  // moment held the store's rows twice at once, as rows and as moments.
  static std::vector<engine::Moment> moments(sql::Connection& c, const std::string& sql, const sql::Arguments& args = {});
  static void eachMoment(sql::Connection& c, const std::string& sql, const sql::Arguments& args,
                         const std::function<void(engine::Moment&&)>& each);
  // moment(), or none (noted) for a row that cannot be read.
  static std::optional<engine::Moment> readable(const sql::Row& row);
  // Connection::forEach over a read of `table`: a row `fn` cannot read (a RowDecodingError
  // or a JSON decoding error out of it) is skipped and noted, and the read goes on.
  static void eachReadable(sql::Connection& c, const char* table, const std::string& sql, const sql::Arguments& args,
                           const std::function<void(const sql::Row&)>& fn);
  // fn(row) for one row already read: a row it cannot read is noted as eachReadable notes
  // it, and fn's work is left undone; the answer then names it as the note does
  // ("rule:<id>: <why>"), and is none when fn read the row.
  static std::optional<std::string> eachRow(const char* table, const sql::Row& row,
                                            const std::function<void(const sql::Row&)>& fn);
  // What a person can read of a stored value that did not read as its type, to show the
  // user their own row by (never health, which names rows by id only): its text with
  // every byte that is no UTF-8 and every control character shown as U+FFFD, at most 80
  // characters; a number as its digits; empty when no letter of it reads.
  static std::string readablePart(const sql::Value& value);
  // Notes `row` of `table` as unreadable for `failure` (its column, never its content).
  static void noteUnreadable(const char* table, const sql::Row& row, const std::exception& failure);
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
