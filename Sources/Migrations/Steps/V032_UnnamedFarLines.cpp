#include "Migrations/Steps/V032_UnnamedFarLines.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanEngine/Distil/Meeting/MeetingRollup.h"
#include "QuorvanEngineStore/Meetings/MeetingSQL.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V032_UnnamedFarLines;

const char* const V032_UnnamedFarLines::sourceChecksum =
    "a9b3efcf62020fedf276e2fbe3fd0018adac27c1339e4bbb10dfac9d733876ac";

namespace {
using engine::MeetingRollup;

const std::pair<const char*, const char*> addColumns[] = {
    {"unnamed_far_lines", "ALTER TABLE meeting ADD COLUMN unnamed_far_lines INTEGER"},
    {"me_lines", "ALTER TABLE meeting ADD COLUMN me_lines INTEGER"},
};
const char* const owedSQL =
    "SELECT meeting FROM meeting\n WHERE started IS NOT NULL AND (unnamed_far_lines IS NULL OR me_lines IS NULL)\n "
    "ORDER BY meeting";

bool tableExists(sql::Connection& db, const char* name) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                 {std::string(name)})
             .value_or(0) > 0;
}
std::vector<std::string> missingColumns(sql::Connection& db) {
  const auto names = db.column<std::string>("SELECT name FROM pragma_table_info('meeting')");
  const std::set<std::string> have(names.begin(), names.end());
  std::vector<std::string> out;
  for (const auto& [column, statement] : addColumns)
    if (!have.contains(column)) out.emplace_back(column);
  return out;
}
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}
std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  if (!tableExists(db, "meeting")) return Adoption::cannotSense("no `meeting` table — this store has no meetings view to count for");
  if (!tableExists(db, "utterance_meeting"))
    return Adoption::cannotSense("no `utterance_meeting` sidecar — there are no lines to count from");
  if (const auto missing = missingColumns(db); !missing.empty())
    return Adoption::no("`meeting` lacks " + joined(missing) + " — the floor's unnamed guest was never counted here");
  for (const auto& key : db.column<std::string>(owedSQL))
    if (!store::meetings::meetingLines(db, key).empty())
      return Adoption::no("meeting " + key +
                          " has spoken lines and no unnamed-guest count — the fill has not covered this store");
  return Adoption::yes("every spoken `meeting` row carries its unnamed far-side and mic line counts");
}

Tally Step::apply(sql::Connection& db) {
  const auto missing = missingColumns(db);
  for (const auto& [column, statement] : addColumns)
    if (std::find(missing.begin(), missing.end(), column) != missing.end()) db.execute(statement);
  const auto owed = db.column<std::string>(owedSQL);
  std::int64_t filled = 0, silent = 0, unnamed = 0, me = 0;
  for (const auto& key : owed) {
    const auto lines = store::meetings::meetingLines(db, key);
    if (lines.empty()) {
      ++silent;
      continue;
    }
    const auto u = MeetingRollup::unnamedFarLines(lines), m = MeetingRollup::meLines(lines);
    db.execute(
        "UPDATE meeting SET unnamed_far_lines = ?, me_lines = ?\n WHERE meeting = ? AND (unnamed_far_lines IS NULL OR "
        "me_lines IS NULL)",
        {u, m, key});
    ++filled;
    unnamed += u;
    me += m;
  }
  return Tally({{"rowsSeen", static_cast<std::int64_t>(owed.size())},
                {"rowsFilled", filled},
                {"rowsSilent", silent},
                {"unnamedFarLines", unnamed},
                {"meLines", me}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto seen = t["rowsSeen"], filled = t["rowsFilled"], silent = t["rowsSilent"];
  if (!seen || !filled || !silent) throw VerifyFailure(id, "the step counted its work", "the tally is missing one of its row counts");
  if (const auto missing = missingColumns(db); !missing.empty())
    throw VerifyFailure(id, "the two count columns exist", "absent after the step ran: " + joined(missing));
  if (*seen != *filled + *silent)
    throw VerifyFailure(id, "every row seen was counted once",
                        n(*seen) + " row(s) seen, " + n(*filled) + " filled + " + n(*silent) + " silent");
  if (const auto owed = db.column<std::string>(owedSQL); static_cast<std::int64_t>(owed.size()) != *silent) {
    std::string keys;
    for (std::size_t i = 0; i < owed.size() && i < 5; ++i) keys += (i ? ", \"" : "\"") + owed[i] + "\"";
    throw VerifyFailure(id, "no spoken row is left without its counts",
                        n(static_cast<std::int64_t>(owed.size())) + " spoken row(s) still NULL, where the step left " +
                            n(*silent) + " silent: [" + keys + "]");
  }
  struct Counted {
    std::string key;
    std::int64_t unnamed, me;
  };
  std::vector<Counted> counted;
  db.forEach(
      "SELECT meeting, unnamed_far_lines, me_lines FROM meeting\n WHERE started IS NOT NULL AND unnamed_far_lines IS "
      "NOT NULL AND me_lines IS NOT NULL ORDER BY meeting",
      {}, [&](const sql::Row& r) {
        counted.push_back({r.get<std::string>(0), r.get<std::int64_t>(1), r.get<std::int64_t>(2)});
      });
  for (const auto& c : counted) {
    const auto lines = store::meetings::meetingLines(db, c.key);
    const auto u = MeetingRollup::unnamedFarLines(lines), m = MeetingRollup::meLines(lines);
    if (u != c.unnamed || m != c.me)
      throw VerifyFailure(id, "every count re-derives through the fold",
                          "meeting " + c.key + " holds " + n(c.unnamed) + "/" + n(c.me) + " and its sidecar folds to " +
                              n(u) + "/" + n(m));
  }
  if (adopted(db).kind != Adoption::Kind::yes)
    throw VerifyFailure(id, "the effect is sensed after the step", "`adopted` does not answer yes over the store the step left");
}

}  // namespace quorvan::migrations::steps
