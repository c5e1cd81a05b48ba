// Prune to a horizon, forget a person, wipe the captured memory: each erases across
// the truth database (one write transaction) and the side databases, then tells the
// text index and the meeting-title worklist what changed.
#include <algorithm>
#include <set>
#include <tuple>

#include "QuorvanEngineStore/MemoryRemovals.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanEngine/Transcribe/ActiveSpeakerBadge.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/StoreFiles.h"

namespace quorvan::store {

using sql::Connection;

void EncryptedDataStore::prune(engine::Instant olderThan, const engine::LedgerInvalidation& /*ledger*/) {
  const double h = olderThan.seconds;
  std::vector<std::int64_t> pruned;
  std::set<std::string> touched;
  std::vector<std::tuple<std::string, std::string, std::int64_t>> recordings;

  db().write([&](Connection& c) {
    pruned = c.column<std::int64_t>("SELECT id FROM moment WHERE at < ?", {h});
    for (auto& m : c.column<std::string>("SELECT DISTINCT meeting FROM utterance_text WHERE at < ?", {h}))
      touched.insert(m);
    c.forEach("SELECT meeting, stream, segment FROM recording WHERE anchor_epoch < ?", {h}, [&](const sql::Row& r) {
      recordings.emplace_back(r.get<std::string>(0), r.get<std::string>(1), r.get<std::int64_t>(2));
    });
    for (auto id : pruned) deleteRows(id, c);
    MemoryRemovals::count(c, static_cast<std::int64_t>(pruned.size()));
    c.execute(
        "DELETE FROM day_hours\n WHERE day <= date(?1, 'unixepoch', 'localtime')\n"
        "    OR (zone <> ?2 AND day <= date(?1, 'unixepoch', 'localtime', '+2 days'))",
        {h, engine::SystemTimeZone::currentId()});
    c.execute("DELETE FROM reel_text WHERE at < ?", {h});
    c.execute("DELETE FROM transcript_line WHERE at < ?", {h});
    c.execute("DELETE FROM utterance_text WHERE at < ?", {h});
    c.execute("DELETE FROM echo_verdict WHERE rowid NOT IN (SELECT rowid FROM utterance_text)");
    c.execute("DELETE FROM utterance_words WHERE rowid NOT IN (SELECT rowid FROM utterance_text)");
    c.execute("DELETE FROM utterance_meeting WHERE rowid NOT IN (SELECT rowid FROM utterance_text)");
    c.execute("DELETE FROM glow_stamp WHERE at < ?", {h});
    c.execute("DELETE FROM badge_stamp WHERE at < ?", {h});
    c.execute("DELETE FROM bucket_span WHERE end < ?", {h});
    c.execute("UPDATE bucket_span SET start = ?1 WHERE start < ?1", {h});
    c.execute("DELETE FROM bucket_span WHERE end <= start");
    c.execute("DELETE FROM glow_roster WHERE meeting NOT IN (SELECT DISTINCT meeting FROM glow_stamp)");
    c.execute(
        "INSERT OR IGNORE INTO naming_quarantine (meeting)\nSELECT DISTINCT meeting FROM name_sighting WHERE at < ?1\n"
        "   AND meeting IN (SELECT DISTINCT meeting FROM utterance_text WHERE at >= ?1)",
        {h});
    c.execute("DELETE FROM name_sighting WHERE at < ?", {h});
    c.execute("DELETE FROM recording WHERE anchor_epoch < ?", {h});
    c.execute("DELETE FROM meeting_depth WHERE meeting NOT IN (SELECT DISTINCT meeting FROM recording)");
    c.execute("DELETE FROM meeting WHERE meeting NOT IN (SELECT DISTINCT meeting FROM utterance_text)");
    c.execute("DELETE FROM naming_quarantine WHERE meeting NOT IN (SELECT DISTINCT meeting FROM utterance_text)");
    c.execute("DELETE FROM badge_lane_mode WHERE meeting NOT IN (SELECT DISTINCT meeting FROM utterance_text)");
  });

  {
    std::lock_guard moveGuard(reelMoveLock_);
    const auto cut = FrameStore::day(olderThan);
    frames().deleteDaysBefore(cut);
    reel().deleteBefore(cut);  // takes the reel store's own lock inside
  }

  for (const auto& [meeting, stream, segment] : recordings) {
    std::lock_guard penGuard(pen().lock());
    pen().burnUnlocked(StoreFiles::meetingStem(meeting), stream, segment);
  }

  if (auto ti = textIndex()) {
    for (auto id : pruned) ti->deleteKey(engine::TextKey::moment(id));
    for (const auto& m : touched) ti->changed(engine::TextKey::meeting(m));
  }
  if (auto seam = meetingTitleSeam()) seam->reseed();
  refreshMeetingRows(std::vector<std::string>(touched.begin(), touched.end()));
}

namespace {

// The meetings where the person's name was seen as a highlight, a badge or a sighting.
const char* kSeenIn =
    "SELECT meeting FROM glow_stamp\n"
    "     WHERE name = ?1 OR name IN (SELECT label FROM person_name WHERE person = ?1)\n"
    "    UNION\n"
    "    SELECT meeting FROM badge_stamp\n"
    "     WHERE name = ?1 OR name IN (SELECT label FROM person_name WHERE person = ?1)\n"
    "    UNION\n"
    "    SELECT meeting FROM name_sighting\n"
    "     WHERE name = ?1 OR name IN (SELECT label FROM person_name WHERE person = ?1))";

}  // namespace

void EncryptedDataStore::forget(const std::string& x) {
  std::vector<std::string> touched;
  db().write([&](Connection& c) {
    touched = c.column<std::string>(
        "SELECT DISTINCT meeting FROM utterance_text\n"
        " WHERE speaker = ?1 OR speaker IN (SELECT label FROM person_name WHERE person = ?1)",
        {x});
    c.execute(
        "DELETE FROM utterance_text WHERE speaker = ?1\n"
        "   OR speaker IN (SELECT label FROM person_name WHERE person = ?1)",
        {x});
    c.execute("DELETE FROM echo_verdict WHERE rowid NOT IN (SELECT rowid FROM utterance_text)");
    c.execute("DELETE FROM utterance_words WHERE rowid NOT IN (SELECT rowid FROM utterance_text)");
    c.execute("DELETE FROM utterance_meeting WHERE rowid NOT IN (SELECT rowid FROM utterance_text)");
    c.execute(std::string("DELETE FROM bucket_span WHERE meeting IN (\n    ") + kSeenIn, {x});
    c.execute(std::string("UPDATE badge_lane_mode SET mode = ?2 WHERE meeting IN (\n    ") + kSeenIn,
              {x, std::string(engine::ActiveSpeakerBadge::laneErased)});
    c.execute(
        "DELETE FROM glow_stamp WHERE name = ?1\n   OR name IN (SELECT label FROM person_name WHERE person = ?1)",
        {x});
    c.execute(
        "UPDATE badge_stamp SET name = '' WHERE name = ?1\n"
        "   OR name IN (SELECT label FROM person_name WHERE person = ?1)",
        {x});
    c.execute(
        "DELETE FROM glow_roster WHERE name = ?1\n   OR name IN (SELECT label FROM person_name WHERE person = ?1)",
        {x});
    c.execute(
        "INSERT OR IGNORE INTO naming_quarantine (meeting)\nSELECT DISTINCT meeting FROM name_sighting\n"
        " WHERE name = ?1 OR name IN (SELECT label FROM person_name WHERE person = ?1)",
        {x});
    c.execute(
        "DELETE FROM name_sighting WHERE name = ?1\n"
        "   OR name IN (SELECT label FROM person_name WHERE person = ?1)",
        {x});
    c.execute(
        "UPDATE meeting SET title = NULL, source = NULL, at = NULL\n"
        " WHERE title IS NOT NULL\n"
        "   AND (INSTR(LOWER(title), LOWER(?1)) > 0\n"
        "    OR meeting IN (\n"
        "        SELECT mt.meeting FROM meeting mt\n"
        "         JOIN person_name pn ON pn.person = ?1\n"
        "        WHERE INSTR(LOWER(mt.title), LOWER(pn.label)) > 0 AND LENGTH(pn.label) > 0))",
        {x});
    if (!touched.empty()) {
      std::vector<std::string> sorted = touched;
      std::sort(sorted.begin(), sorted.end());
      std::string sql =
          "UPDATE meeting SET started = NULL, ended = NULL, utterances = NULL,\n"
          "                   speakers = NULL, attendees = NULL, derived_at = NULL,\n"
          "                   unnamed_far_lines = NULL, me_lines = NULL\n"
          " WHERE meeting IN (";
      sql::Arguments args;
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        sql += i ? ",?" : "?";
        args.emplace_back(sorted[i]);
      }
      sql += ")";
      c.execute(sql, args);
    }
    c.execute("DELETE FROM meeting WHERE meeting NOT IN (SELECT DISTINCT meeting FROM utterance_text)");
    c.execute("INSERT OR IGNORE INTO never_track (target) SELECT label FROM person_name WHERE person = ?", {x});
    c.execute("DELETE FROM person WHERE id = ?", {x});
    c.execute("DELETE FROM person_id WHERE person = ?", {x});
    c.execute("DELETE FROM person_name WHERE person = ?", {x});
    c.execute("DELETE FROM entity_link WHERE src = ? OR dst = ?", {x, x});
    c.execute("DELETE FROM chapter_link WHERE entity = ?", {x});
    c.execute("INSERT OR IGNORE INTO never_track (target) VALUES (?)", {x});
  });

  if (auto ti = textIndex())
    for (const auto& m : touched) ti->erased(engine::TextKey::meeting(m));
  if (auto seam = meetingTitleSeam())
    for (const auto& m : touched) seam->needsTitle(m);
  std::vector<std::string> sorted = touched;
  std::sort(sorted.begin(), sorted.end());
  refreshMeetingRows(sorted);
}

namespace {
// What a wipe empties, in order. Notes, agent sessions, settings, rules, the user's
// own identities, the never-track list, CPU ticks and the browse index stay.
constexpr const char* kWipedTables[] = {
    "moment",          "moment_text",      "moment_clean",    "moment_box",        "moment_entity",
    "moment_sighting", "reel_text",        "utterance_text",  "recording",         "meeting_depth",
    "aec_recorded",    "meeting",          "glow_stamp",      "badge_stamp",       "badge_lane_mode",
    "bucket_span",     "glow_roster",      "name_sighting",   "naming_quarantine", "diarize_done",
    "diarize_attempt", "echo_verdict",     "utterance_words", "utterance_meeting", "chapter",
    "chapter_moment",  "chapter_subject",  "chapter_link",    "entity",            "entity_name",
    "entity_link",     "affinity",         "entity_stat",     "person",            "person_id",
    "person_name",     "person_merge",     "maybe_person",    "person_name_fts",   "tracker_registry",
    "entity_alias",    "mined_title",      "folder_repo",     "session_facts",     "moment_slice",
    "favicon",         "day_hours",        "slice_fts",       "title_fts",         "mod_run",
    "recall_serve",    "recall_open_miss"};
static_assert(sizeof(kWipedTables) / sizeof(kWipedTables[0]) == 52);
}  // namespace

void EncryptedDataStore::wipe() {
  // Serve-log writes queued before the wipe are part of what it empties.
  serveLane_->drain();
  db().write([](Connection& c) {
    // The moments it removes are counted like any deletion, in the same write, so the
    // next boot does not take the emptied store for a damaged one. Notes stay.
    MemoryRemovals::count(c, c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment").value_or(0));
    for (const char* table : kWipedTables) c.execute(std::string("DELETE FROM ") + table);
  });
  {
    std::lock_guard moveGuard(reelMoveLock_);
    frames().deleteAll();
    {
      std::lock_guard penGuard(pen().lock());
      for (const auto& stem : pen().stemsUnlocked()) pen().forgetUnlocked(stem);
      pen().clearWorkUnlocked();
    }
    std::lock_guard reelGuard(reel().lock());
    for (const auto& stem : reel().stemsUnlocked()) reel().forgetUnlocked(stem);
  }
  if (auto ti = textIndex()) ti->clear();
  if (auto seam = meetingTitleSeam()) seam->reseed();
}

}  // namespace quorvan::store
