#include "Migrations/Steps/V026_SessionPrompts.h"

#include <utility>
#include <vector>

#include "QuorvanEngine/Transcripts/ClaudeTranscriptFiles.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V026_SessionPrompts;

const char* const V026_SessionPrompts::sourceChecksum =
    "20d3983b819a167a5d118e4c156a49944bf1efa172fde7fb2c0fc4b6cc35ba1c";

namespace {
using ZeroRow = std::pair<std::string, std::optional<std::string>>;

bool tableExists(sql::Connection& db, const char* name) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                 {std::string(name)})
             .value_or(0) > 0;
}
bool hasPromptsColumn(sql::Connection& db) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('session') WHERE name = 'prompts'").value_or(0) >
         0;
}
std::vector<ZeroRow> rowsAtZero(sql::Connection& db) {
  std::vector<ZeroRow> out;
  db.forEach("SELECT id, transcript_path FROM session WHERE prompts = 0", {}, [&](const sql::Row& r) {
    out.emplace_back(r.get<std::string>(0), r.get<std::optional<std::string>>(1));
  });
  return out;
}
std::int64_t value(sql::Connection& db, const std::string& q) { return db.scalar<std::int64_t>(q).value_or(-1); }
std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

std::optional<std::int64_t> Step::typedPrompts(const std::optional<std::string>& path) {
  if (auto read = engine::ClaudeTranscript::typedPrompts(path)) return read->count;
  return std::nullopt;
}

Adoption Step::adopted(sql::Connection& db) {
  if (!tableExists(db, "session"))
    return Adoption::cannotSense("no `session` table — this store has no session drawer to count for");
  if (!hasPromptsColumn(db)) return Adoption::no("`session.prompts` does not exist — the count has never been kept here");
  const auto rows = rowsAtZero(db);
  std::int64_t readable = 0;
  for (const auto& [sessionId, path] : rows) {
    const auto count = typedPrompts(path);
    if (!count) continue;
    ++readable;
    if (*count > 0)
      return Adoption::no("session " + sessionId + " reads 0 prompts and its transcript holds " + n(*count) +
                          " — the fill has not covered this store");
  }
  return Adoption::yes("`session.prompts` is filled: of " + n(static_cast<std::int64_t>(rows.size())) +
                       " row(s) still at 0, " + n(readable) +
                       " have a readable transcript and none of them holds a typed prompt");
}

Tally Step::apply(sql::Connection& db) {
  if (!hasPromptsColumn(db)) db.execute("ALTER TABLE session ADD COLUMN prompts INTEGER NOT NULL DEFAULT 0");
  const auto before = db.scalar<std::int64_t>("SELECT COALESCE(SUM(prompts), 0) FROM session").value_or(0);
  const auto rows = rowsAtZero(db);
  std::int64_t present = 0, missing = 0, filled = 0, written = 0;
  for (const auto& [sessionId, path] : rows) {
    const auto count = typedPrompts(path);
    if (!count) {
      ++missing;
      continue;
    }
    ++present;
    if (*count >= 1) {
      db.execute("UPDATE session SET prompts = ? WHERE id = ? AND prompts = 0", {*count, sessionId});
      ++filled;
      written += *count;
    }
  }
  return Tally({{"rowsSeen", static_cast<std::int64_t>(rows.size())},
                {"filesPresent", present},
                {"filesMissing", missing},
                {"rowsFilled", filled},
                {"promptsWritten", written},
                {"promptsBefore", before}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto seen = t["rowsSeen"], present = t["filesPresent"], missing = t["filesMissing"], filled = t["rowsFilled"],
             written = t["promptsWritten"], before = t["promptsBefore"];
  if (!seen || !present || !missing || !filled || !written || !before)
    throw VerifyFailure(id, "the step counted its work", "the tally is missing one of its six numbers");
  if (!hasPromptsColumn(db)) throw VerifyFailure(id, "`session.prompts` exists", "the column is absent after the step ran");
  if (*seen != *present + *missing)
    throw VerifyFailure(id, "every row seen was counted once",
                        n(*seen) + " row(s) at zero, but " + n(*present) + " present + " + n(*missing) + " missing");
  if (const auto now = value(db, "SELECT COUNT(*) FROM session WHERE prompts = 0"); now != *seen - *filled)
    throw VerifyFailure(id, "the rows that moved are the rows the step filled",
                        "the step saw " + n(*seen) + " row(s) at zero and filled " + n(*filled) + "; the store now has " +
                            n(now) + " at zero, where " + n(*seen - *filled) + " was owed");
  if (const auto now = value(db, "SELECT COALESCE(SUM(prompts), 0) FROM session"); now != *before + *written)
    throw VerifyFailure(id, "the prompts written are the prompts counted",
                        "the store held " + n(*before) + " and the step wrote " + n(*written) + ", so " +
                            n(*before + *written) + " was owed; it now holds " + n(now));
  std::int64_t unreadable = 0;
  for (const auto& [sessionId, path] : rowsAtZero(db)) {
    const auto count = typedPrompts(path);
    if (!count) {
      ++unreadable;
      continue;
    }
    if (*count != 0)
      throw VerifyFailure(id, "no row with a countable transcript is left at zero",
                          "session " + sessionId + " still reads 0 and its transcript holds " + n(*count) + " prompt(s)");
  }
  if (unreadable != *missing)
    throw VerifyFailure(id, "no row whose transcript is absent was moved",
                        "the step left " + n(*missing) + " unreadable row(s) at zero; " + n(unreadable) +
                            " are there now");
}

}  // namespace quorvan::migrations::steps
