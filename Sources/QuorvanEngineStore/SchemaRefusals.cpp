// The fixed sentences of the schema ladder's refusals. Callers print them unchanged,
// so every character matters: they tell a person at a terminal exactly what to do.
#include "QuorvanEngineStore/SchemaLadder.h"

namespace quorvan::store {

namespace {
template <class... F>
struct RefusalOverload : F... {
  using F::operator()...;
};
template <class... F>
RefusalOverload(F...) -> RefusalOverload<F...>;
}  // namespace

std::string SchemaMigrationError::describe(const Case& c) {
  return std::visit(
      RefusalOverload{
          [](const MigrationOwed& m) {
            return std::string(R"~(REFUSING TO OPEN: this store owes a migration, and this binary cannot run it. )~") + std::to_string(m.candidates) + R"~( moment(s) carry raw screen text and `moment_clean` holds )~" + std::to_string(m.cleanRows) +
                   R"~( row(s). There is no `migration` table either, so the Migrator has never been here. This open is ROLLED BACK; the store is exactly as it was and NOTHING of yours has changed. WHY THE REFUSAL RATHER THAN A REPAIR: the clean-text backfill used to run right here, on the boot path, and m:543/m:981 moved it out — a migration does not live in app code. Opening anyway would leave every reader branching on a missing clean row, and the daemon would fill `moment_clean` from TODAY's furniture corpus instead of each row's own era, which is the precise regression the re-clean heal exists to undo. FIX — with the daemon stopped, run the Migrator against this store: `quorvan-migrator --db <store>` to see the plan, then `quorvan-migrator --db <store> --apply --backup-dir <dir>` to apply it. It plans by default and writes nothing until you ask.)~";
          },
          [](const MomentCleanStillVirtual&) {
            return std::string(R"~(REFUSING TO OPEN: `moment_clean` is still an FTS5 virtual table (pre-m:555 shape), but this binary requires the plain table (id INTEGER PRIMARY KEY, text TEXT NOT NULL, provenance TEXT NOT NULL). This open is ROLLED BACK, so the store is left exactly as it was. This binary was deployed before its migration was run. FIX — run the conversion FIRST, while the OLD binary is still deployed, and only then start this one: (1) back up the truth store; (2) stop the daemon; (3) with the OLD binary in place, apply the canonical SQL from Scripts/migrate-moment-clean-to-plain.sh as ONE block through the daemon's key-holding connection (the script holds no key and cannot do this itself); (4) deploy this binary and start it. Do NOT try to run the conversion "through this binary" — it cannot open the store at all until the conversion is done, which is the point of this guard. Verify the logic first with `bash Scripts/migrate-moment-clean-to-plain.sh --prove`. Do NOT hand-edit the schema. Downgrading is NOT a workaround: the old binary reads `SELECT rowid, text FROM moment_clean`, and on a converted table SQLite names that result column `id`, so the old code fails on its FIRST READ (SliceStore.sliceTexts), immediately — not eventually.)~");
          },
          [](const MomentCleanMigrationInterrupted&) {
            return std::string(R"~(REFUSING TO OPEN: `moment_clean_fts_old` still exists — the m:555 conversion was interrupted part-way (its statements were almost certainly run one at a time instead of as ONE block). YOUR DATA IS INTACT: every frozen clean row is in `moment_clean_fts_old`. That is exactly why the block renames before it drops. This open is ROLLED BACK, so nothing here has changed. DO NOT start the daemon and DO NOT delete `moment_clean_fts_old` — opening normally would create an EMPTY `moment_clean` beside it and, because the store is already past every migration gate, nothing would ever refill it; the rows would then have to be re-cleaned against TODAY's furniture corpus instead of each row's own era, the precise regression the v22 re-clean heal exists to undo. FIX — finish the block, with the OLD binary deployed, as ONE transaction: DROP the partially-created `moment_clean` if it exists, then re-run the whole canonical block from Scripts/migrate-moment-clean-to-plain.sh (it starts from `moment_clean_fts_old`, so adjust only the leading RENAME, which has already happened). Verify with `bash Scripts/migrate-moment-clean-to-plain.sh --prove` first.)~");
          },
          [](const MeetingTitleNotMigrated&) {
            return std::string(R"~(REFUSING TO OPEN: this store still holds `meeting_title`, but this binary reads and writes `meeting` (this build renamed the table and grew it into the meetings display view). This binary was deployed before its migration was run. This open is ROLLED BACK, so the store — and every generated title in it — is exactly as it was. WHY THE REFUSAL RATHER THAN A QUIET OPEN. `CREATE TABLE IF NOT EXISTS meeting` no-ops against nothing, so opening anyway would create an EMPTY `meeting` beside the full old table, and TWO things would follow immediately: (1) every meeting would read UNTITLED, because every title read gates on the new table; (2) `forget`'s title scrub writes the new table too, so a person forgotten in this window would be scrubbed from an empty table while their name sat untouched in `meeting_title` — and the migration would then COPY it back. A privacy promise that a later migration undoes is worse than a refusal. FIX — with the daemon stopped, run the Migrator against this store: `quorvan-migrator --db <store>` to see the plan, then `quorvan-migrator --db <store> --apply --backup-dir <dir>` to apply it, and only then start this binary. It REPAIRS NOTHING here, on purpose: a migration does not live in app code.)~");
          },
          [](const MeetingSidecarNotBackfilled&) {
            return std::string(R"~(REFUSING TO OPEN: this store holds banked transcript rows but `utterance_meeting` is EMPTY — `V024_UtteranceMeetingSidecar` has never run here, and this binary answers EVERY per-meeting question from that index (this build renamed `meeting_title` to `meeting` and made its derived half a materialized view derived off the sidecar). This open is ROLLED BACK, so the store is exactly as it was. WHY THE REFUSAL RATHER THAN A QUIET OPEN, and it is the same class of hole as the `meeting_title` check above. `CREATE TABLE IF NOT EXISTS utterance_meeting` creates an EMPTY index beside a full corpus, and an empty index does not read as broken — it reads as "this meeting has no lines". The deriver would then answer NOTHING for every meeting in the store, and the first refresh on any erasure path would DELETE that meeting's view row (or NULL its derived half), one meeting at a time, until the meetings surfaces were empty while every spoken word was still banked in `utterance_text`. A view that erases itself because its index is missing is worse than a store that will not open. FIX — with the daemon stopped, run the Migrator against this store: `quorvan-migrator --db <store>` to see the plan, then `quorvan-migrator --db <store> --apply --backup-dir <dir>` to apply it, and only then start this binary. It REPAIRS NOTHING here, on purpose: a migration does not live in app code. A FRESH INSTALL never sees this — an empty corpus beside an empty index is not an unbackfilled store, and the check says so.)~");
          },
      },
      c);
}

SchemaMigrationError::SchemaMigrationError(Case c) : quorvan::Error(describe(c)), case_(std::move(c)) {}

}  // namespace quorvan::store
