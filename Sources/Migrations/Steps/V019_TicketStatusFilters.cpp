#include "Migrations/Steps/V019_TicketStatusFilters.h"

#include "QuorvanEngine/Notes/NoteFilters.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V019_TicketStatusFilters;

const char* const V019_TicketStatusFilters::sourceChecksum =
    "c2f08f9b14aa49a92788745002d0d4a1e83ec78980b1508115e603e32c43b76d";

namespace {
const std::string ticket = "ticket";

std::int64_t count(sql::Connection& db, const std::string& q, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(q, args).value_or(0);
}
std::int64_t tickets(sql::Connection& db) { return count(db, "SELECT COUNT(*) FROM note WHERE kind = ?", {ticket}); }
std::int64_t textLength(sql::Connection& db) {
  return count(db, "SELECT COALESCE(SUM(LENGTH(text)), 0) FROM note");
}
std::int64_t nonTicketsWithStatus(sql::Connection& db) {
  return count(db,
               "SELECT COUNT(*) FROM note WHERE kind <> ? AND filters IS NOT NULL AND json_valid(filters) "
               "AND json_extract(filters, '$.status') IS NOT NULL",
               {ticket});
}
std::int64_t malformedBags(sql::Connection& db) {
  return count(db, "SELECT COUNT(*) FROM note WHERE filters IS NOT NULL AND NOT json_valid(filters)");
}
std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

std::vector<std::pair<std::int64_t, std::string>> Step::owed(sql::Connection& db) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  // A bag that is valid JSON but not an object cannot take a key: json_set would hand it
  // back unchanged and the ticket would stay owed for ever, so only objects are owed.
  db.forEach(
      "SELECT id, text FROM note WHERE kind = ? AND (filters IS NULL OR (json_valid(filters) AND "
      "json_type(filters) = 'object' AND json_extract(filters, '$.status') IS NULL)) ORDER BY id",
      {ticket}, [&](const sql::Row& r) {
        if (auto status = engine::TicketStatus::fromLead(r.get<std::string>(1)))
          out.emplace_back(r.get<std::int64_t>(0), *status);
      });
  return out;
}

Adoption Step::adopted(sql::Connection& db) {
  const auto all = tickets(db);
  if (all == 0) return Adoption::yes("the store holds no ticket — there is nothing for this step to do here");
  const auto list = owed(db);
  if (!list.empty())
    return Adoption::no(n(static_cast<std::int64_t>(list.size())) + " of " + n(all) +
                        " ticket(s) lead with a status word and carry no `filters.status` — the backfill has never "
                        "run here");
  return Adoption::yes("every ticket that leads with a status word already carries it in `filters.status` (" + n(all) +
                       " ticket(s) checked)");
}

Tally Step::apply(sql::Connection& db) {
  const auto all = tickets(db), bytes = textLength(db), others = nonTicketsWithStatus(db), malformed = malformedBags(db);
  const auto list = owed(db);
  for (const auto& [noteId, status] : list)
    db.execute("UPDATE note SET filters = json_set(COALESCE(filters, '{}'), '$.status', ?) WHERE id = ?",
               {status, noteId});
  return Tally({{"tickets", all},
                {"statusesLifted", static_cast<std::int64_t>(list.size())},
                {"textBytesBefore", bytes},
                {"nonTicketsWithStatusBefore", others},
                {"malformedFilterBagsBefore", malformed}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto all = t["tickets"], lifted = t["statusesLifted"], bytes = t["textBytesBefore"],
             others = t["nonTicketsWithStatusBefore"], malformed = t["malformedFilterBagsBefore"];
  if (!all || !lifted || !bytes || !others)
    throw VerifyFailure(id, "the step counted its work",
                        "the tally is missing one of tickets/statusesLifted/textBytesBefore/nonTicketsWithStatusBefore");
  if (const auto left = owed(db); !left.empty())
    throw VerifyFailure(id, "every ticket leading with a status carries `filters.status`",
                        n(static_cast<std::int64_t>(left.size())) + " still owed, first: note " + n(left.front().first) +
                            " → `" + left.front().second + "`");
  std::int64_t matching = 0;
  db.forEach(
      "SELECT text, json_extract(filters, '$.status') FROM note WHERE kind = ? AND (filters IS NULL OR "
      "json_valid(filters))",
      {ticket}, [&](const sql::Row& r) {
        const auto lead = engine::TicketStatus::fromLead(r.get<std::string>(0));
        const auto status = r.get<std::optional<std::string>>(1);
        if (lead && status && *lead == *status) ++matching;
      });
  if (matching < *lifted)
    throw VerifyFailure(id, "every lifted status matches the lead it was parsed from",
                        "the step says it lifted " + n(*lifted) + ", but only " + n(matching) +
                            " ticket(s) carry their own lead word");
  if (const auto now = textLength(db); now != *bytes)
    throw VerifyFailure(id, "no note's text was rewritten",
                        "the store held " + n(*bytes) + " character(s) of note text before the step and " + n(now) +
                            " after it");
  if (const auto now = nonTicketsWithStatus(db); now != *others)
    throw VerifyFailure(id, "no note outside the ticket kind gained a status",
                        n(*others) + " non-ticket note(s) carried a status before the step, " + n(now) + " after it");
  if (const auto now = tickets(db); now != *all)
    throw VerifyFailure(id, "the backfill created and destroyed no ticket",
                        n(*all) + " ticket(s) before the step, " + n(now) + " after it");
  if (!malformed) throw VerifyFailure(id, "the step counted its work", "the tally is missing malformedFilterBagsBefore");
  if (const auto now = malformedBags(db); now != *malformed)
    throw VerifyFailure(id, "the backfill broke no filter bag",
                        n(*malformed) + " malformed bag(s) before the step, " + n(now) + " after it");
}

}  // namespace quorvan::migrations::steps
