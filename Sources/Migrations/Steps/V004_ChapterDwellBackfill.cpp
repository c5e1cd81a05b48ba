#include "Migrations/Steps/V004_ChapterDwellBackfill.h"

#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V004_ChapterDwellBackfill;

const char* const V004_ChapterDwellBackfill::sourceChecksum =
    "7d0d137004a57c243311cdaea8bd88236202f7525a104e3c80b0e4dfd6b87ea5";

namespace {
constexpr const char* membersSum =
    "(SELECT COALESCE(SUM(m.dwell_attended), 0) FROM chapter_moment cm JOIN moment m ON m.id = cm.moment "
    "WHERE cm.chapter = chapter.id)";

std::int64_t count(sql::Connection& db, const std::string& q) { return db.scalar<std::int64_t>(q).value_or(0); }
}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  const auto sealed = count(db, "SELECT COUNT(*) FROM chapter WHERE sealed = 1");
  if (sealed == 0) return Adoption::yes("no sealed chapter exists — there is nothing for this step to do here");
  const auto missing = count(db, "SELECT COUNT(*) FROM chapter WHERE sealed = 1 AND dwell IS NULL");
  if (missing > 0)
    return Adoption::no(std::to_string(missing) + " of " + std::to_string(sealed) +
                        " sealed chapter(s) carry no stored dwell — the backfill has never run here");
  return Adoption::yes("every one of " + std::to_string(sealed) + " sealed chapter(s) carries a stored dwell");
}

Tally Step::apply(sql::Connection& db) {
  Tally t;
  t.count("sealedChapters", count(db, "SELECT COUNT(*) FROM chapter WHERE sealed = 1"));
  t.count("backfilled", count(db, "SELECT COUNT(*) FROM chapter WHERE sealed = 1 AND dwell IS NULL"));
  t.count("liveWithStoredDwell", count(db, "SELECT COUNT(*) FROM chapter WHERE sealed = 0 AND dwell IS NOT NULL"));
  db.execute(std::string("UPDATE chapter SET dwell = ") + membersSum + " WHERE sealed = 1 AND dwell IS NULL");
  return t;
}

void Step::verify(sql::Connection& db, const Tally& t) {
  if (const auto nulls = count(db, "SELECT COUNT(*) FROM chapter WHERE sealed = 1 AND dwell IS NULL"); nulls != 0)
    throw VerifyFailure(id, "every sealed chapter carries a stored dwell",
                        std::to_string(nulls) + " sealed chapter(s) still read NULL");
  const auto sealed = t["sealedChapters"], backfilled = t["backfilled"], live = t["liveWithStoredDwell"];
  if (!sealed || !backfilled || !live)
    throw VerifyFailure::missingTally(id, {"sealedChapters", "backfilled", "liveWithStoredDwell"});
  if (*backfilled > *sealed)
    throw VerifyFailure(id, "the backfilled set is a subset of the sealed set",
                        "the step says it backfilled " + std::to_string(*backfilled) + " of " + std::to_string(*sealed) +
                            " sealed chapter(s)");
  const auto holding = count(db, std::string("SELECT COUNT(*) FROM chapter WHERE sealed = 1 AND dwell = ") + membersSum);
  if (holding < *backfilled)
    throw VerifyFailure(id, "every backfilled chapter's dwell is its members' SUM",
                        "the step says it backfilled " + std::to_string(*backfilled) + ", but only " +
                            std::to_string(holding) + " sealed chapter(s) hold their members' sum");
  const auto liveNow = count(db, "SELECT COUNT(*) FROM chapter WHERE sealed = 0 AND dwell IS NOT NULL");
  if (liveNow != *live)
    throw VerifyFailure(id, "no live chapter gained a stored dwell",
                        std::to_string(*live) + " live chapter(s) had a stored dwell before the step, " +
                            std::to_string(liveNow) + " after it");
}

}  // namespace quorvan::migrations::steps
