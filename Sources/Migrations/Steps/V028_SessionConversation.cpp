#include "Migrations/Steps/V028_SessionConversation.h"

#include <string>
#include <utility>
#include <vector>

#include "QuorvanEngine/Transcripts/ClaudeTranscriptFiles.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V028_SessionConversation;

const char* const V028_SessionConversation::sourceChecksum =
    "36a82b6cad1282fbda9e00a5ca195fae8377c3ae51b9afc2f7290251351f0988";

namespace {
using Unidentified = std::pair<std::string, std::optional<std::string>>;

bool tableExists(sql::Connection& db, const char* name) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                 {std::string(name)})
             .value_or(0) > 0;
}
bool hasColumn(sql::Connection& db, const char* name) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('session') WHERE name = ?",
                                 {std::string(name)})
             .value_or(0) > 0;
}
std::vector<Unidentified> rowsWithoutConversation(sql::Connection& db) {
  std::vector<Unidentified> out;
  db.forEach("SELECT id, transcript_path FROM session WHERE conversation IS NULL", {}, [&](const sql::Row& r) {
    out.emplace_back(r.get<std::string>(0), r.get<std::optional<std::string>>(1));
  });
  return out;
}
std::pair<std::int64_t, std::int64_t> identityFingerprint(sql::Connection& db) {
  return {db.scalar<std::int64_t>("SELECT COALESCE(SUM(LENGTH(conversation)), 0) FROM session").value_or(0),
          db.scalar<std::int64_t>("SELECT COALESCE(SUM(UNICODE(conversation)), 0) FROM session").value_or(0)};
}
// Characters (code points) of a UTF-8 text, and the code point of its first character.
std::int64_t characters(const std::string& text) {
  std::int64_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
std::int64_t firstCodePoint(const std::string& text) {
  if (text.empty()) return 0;
  const auto b = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) & 0x3F : 0; };
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return c;
  if ((c & 0xE0) == 0xC0) return ((c & 0x1F) << 6) | b(1);
  if ((c & 0xF0) == 0xE0) return ((c & 0x0F) << 12) | (b(1) << 6) | b(2);
  return ((c & 0x07) << 18) | (b(1) << 12) | (b(2) << 6) | b(3);
}
void rebuildWithoutAnnouncedAt(sql::Connection& db) {
  db.execute(
      "CREATE TABLE session_rebuilt (id TEXT PRIMARY KEY, harness TEXT NOT NULL, scope_active TEXT NOT NULL, "
      "scope_source TEXT NOT NULL, birth_cwd TEXT, transcript_path TEXT, created_at REAL NOT NULL, last_seen_at REAL "
      "NOT NULL, prompts INTEGER NOT NULL DEFAULT 0, conversation TEXT)");
  db.execute(
      "INSERT INTO session_rebuilt (id, harness, scope_active, scope_source, birth_cwd, transcript_path, created_at, "
      "last_seen_at, prompts, conversation) SELECT id, harness, scope_active, scope_source, birth_cwd, "
      "transcript_path, created_at, last_seen_at, prompts, conversation FROM session");
  db.execute("DROP TABLE session");
  db.execute("ALTER TABLE session_rebuilt RENAME TO session");
}
std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  if (!tableExists(db, "session"))
    return Adoption::cannotSense("no `session` table — this store has no session drawer to identify");
  if (!hasColumn(db, "conversation"))
    return Adoption::no("`session.conversation` does not exist — no session here knows which chat it is");
  if (hasColumn(db, "announced_at"))
    return Adoption::no("`session.announced_at` is still here — m:1513's half of this step has not run");
  const auto rows = rowsWithoutConversation(db);
  std::int64_t readable = 0;
  for (const auto& [sessionId, path] : rows) {
    const auto read = engine::ClaudeTranscript::conversation(path);
    if (!read) continue;
    if (*read)
      return Adoption::no("session " + sessionId + " has no conversation and its transcript names " + **read +
                          " — the fill has not covered this store");
    ++readable;
  }
  return Adoption::yes("`session.conversation` is filled and `announced_at` is gone: of " +
                       n(static_cast<std::int64_t>(rows.size())) + " row(s) still unidentified, " + n(readable) +
                       " have a readable transcript and none of them carries an identity to take");
}

Tally Step::apply(sql::Connection& db) {
  if (!hasColumn(db, "conversation")) db.execute("ALTER TABLE session ADD COLUMN conversation TEXT");
  const auto [charsBefore, headsBefore] = identityFingerprint(db);
  const auto rows = rowsWithoutConversation(db);
  std::int64_t present = 0, missing = 0, unidentified = 0, filled = 0, chars = 0, heads = 0, dropped = 0;
  for (const auto& [sessionId, path] : rows) {
    const auto read = engine::ClaudeTranscript::conversation(path);
    if (!read) {
      ++missing;
      continue;
    }
    ++present;
    if (!*read || (*read)->empty()) {
      ++unidentified;
      continue;
    }
    const auto& identity = **read;
    db.execute("UPDATE session SET conversation = ? WHERE id = ? AND conversation IS NULL", {identity, sessionId});
    ++filled;
    chars += characters(identity);
    heads += firstCodePoint(identity);
  }
  if (hasColumn(db, "announced_at")) {
    try {
      db.execute("ALTER TABLE session DROP COLUMN announced_at");
    } catch (const std::exception&) {
      // An index or a constraint on the column keeps SQLite from dropping it in place.
      rebuildWithoutAnnouncedAt(db);
    }
    dropped = 1;
  }
  return Tally({{"rowsSeen", static_cast<std::int64_t>(rows.size())},
                {"filesPresent", present},
                {"filesMissing", missing},
                {"filesUnidentified", unidentified},
                {"rowsFilled", filled},
                {"charsBefore", charsBefore},
                {"headsBefore", headsBefore},
                {"charsWritten", chars},
                {"headsWritten", heads},
                {"announcedDropped", dropped}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto seen = t["rowsSeen"], present = t["filesPresent"], missing = t["filesMissing"],
             unidentified = t["filesUnidentified"], filled = t["rowsFilled"], charsBefore = t["charsBefore"],
             headsBefore = t["headsBefore"], chars = t["charsWritten"], heads = t["headsWritten"];
  if (!seen || !present || !missing || !unidentified || !filled || !charsBefore || !headsBefore || !chars || !heads)
    throw VerifyFailure(id, "the step counted its work", "the tally is missing one of its numbers");
  if (!hasColumn(db, "conversation"))
    throw VerifyFailure(id, "`session.conversation` exists", "the column is absent after the step ran");
  if (hasColumn(db, "announced_at"))
    throw VerifyFailure(id, "`session.announced_at` is gone", "the dead column is still standing after the step ran");
  if (*seen != *present + *missing)
    throw VerifyFailure(id, "every row seen was counted once",
                        n(*seen) + " unidentified row(s), but " + n(*present) + " present + " + n(*missing) + " missing");
  if (*present != *unidentified + *filled)
    throw VerifyFailure(id, "every readable file was filled or found empty of identity",
                        n(*present) + " readable file(s), but " + n(*filled) + " filled + " + n(*unidentified) +
                            " unidentified");
  const auto now = db.scalar<std::int64_t>("SELECT COUNT(*) FROM session WHERE conversation IS NULL").value_or(-1);
  if (now != *seen - *filled)
    throw VerifyFailure(id, "the rows that moved are the rows the step filled",
                        "the step saw " + n(*seen) + " unidentified row(s) and filled " + n(*filled) +
                            "; the store now has " + n(now) + " unidentified, where " + n(*seen - *filled) + " was owed");
  const auto [charsNow, headsNow] = identityFingerprint(db);
  if (charsNow != *charsBefore + *chars || headsNow != *headsBefore + *heads)
    throw VerifyFailure(id, "the identities written are the identities read out of the files",
                        "the column held (" + n(*charsBefore) + ", " + n(*headsBefore) + ") and the step wrote (" +
                            n(*chars) + ", " + n(*heads) + "), so (" + n(*charsBefore + *chars) + ", " +
                            n(*headsBefore + *heads) + ") was owed; it now holds (" + n(charsNow) + ", " +
                            n(headsNow) + ")");
  const auto left = rowsWithoutConversation(db);
  for (const auto& [sessionId, path] : left)
    if (const auto read = engine::ClaudeTranscript::conversation(path); read && *read && !(*read)->empty())
      throw VerifyFailure(id, "no row with an identifiable transcript is left unidentified",
                          "session " + sessionId + " is still NULL and its transcript names " + **read);
  if (*missing + *unidentified != static_cast<std::int64_t>(left.size()))
    throw VerifyFailure(id, "no row whose transcript could not be identified was moved",
                        "the step left " + n(*missing + *unidentified) + " unidentifiable row(s); " +
                            n(static_cast<std::int64_t>(left.size())) + " are there now");
}

}  // namespace quorvan::migrations::steps
