#include "QuorvanDaemon/Mods/StoreModRunLog.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanRules/Runtime/ModSpawn.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/Row.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::daemon {

namespace {

template <class T>
sql::Value optionalValue(const std::optional<T>& v) {
  if (!v) return sql::Value(std::nullopt);
  return sql::Value(*v);
}

template <class T>
std::optional<T> optionalColumn(const sql::Row& r, const char* name) {
  if (r.isNull(name)) return std::nullopt;
  return r.get<T>(std::string(name));
}

struct UnreadableRun : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A stored time as an instant: a number of this world's dates, else the row is unreadable.
engine::Instant instant(const sql::Row& r, const char* column) {
  const double seconds = r.get<double>(std::string(column));
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11)
    throw UnreadableRun(std::string("column \"") + column + "\" holds no date");
  return engine::Instant(seconds);
}

void noteUnreadable(const sql::Row& r, const std::string& what) {
  std::string why = what;
  if (auto colon = why.find(':'); colon != std::string::npos) why.resize(colon);
  std::string key = "mod_run";
  if (r.hasColumn("id"))
    if (const auto* id = std::get_if<std::int64_t>(&r.value("id").storage())) key += ":" + std::to_string(*id);
  store::UnreadableRows::note(key, why.substr(0, 120));
}

rules::ModRunRow runRow(const sql::Row& r) {
  rules::ModRunRow row;
  row.mod = r.get<std::string>("mod");
  row.behavior = r.get<std::string>("behavior");
  row.scope = r.get<std::string>("scope");
  row.trigger = r.get<std::string>("trigger_line");
  row.startedAt = instant(r, "started_at");
  row.endedAt = instant(r, "ended_at");
  row.exit = optionalColumn<std::int64_t>(r, "exit_code");
  // The agent's turns are a count shown beside the run: one that does not read as a
  // count (a word an old build wrote) leaves the run shown without it.
  if (const auto* k = std::get_if<std::int64_t>(&r.value("turns").storage()); k && *k >= 0) row.turns = *k;
  row.outcome = r.get<std::string>("outcome");
  row.outputPath = optionalColumn<std::string>(r, "output_path");
  if (!r.isNull("report")) {
    const auto bytes = r.get<sql::Blob>(std::string("report"));
    std::string report(bytes.begin(), bytes.end());
    constexpr auto shown = rules::ModResultBounds::reportShown;
    report.resize(rules::ModResultBounds::characterBoundary(report, std::min(report.size(), shown)));
    if (bytes.size() > shown) report += std::string(StoreModRunLog::reportCutShort);
    row.report = std::move(report);
  }
  row.mutations = optionalColumn<std::int64_t>(r, "mutations");
  row.firedBy = optionalColumn<std::string>(r, "fired_by");
  row.detail = optionalColumn<std::string>(r, "detail");
  row.id = r.get<std::int64_t>("id");
  return row;
}

std::map<rules::ModLaneID, engine::Instant> lanes(sql::DatabaseWriter& db, const std::string& query) {
  return db.read([&](sql::Connection& c) {
    std::map<rules::ModLaneID, engine::Instant> out;
    // A lane whose times cannot be read is left unseeded (as a lane never run), never
    // the whole map.
    c.forEach(query, {}, [&](const sql::Row& r) {
      try {
        out[rules::ModLaneID{r.get<std::string>("mod"), r.get<std::string>("behavior")}] = instant(r, "ended");
      } catch (const sql::RowDecodingError&) {
      } catch (const UnreadableRun&) {
      }
    });
    return out;
  });
}

}  // namespace

void StoreModRunLog::recordRun(const rules::ModRunRow& row) {
  const auto report = row.report ? std::optional(rules::ModResultBounds::keptReport(*row.report)) : std::nullopt;
  db_->write([&](sql::Connection& c) {
    c.transaction([&](sql::Connection&) {
      c.execute(
          "INSERT INTO mod_run (mod, behavior, scope, trigger_line, started_at, ended_at, exit_code, turns, outcome, "
          "output_path, report, mutations, fired_by, detail) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {row.mod, row.behavior, row.scope, row.trigger, row.startedAt.seconds, row.endedAt.seconds,
           optionalValue(row.exit), optionalValue(row.turns), row.outcome, optionalValue(row.outputPath),
           optionalValue(report), optionalValue(row.mutations), optionalValue(row.firedBy),
           optionalValue(row.detail)});
      prune(c);
    });
  });
}

void StoreModRunLog::prune(sql::Connection& c) {
  // By bytes: the reports of older runs beyond the budget are dropped, newest first kept;
  // the runs themselves stay, so their outcome and words still show.
  c.execute(
      "UPDATE mod_run SET report = NULL WHERE id IN (SELECT id FROM (SELECT id, SUM(LENGTH(CAST(report AS BLOB))) "
      "OVER (ORDER BY started_at DESC, id DESC ROWS UNBOUNDED PRECEDING) AS upto FROM mod_run WHERE report IS NOT "
      "NULL) WHERE upto > ?)",
      {static_cast<std::int64_t>(reportBudget)});
  // By count: the oldest runs beyond the count go, except each lane's last run and last
  // success, which the schedule reads.
  c.execute(
      "DELETE FROM mod_run WHERE id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY started_at DESC, id "
      "DESC) AS n FROM mod_run) WHERE n > ?) AND id NOT IN (SELECT id FROM (SELECT id, MAX(ended_at) FROM mod_run "
      "GROUP BY mod, behavior)) AND id NOT IN (SELECT id FROM (SELECT id, MAX(ended_at) FROM mod_run WHERE outcome = "
      "'ok' GROUP BY mod, behavior))",
      {static_cast<std::int64_t>(runsKept)});
}

std::vector<rules::ModRunRow> StoreModRunLog::recentRuns(const std::optional<std::string>& mod, std::int64_t limit) {
  return db_->read([&](sql::Connection& c) {
    // A read takes what the board can show of each report, not what was banked: the
    // first bytes of it, and its length to tell a cut one.
    std::string q =
        "SELECT id, mod, behavior, scope, trigger_line, started_at, ended_at, exit_code, turns, outcome, output_path, "
        "SUBSTR(CAST(report AS BLOB), 1, " +
        std::to_string(rules::ModResultBounds::reportShown + 1) +
        ") AS report, mutations, fired_by, detail FROM mod_run";
    // The arguments are made in place: g++ 12 at -O2 takes a value moved into the
    // vector for one read before it was written (-Wmaybe-uninitialized, a false
    // positive of its std::variant moves).
    sql::Arguments args;
    args.reserve(2);
    if (mod) {
      q += " WHERE mod = ?";
      args.emplace_back(*mod);
    }
    // Numbers first: a start held as a word (SQLite sorts text above every number) must
    // not take the place of a run that can be shown.
    q += " ORDER BY typeof(started_at) IN ('integer', 'real') DESC, started_at DESC LIMIT ?";
    args.emplace_back(limit);
    std::vector<rules::ModRunRow> out;
    // A row an old build wrote that cannot be read as its types (a time or an exit code
    // held as a word, a time past any date) is left out, named in health, and the rest
    // of the board is served.
    c.forEach(q, args, [&](const sql::Row& r) {
      try {
        out.push_back(runRow(r));
      } catch (const sql::RowDecodingError& e) {
        noteUnreadable(r, e.what());
      } catch (const UnreadableRun& e) {
        noteUnreadable(r, e.what());
      }
    });
    return out;
  });
}

rules::BankedReport StoreModRunLog::fullReport(std::int64_t run) {
  using Status = rules::BankedReport::Status;
  return db_->read([&](sql::Connection& c) {
    // What is kept of a report and its line counting the rest, with room to spare: a
    // longer one (banked before reports were capped) is cut here, so the read costs no
    // more than what the ledger keeps now.
    constexpr std::size_t readCap = rules::ModResultBounds::reportKept + 256;
    rules::BankedReport out;
    c.forEach(
        "SELECT id, LENGTH(CAST(report AS BLOB)) AS bytes, SUBSTR(CAST(report AS BLOB), 1, ?) AS report FROM mod_run "
        "WHERE id = ?",
        {static_cast<std::int64_t>(readCap + 1), run}, [&](const sql::Row& r) {
          try {
            if (r.isNull("report")) {
              out = {Status::none, {}};
              return;
            }
            const auto bytes = r.get<sql::Blob>(std::string("report"));
            std::string report(bytes.begin(), bytes.end());
            if (report.size() > readCap) {
              const auto total = static_cast<std::size_t>(r.get<std::int64_t>("bytes"));
              report.resize(rules::ModResultBounds::characterBoundary(report, rules::ModResultBounds::reportKept));
              report += rules::ModResultBounds::notKeptLine(total - report.size());
            }
            // A report is the agent's final message, banked as the UTF-8 it was decoded
            // to; bytes that are not (a row damaged, or written by something else) are
            // not words this read can hand on as the run's.
            if (!text::isValidUtf8(report)) throw UnreadableRun("column \"report\" holds bytes that are not UTF-8 text");
            out = {Status::kept, std::move(report)};
          } catch (const sql::RowDecodingError& e) {
            noteUnreadable(r, e.what());
            out = {Status::unreadable, std::string(e.what()).substr(0, 120)};
          } catch (const UnreadableRun& e) {
            noteUnreadable(r, e.what());
            out = {Status::unreadable, std::string(e.what()).substr(0, 120)};
          }
        });
    return out;
  });
}

std::int64_t StoreModRunLog::noteUnreadableRuns() {
  return db_->read([&](sql::Connection& c) {
    std::int64_t unreadable = 0;
    // The board's own reading of each row, without the report's bytes (at most
    // runsKept rows, so a boot pays little for it).
    c.forEach("SELECT id, mod, behavior, scope, trigger_line, started_at, ended_at, exit_code, turns, outcome, "
              "output_path, NULL AS report, mutations, fired_by, detail FROM mod_run",
              {}, [&](const sql::Row& r) {
                try {
                  (void)runRow(r);
                } catch (const sql::RowDecodingError& e) {
                  noteUnreadable(r, e.what());
                  ++unreadable;
                } catch (const UnreadableRun& e) {
                  noteUnreadable(r, e.what());
                  ++unreadable;
                }
              });
    return unreadable;
  });
}

std::map<rules::ModLaneID, engine::Instant> StoreModRunLog::lastSuccessByLane() {
  return lanes(*db_,
               "SELECT mod, behavior, MAX(ended_at) AS ended FROM mod_run WHERE outcome = 'ok' GROUP BY mod, behavior");
}

std::map<rules::ModLaneID, engine::Instant> StoreModRunLog::lastRunByLane() {
  return lanes(*db_, "SELECT mod, behavior, MAX(ended_at) AS ended FROM mod_run GROUP BY mod, behavior");
}

}  // namespace quorvan::daemon
