#include "Migrations/Rehearsal.h"

#include <filesystem>

#include "LineBackfillKit/Corpus.h"
#include "Migrations/Ledger.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/MomentTimes.h"
#include "QuorvanSQL/DatabaseQueue.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::migrations {

namespace {
std::string rehearsalRule(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "─";
  return out;
}

struct Days {
  std::vector<std::pair<std::string, std::int64_t>> perDay;
};

std::string cell(const sql::Value& v) {
  const auto& s = v.storage();
  if (const auto* i = std::get_if<std::int64_t>(&s)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&s)) return std::to_string(*d);
  if (const auto* t = std::get_if<std::string>(&s)) return *t;
  return "NULL";
}

// The same day read the product makes: a moment whose time names no day is left out.
Days momentsPerDay(sql::Connection& c) {
  Days d;
  c.forEach(text::concat({"SELECT date(at, 'unixepoch', 'localtime') AS day, COUNT(*) FROM moment WHERE ",
                          store::MomentTimes::readable, " GROUP BY day ORDER BY day"}),
            {}, [&](const sql::Row& r) { d.perDay.emplace_back(r.get<std::string>(0), r.get<std::int64_t>(1)); });
  return d;
}

// Moments whose time is outside any day (an old build's milliseconds among them): bad
// rows the reads skip, counted so that the floor says how many there are.
std::string outOfRange(sql::Connection& c) {
  const auto n = c.scalar<std::int64_t>(text::concat({"SELECT COUNT(*) FROM moment WHERE NOT (",
                                                      store::MomentTimes::readable, ")"}))
                     .value_or(0);
  if (n == 0) return "";
  return "; " + std::to_string(n) + " moment(s) with a time outside any day skipped";
}
}  // namespace

bool Rehearsal::FloorResult::green() const {
  for (const auto& c : checks)
    if (!c.ok) return false;
  return true;
}

std::vector<Rehearsal::Check> Rehearsal::FloorResult::failures() const {
  std::vector<Check> out;
  for (const auto& c : checks)
    if (!c.ok) out.push_back(c);
  return out;
}

Rehearsal::FloorResult Rehearsal::standingFloor(const std::string& path, const std::vector<AnyStep>& roster,
                                                const std::optional<std::string>& passphrase) {
  FloorResult r;
  const std::string frames = (std::filesystem::path(path).parent_path() / "frames").string();
  const std::string openName = passphrase ? "EncryptedDataStore(truthPath:framesPath:passphrase:)"
                                          : "EncryptedDataStore(plaintextOnDiskTruth:)";
  std::unique_ptr<store::EncryptedDataStore> product;
  try {
    product = passphrase ? std::make_unique<store::EncryptedDataStore>(path, frames, passphrase)
                         : std::make_unique<store::EncryptedDataStore>(store::EncryptedDataStore::PlaintextOnDisk{},
                                                                       path, frames);
    r.checks.push_back({"store opens", openName, true,
                        "the real product open ran the app's schema ladder against the migrated store"});
  } catch (const std::exception& e) {
    r.checks.push_back({"store opens", openName, false, e.what()});
    r.checks.push_back({"self-test", "(not asked)", false, "the store did not open, so nothing below it could be asked"});
  }
  if (product) {
    auto ask = [&](const std::string& name, const std::function<std::pair<bool, std::string>(sql::Connection&)>& fn) {
      try {
        auto [ok, detail] = product->db().read(fn);
        r.checks.push_back({"self-test", name, ok, detail});
      } catch (const std::exception& e) {
        r.checks.push_back({"self-test", name, false, e.what()});
      }
    };
    ask("distil counts read", [](sql::Connection& c) {
      auto n = [&](const char* t) { return std::to_string(c.scalar<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + t).value_or(0)); };
      return std::make_pair(true, "entities=" + n("entity") + " chapters=" + n("chapter") + " persons=" + n("person"));
    });
    ask("storage-by-day reads", [](sql::Connection& c) {
      auto d = momentsPerDay(c);
      // A store set up today may hold no moment yet: the read answering is what counts.
      if (d.perDay.empty()) return std::make_pair(true, "no moment stored yet" + outOfRange(c));
      return std::make_pair(true, std::to_string(d.perDay.size()) + " day(s) of moments; first " +
                                      d.perDay.front().first + ", last " + d.perDay.back().first + outOfRange(c));
    });
    ask("the schema survived the migration", [](sql::Connection& c) {
      auto n = c.scalar<std::int64_t>(
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'")
                   .value_or(0);
      return std::make_pair(n > 39, std::to_string(n) + " user table(s) — a real-scale store, nothing wholesale dropped");
    });
    ask("the migrated store still serves recall", [](sql::Connection& c) {
      auto d = momentsPerDay(c);
      const auto rows = [&](const char* table) {
        const bool present = c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                                    {std::string(table)})
                                 .value_or(0) > 0;
        return present ? c.scalar<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table).value_or(0) : 0;
      };
      const std::int64_t chapters = rows("chapter"), notes = rows("note"), meetings = rows("meeting");
      const std::int64_t last = d.perDay.empty() ? 0 : d.perDay.back().second;
      // Judged by what the user keeps: the moments (the last day still holds its own),
      // the notes and the meetings. Chapters are distilled again from the moments, so a
      // store whose chapters all had to go is not lost while its moments read.
      std::string detail = "last day " + (d.perDay.empty() ? std::string("—") : d.perDay.back().first) + " holds " +
                           std::to_string(last) + " moment(s); " + std::to_string(notes) + " note(s), " +
                           std::to_string(meetings) + " meeting(s) kept; " + std::to_string(chapters) +
                           " chapter(s) readable";
      if (chapters == 0 && d.perDay.size() > 1) detail += " (distilled again from the moments)";
      return std::make_pair(d.perDay.empty() || last > 0, detail);
    });
    product.reset();
  }
  try {
    auto db = backfill::Corpus::open(path, passphrase);
    db->read([&](sql::Connection& c) {
      auto answer = c.scalar<std::string>("PRAGMA integrity_check").value_or("no answer");
      r.checks.push_back({"self-test", "PRAGMA integrity_check", answer == "ok", answer});
      std::vector<std::string> rows;
      bool any = false;
      c.forEach("PRAGMA foreign_key_check", {}, [&](const sql::Row& row) {
        any = true;
        if (rows.size() >= 5) return;
        std::string t;
        for (std::size_t i = 0; i < row.size(); ++i)
          t += (i ? "/" : "") + cell(row.value(i));
        rows.push_back(t);
      });
      std::string detail;
      for (const auto& t : rows) detail += (detail.empty() ? "" : ", ") + t;
      r.checks.push_back({"self-test", "PRAGMA foreign_key_check", !any, any ? detail : "no broken references"});
    });
  } catch (const std::exception& e) {
    r.checks.push_back({"self-test", "PRAGMA integrity_check", false, e.what()});
  }
  try {
    auto db = backfill::Corpus::open(path, passphrase);
    db->read([&](sql::Connection& c) {
      auto faults = Ledger::inconsistencies(c, roster);
      std::string detail;
      for (const auto& f : faults) detail += (detail.empty() ? "" : "; ") + f;
      r.checks.push_back({"migrations table", "consistent", faults.empty(),
                          faults.empty() ? std::to_string(roster.size()) + " step(s) recorded, in order, checksums matching"
                                         : detail});
      for (const auto& e : Ledger::entries(c))
        r.checks.push_back({"migrations table", "row " + e.id, true,
                            "applied " + e.appliedAtISO() + " · " + std::to_string(e.durationMs) + "ms · " +
                                e.checksum.substr(0, 12) + "…"});
    });
  } catch (const std::exception& e) {
    r.checks.push_back({"migrations table", "consistent", false, e.what()});
  }
  return r;
}

std::string Rehearsal::printedFloor(const FloorResult& result) {
  std::string out = "\n── STANDING FLOOR " + rehearsalRule(78) + "\n";
  for (const auto& c : result.checks)
    out += std::string(c.ok ? "FLOOR OK  " : "FLOOR RED ") + c.leg + " · " + c.name + " — " + c.detail + "\n";
  const auto failed = result.failures().size();
  if (failed == 0)
    out += "FLOOR GREEN · " + std::to_string(result.checks.size()) + " check(s)\n";
  else
    out += "FLOOR FAILED · " + std::to_string(failed) + " of " + std::to_string(result.checks.size()) + " check(s) red\n";
  return out + rehearsalRule(96);
}

}  // namespace quorvan::migrations
