#include "Migrations/Ledger.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include "QuorvanSQL/Connection.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::migrations {

namespace {
std::string faultText(const Ledger::Fault::Case& c) {
  if (const auto* u = std::get_if<Ledger::Fault::UnknownRows>(&c)) {
    std::string list;
    for (const auto& id : u->ids) list += (list.empty() ? "" : "\n  ") + std::string("· ") + id;
    return text::concat({"REFUSING: the ", Ledger::table, " table holds ", std::to_string(u->ids.size()),
                         " row(s) this binary does not know:\n  ", list,
           "\nA row is a claim that this store has already absorbed a step. This Migrator has no such step\n"
           "compiled into it, so one of two things is true and neither is safe to guess at:\n"
           "  · the store was migrated by a NEWER Migrator and this binary is old — running it would\n"
           "    re-apply steps the store has moved past, or skip ones it needs;\n"
           "  · a Step was DELETED or RENAMED in the source. A shipped step's id is permanent; renaming\n"
           "    one makes every store that absorbed it un-migratable by every later binary.\n"
           "Nothing has been written. Get the matching Migrator, or restore the id."});
  }
  const auto& m = std::get<Ledger::Fault::ChecksumMismatch>(c);
  return "REFUSING: step `" + m.step + "` does not match the bytes this store absorbed.\n  ledger recorded  " +
         m.recorded + "\n  this binary has  " + m.compiled +
         "\nSame id, different code. The row says this store has already met this migration; the binary\n"
         "says the migration is not the one it met. Either the Step's source was edited after it\n"
         "shipped (a shipped step's bytes are frozen — a change is a NEW step with a NEW id), or this\n"
         "store's ledger came from a different build. Nothing has been written.";
}
}  // namespace

Ledger::Fault::Fault(Case c) : Error(faultText(c)), case_(std::move(c)) {}

std::string Ledger::Entry::appliedAtISO() const {
  std::time_t t = static_cast<std::time_t>(appliedAt);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void Ledger::install(sql::Connection& db) { db.execute(ddl); }

bool Ledger::isInstalled(sql::Connection& db) {
  auto n = db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                   {std::string(table)});
  return n.value_or(0) > 0;
}

std::vector<Ledger::Entry> Ledger::entries(sql::Connection& db) {
  std::vector<Entry> out;
  if (!isInstalled(db)) return out;
  db.forEach("SELECT id, applied_at, duration_ms, checksum FROM migration ORDER BY applied_at, id", {},
             [&](const sql::Row& r) {
               out.push_back(Entry{r.get<std::string>("id"), r.get<double>("applied_at"),
                                   r.get<std::int64_t>("duration_ms"), r.get<std::string>("checksum")});
             });
  return out;
}

void Ledger::record(sql::Connection& db, const std::string& id, std::int64_t durationMs, const std::string& checksum,
                    double at) {
  db.execute(insertSQL, {id, at, durationMs, checksum});
}

void Ledger::audit(sql::Connection& db, const std::vector<AnyStep>& roster) {
  const auto rows = entries(db);
  std::map<std::string, std::string> compiled;
  for (const auto& s : roster) compiled[s.id] = s.sourceChecksum;
  std::vector<std::string> unknown;
  for (const auto& e : rows)
    if (!compiled.count(e.id)) unknown.push_back(e.id);
  if (!unknown.empty()) {
    std::sort(unknown.begin(), unknown.end());
    throw Fault(Fault::UnknownRows{unknown});
  }
  for (const auto& e : rows)
    if (compiled[e.id] != e.checksum) throw Fault(Fault::ChecksumMismatch{e.id, e.checksum, compiled[e.id]});
}

std::vector<std::string> Ledger::inconsistencies(sql::Connection& db, const std::vector<AnyStep>& roster) {
  if (!isInstalled(db)) return {"the migration table does not exist — this store has never been migrated"};
  std::vector<std::string> out;
  const auto rows = entries(db);
  std::map<std::string, std::string> compiled;
  for (const auto& s : roster) compiled[s.id] = s.sourceChecksum;
  std::string missing;
  for (const auto& s : roster) {
    bool found = std::any_of(rows.begin(), rows.end(), [&](const Entry& e) { return e.id == s.id; });
    if (!found) missing += (missing.empty() ? "" : ", ") + s.id;
  }
  if (!missing.empty()) out.push_back("step(s) not recorded: " + missing);
  for (const auto& e : rows) {
    auto it = compiled.find(e.id);
    if (it == compiled.end())
      out.push_back("unknown ledger row: " + e.id);
    else if (it->second != e.checksum)
      out.push_back("checksum drift on " + e.id + ": ledger " + e.checksum + " vs binary " + it->second);
  }
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& e : rows) {
    if (e.durationMs < 0) out.push_back("negative duration on " + e.id + ": " + std::to_string(e.durationMs) + "ms");
    if (e.appliedAt > now + 60) out.push_back(e.id + " claims to have been applied in the future (" + e.appliedAtISO() + ")");
  }
  return out;
}

}  // namespace quorvan::migrations
