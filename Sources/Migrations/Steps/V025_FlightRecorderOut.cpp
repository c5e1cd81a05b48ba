#include "Migrations/Steps/V025_FlightRecorderOut.h"

#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V025_FlightRecorderOut;

const char* const V025_FlightRecorderOut::sourceChecksum =
    "b5cd9f8ea774e2973ee83e3cc0fa13902461184a1ce583d7ae12de1e89372b91";

namespace {
// Fixed names, never taken from input, so they may stand in the statement text.
const char* const tables[] = {"ax_snapshot", "meeting_event"};

bool exists(sql::Connection& db, const char* table) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                 {std::string(table)})
             .value_or(0) > 0;
}

std::int64_t rows(sql::Connection& db, const char* table) {
  return exists(db, table) ? db.scalar<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table).value_or(0) : 0;
}

std::vector<std::string> present(sql::Connection& db) {
  std::vector<std::string> out;
  for (const char* t : tables)
    if (exists(db, t)) out.emplace_back(t);
  return out;
}

std::string joined(const std::vector<std::string>& names, const std::string& sep) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : sep) + n;
  return out;
}
}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  const auto here = present(db);
  if (here.empty())
    return Adoption::yes("neither `ax_snapshot` nor `meeting_event` exists — the flight recorder has already left this store");
  std::int64_t sum = 0;
  for (const auto& t : here) sum += rows(db, t.c_str());
  return Adoption::no(joined(here, " + ") + " still here, carrying " + std::to_string(sum) +
                      " row(s) of lab telemetry");
}

Tally Step::apply(sql::Connection& db) {
  const auto snapshots = rows(db, "ax_snapshot"), events = rows(db, "meeting_event");
  if (snapshots + events >= 1)
    throw VerifyFailure(id, "banked tapes are moved, never deleted",
                        "this store holds " + std::to_string(snapshots) + " snapshot(s) and " + std::to_string(events) +
                            " event(s), and the flight recorder is compiled out of production builds (m:1103), so this "
                            "migrator cannot write them to the lab archive. Run quorvan-migrator from a "
                            "QUORVAN_PROFILE=dev build.");
  for (const char* t : tables) db.execute(std::string("DROP TABLE IF EXISTS ") + t);
  return Tally({{"snapshotRowsBefore", snapshots},
                {"eventRowsBefore", events},
                {"meetings", 0},
                {"blobsWritten", 0},
                {"blobsProvenIdentical", 0},
                {"eventsWritten", 0},
                {"staleFilesLeftByAnEarlierRun", 0},
                {"tablesDropped", 2}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto written = t["blobsWritten"], proven = t["blobsProvenIdentical"], snapshots = t["snapshotRowsBefore"],
             events = t["eventsWritten"];
  if (!written || !proven || !snapshots || !events)
    throw VerifyFailure(id, "the step counted its work", "the tally is missing its own counts");
  if (const auto here = present(db); !here.empty())
    throw VerifyFailure(id, "the store schema carries no lab-only tables", "still present: " + joined(here, ", "));
  if (*proven != *written)
    throw VerifyFailure(id, "every exported blob was read back and compared",
                        std::to_string(*written) + " written, " + std::to_string(*proven) + " proven identical");
  if (*written != *snapshots)
    throw VerifyFailure(id, "every banked snapshot left the store for the archive",
                        "the store held " + std::to_string(*snapshots) + " snapshot row(s); " + std::to_string(*written) +
                            " reached the archive");
}

}  // namespace quorvan::migrations::steps
