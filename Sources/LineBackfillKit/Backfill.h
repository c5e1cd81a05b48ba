// Backfill: the line-dedupe pass over stored clean text. Clean text written before the
// clean-text chore subtracted already-shown lines still repeats every line a window showed
// again and again; this walks moment_clean in moment-id order through a fresh line ledger
// (the chore's own), rewrites each row that loses lines, keeps the recall index in step,
// and reports what it scanned, dropped and rewrote.
//
// It writes only through a handle Corpus::openForWrite granted: there is no checkpoint, a
// stopped or killed run is resumed by running it again from the start, and that is sound
// only while nothing else writes moment_clean. measure() walks an unkeyed store without
// writing, over clean or raw text. One walk runs synchronously on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "LineBackfillKit/Corpus.h"

namespace quorvan::backfill {

struct BackfillReport {
  std::int64_t rowsScanned = 0;
  std::int64_t rowsRewritten = 0;
  std::int64_t rowsSkippedNoLane = 0;
  std::int64_t charsBefore = 0;  // user-perceived characters
  std::int64_t charsAfter = 0;
  std::int64_t substantiveLines = 0;
  std::int64_t blankLines = 0;
  std::int64_t linesDropped = 0;
  std::int64_t emptiedRows = 0;
  std::int64_t lanes = 0;
  std::optional<std::int64_t> stoppedEarlyAt;

  double dropRate() const {
    return substantiveLines == 0 ? 0.0 : static_cast<double>(linesDropped) / static_cast<double>(substantiveLines);
  }
  friend bool operator==(const BackfillReport&, const BackfillReport&) = default;
};

namespace Backfill {

inline constexpr std::int64_t chunk = 2000;

inline constexpr const char* cleanQuery =
    "SELECT mc.id AS id, mc.text AS text, m.window AS window, m.sub AS sub\n"
    "  FROM moment_clean mc JOIN moment m ON m.id = mc.id\n"
    " WHERE mc.id > ? ORDER BY mc.id LIMIT ?";
inline constexpr const char* rawQuery =
    "SELECT t.rowid AS id, t.text AS text, m.window AS window, m.sub AS sub\n"
    "  FROM moment_text t JOIN moment m ON m.id = t.rowid\n"
    " WHERE t.rowid > ? ORDER BY t.rowid LIMIT ?";

using Log = std::function<void(const std::string&)>;

// The transform's answer: the new text (absent: unchanged) and the lines it dropped.
struct Change {
  std::optional<std::string> text;
  std::int64_t dropped = 0;
};
using Transform = std::function<Change(std::int64_t id, const std::string& text, const LaneRow& lane)>;

// The backfill proper on a granted handle, with the ledger's limits (the daemon's own are
// 512 lanes and 4096 lines per lane). Throws the database's error on a failed page.
BackfillReport run(const CorpusHandle& handle, std::optional<std::int64_t> stopAfter = std::nullopt,
                   std::int64_t laneCapacity = engine::LineLedger::defaultLaneCapacity,
                   std::int64_t linesPerLane = engine::LineLedger::defaultLinesPerLane, const Log& log = {});

// What the backfill would drop on an unkeyed store, over raw text (`raw`) or clean text.
// Never writes.
BackfillReport measure(const std::string& path, bool raw, const Log& log = {});

// The shared walker. Rows are written only when `handle` is given and `write` is true;
// pages are read from `read`, one read per page of `chunk` rows, and each page's rewrites
// are committed in one write transaction (recall index included) before the next read.
void walk(const CorpusHandle* handle, sql::DatabaseWriter& read, const std::string& query, bool write,
          std::optional<std::int64_t> stopAfter, BackfillReport& report, const Log& log, const Transform& transform);

// The transform of run() and measure(): the ledger's subtraction.
Transform ledgerTransform(engine::LineLedger& ledger);

}  // namespace Backfill

}  // namespace quorvan::backfill
