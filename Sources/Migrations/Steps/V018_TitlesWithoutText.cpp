#include "Migrations/Steps/V018_TitlesWithoutText.h"

#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V018_TitlesWithoutText;

const char* const V018_TitlesWithoutText::sourceChecksum =
    "e035e6885d5bbd1ef19ae12f4bf7da78acc729526ccf61c6e420400ee86ece6a";

namespace {
std::int64_t count(sql::Connection& db, const std::string& q, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(q, args).value_or(0);
}
bool legacyTable(sql::Connection& db) {
  return count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'meeting_title'") > 0;
}
std::int64_t untitled(sql::Connection& db) {
  return count(db, "SELECT COUNT(*) FROM meeting_title WHERE title IS NULL");
}
std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  if (!legacyTable(db)) return Adoption::yes("no `meeting_title` — this store's titles were already moved or never kept");
  if (const auto rows = untitled(db))
    return Adoption::no(n(rows) + " row(s) of `meeting_title` carry no title — the step has not sorted this store");
  return Adoption::yes("every row of `meeting_title` carries a title");
}

Tally Step::apply(sql::Connection& db) {
  if (!legacyTable(db)) return Tally({{"titleRows", 0}, {"rowsWithoutTitle", 0}});
  const auto rows = count(db, "SELECT COUNT(*) FROM meeting_title");
  const auto dropped = untitled(db);
  db.execute("DELETE FROM meeting_title WHERE title IS NULL");
  return Tally({{"titleRows", rows}, {"rowsWithoutTitle", dropped}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto rows = t["titleRows"], dropped = t["rowsWithoutTitle"];
  if (!rows || !dropped) throw VerifyFailure::missingTally(id, {"titleRows", "rowsWithoutTitle"});
  if (!legacyTable(db)) {
    if (*rows != 0) throw VerifyFailure(id, "the old title table is still there", "`meeting_title` is gone");
    return;
  }
  if (const auto left = untitled(db))
    throw VerifyFailure(id, "every old title row carries a title", n(left) + " row(s) still carry none");
  if (const auto now = count(db, "SELECT COUNT(*) FROM meeting_title"); now != *rows - *dropped)
    throw VerifyFailure(id, "only the counted rows left the old title table",
                        n(*rows) + " row(s) - " + n(*dropped) + " dropped ≠ " + n(now) + " row(s) now");
}

}  // namespace quorvan::migrations::steps
