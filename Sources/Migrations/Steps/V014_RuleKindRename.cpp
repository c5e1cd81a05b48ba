#include "Migrations/Steps/V014_RuleKindRename.h"

#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V014_RuleKindRename;

const char* const V014_RuleKindRename::sourceChecksum =
    "318693b4c9522eac62cb2537cc1126d6f7fba71229e749f3bb7a8bbfea3e75a2";

namespace {
constexpr const char* retired = "behaviour";
constexpr const char* current = "rule";

std::int64_t count(sql::Connection& db, const std::string& q, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(q, args).value_or(0);
}
std::int64_t ofKind(sql::Connection& db, const char* kind) {
  return count(db, "SELECT COUNT(*) FROM note WHERE kind = ?", {std::string(kind)});
}
}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  const auto n = ofKind(db, retired);
  if (n == 0) return Adoption::yes("no note carries the retired kind `behaviour`");
  return Adoption::no(std::to_string(n) + " note(s) still carry the retired kind `behaviour` — the rename has never run here");
}

Tally Step::apply(sql::Connection& db) {
  Tally t;
  t.count("notes", count(db, "SELECT COUNT(*) FROM note"));
  t.count("renamed", ofKind(db, retired));
  t.count("rulesBefore", ofKind(db, current));
  t.count("distinctKindsBefore", count(db, "SELECT COUNT(DISTINCT kind) FROM note"));
  db.execute("UPDATE note SET kind = ? WHERE kind = ?", {std::string(current), std::string(retired)});
  return t;
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto notes = t["notes"], renamed = t["renamed"], rulesBefore = t["rulesBefore"],
             kindsBefore = t["distinctKindsBefore"];
  if (!notes || !renamed || !rulesBefore || !kindsBefore)
    throw VerifyFailure::missingTally(id, {"notes", "renamed", "rulesBefore", "distinctKindsBefore"});
  if (const auto left = ofKind(db, retired); left != 0)
    throw VerifyFailure(id, "no note carries the retired kind `behaviour`",
                        std::to_string(left) + " note(s) still read `behaviour`");
  const auto rules = ofKind(db, current);
  if (rules != *rulesBefore + *renamed)
    throw VerifyFailure(id, "`rule` grew by exactly the renamed count",
                        std::to_string(*rulesBefore) + " before + " + std::to_string(*renamed) + " renamed should be " +
                            std::to_string(*rulesBefore + *renamed) + "; the store holds " + std::to_string(rules));
  const auto now = count(db, "SELECT COUNT(*) FROM note");
  if (now != *notes)
    throw VerifyFailure(id, "the rename created and destroyed nothing",
                        std::to_string(*notes) + " note(s) before the step, " + std::to_string(now) + " after it");
  const auto kinds = count(db, "SELECT COUNT(DISTINCT kind) FROM note");
  const auto expected = (*renamed > 0 && *rulesBefore > 0) ? *kindsBefore - 1 : *kindsBefore;
  if (kinds != expected)
    throw VerifyFailure(id, "no free-word kind other than `behaviour` moved",
                        std::to_string(*kindsBefore) + " distinct kind(s) before, " + std::to_string(kinds) +
                            " after — expected " + std::to_string(expected) + " (renamed " + std::to_string(*renamed) +
                            ", `rule` present before: " + (*rulesBefore > 0 ? "true" : "false") + ")");
}

}  // namespace quorvan::migrations::steps
