#include "LineBackfillKit/Backfill.h"

#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::backfill::Backfill {
namespace {

std::int64_t characters(std::string_view text) { return static_cast<std::int64_t>(text::characterCount(text)); }

// A line with any character that is not white space (Unicode's White_Space property).
bool substantive(std::string_view line) { return !text::trimmed(line).empty(); }

void countLines(std::string_view text, BackfillReport& report) {
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (substantive(line)) ++report.substantiveLines;
    else ++report.blankLines;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void commit(const CorpusHandle& handle, const std::vector<std::pair<std::int64_t, std::string>>& batch) {
  handle.db->write([&](sql::Connection& c) {
    for (const auto& [id, text] : batch) c.execute("UPDATE moment_clean SET text = ? WHERE id = ?", {text, id});
    if (store::RecallIndex::canIndexMoments(c))
      for (const auto& [id, text] : batch) store::RecallIndex::writeMoment(c, id);
  });
}

struct PageRow {
  std::int64_t id = 0;
  std::optional<std::string> text, window, sub;
};

std::vector<PageRow> page(sql::DatabaseWriter& read, const std::string& query, std::int64_t after) {
  std::vector<PageRow> rows;
  read.read([&](sql::Connection& c) {
    c.forEach(query, {after, chunk}, [&](const sql::Row& r) {
      PageRow row;
      row.id = r.get<std::int64_t>(0);
      if (!r.isNull(1)) row.text = r.get<std::string>(1);
      if (!r.isNull(2)) row.window = r.get<std::string>(2);
      if (!r.isNull(3)) row.sub = r.get<std::string>(3);
      rows.push_back(std::move(row));
    });
  });
  return rows;
}

}  // namespace

Transform ledgerTransform(engine::LineLedger& ledger) {
  return [&ledger](std::int64_t id, const std::string& text, const LaneRow& lane) {
    auto result = ledger.subtract(id, lane.lane, text);
    Change change;
    change.dropped = result.dropped;
    if (result.text != text) change.text = std::move(result.text);
    return change;
  };
}

void walk(const CorpusHandle* handle, sql::DatabaseWriter& read, const std::string& query, bool write,
          std::optional<std::int64_t> stopAfter, BackfillReport& report, const Log& log, const Transform& transform) {
  const bool writing = write && handle != nullptr;
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  std::int64_t lastID = -1;
  std::unordered_set<std::string> keys;
  for (auto rows = page(read, query, lastID); !rows.empty(); rows = page(read, query, lastID)) {
    std::vector<std::pair<std::int64_t, std::string>> batch;
    auto flush = [&] {
      if (!writing || batch.empty()) return;
      commit(*handle, batch);
      report.rowsRewritten += static_cast<std::int64_t>(batch.size());
      batch.clear();
    };
    for (const auto& row : rows) {
      lastID = row.id;
      const std::string text = row.text.value_or("");
      ++report.rowsScanned;
      report.charsBefore += characters(text);
      std::optional<LaneRow> lane;
      // A NULL window cannot come from the product's store; it has no lane like any other
      // window that does not decode, and its row is left alone.
      if (row.window) {
        try {
          lane = Corpus::lane(row.id, *row.window, row.sub);
        } catch (const std::exception&) {
        }
      }
      if (!lane) {
        ++report.rowsSkippedNoLane;
        report.charsAfter += characters(text);
        continue;
      }
      keys.insert(lane->key);
      countLines(text, report);
      auto change = transform(row.id, text, *lane);
      report.linesDropped += change.dropped;
      report.charsAfter += characters(change.text ? *change.text : text);
      if (change.text) {
        if (!text.empty() && change.text->empty()) ++report.emptiedRows;
        if (writing) batch.emplace_back(row.id, std::move(*change.text));
        else ++report.rowsRewritten;
      }
      if (stopAfter && report.rowsScanned >= *stopAfter) {
        flush();
        report.stoppedEarlyAt = row.id;
        say("STOPPED EARLY after " + std::to_string(report.rowsScanned) + " rows (last id " + std::to_string(row.id) +
            ") — simulating a kill");
        report.lanes = static_cast<std::int64_t>(keys.size());
        return;
      }
    }
    flush();
    say("  \u2026 " + std::to_string(report.rowsScanned) + " rows scanned, " + std::to_string(report.rowsRewritten) +
        " rewritten (last id " + std::to_string(lastID) + ")");
  }
  report.lanes = static_cast<std::int64_t>(keys.size());
}

BackfillReport run(const CorpusHandle& handle, std::optional<std::int64_t> stopAfter, std::int64_t laneCapacity,
                   std::int64_t linesPerLane, const Log& log) {
  engine::LineLedger ledger(laneCapacity, linesPerLane);
  BackfillReport report;
  walk(&handle, *handle.db, cleanQuery, true, stopAfter, report, log, ledgerTransform(ledger));
  return report;
}

BackfillReport measure(const std::string& path, bool raw, const Log& log) {
  auto db = store::EncryptedQueue::openReadOnlyPlaintextOnDisk(path);
  engine::LineLedger ledger(engine::LineLedger::defaultLaneCapacity, engine::LineLedger::defaultLinesPerLane);
  BackfillReport report;
  walk(nullptr, *db, raw ? rawQuery : cleanQuery, false, std::nullopt, report, log, ledgerTransform(ledger));
  return report;
}

}  // namespace quorvan::backfill::Backfill
