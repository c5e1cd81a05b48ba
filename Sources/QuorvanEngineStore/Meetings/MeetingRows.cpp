// Meeting rows: the display row of each meeting (the roll-up of its lines and its
// title), its echo-cancellation depth, and the meeting lists and counts. The roll-up
// is derived inside the writes that change lines, recordings or diarization; reads
// never derive it.
#include <exception>
#include <string>

#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngine/Distil/Meeting/MeetingRollup.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Meetings/MeetingSQL.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"
#include "QuorvanEngineStore/internal/TimelineSupport.h"

namespace quorvan::store {

using engine::Instant;
using sql::Connection;
using sql::Row;

namespace {

std::optional<std::vector<std::string>> decodeNames(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Json j = Json::parse(*text, nullptr, false);
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : j) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The meeting's attendees as stored, or, when what is stored does not read as a list of
// names (an old build's text), the names its lines carry, as the roll-up derives them;
// each such meeting is counted in health.
std::vector<std::string> attendeesOf(Connection& c, const std::string& meeting, const std::optional<std::string>& stored) {
  if (auto names = decodeNames(stored)) return std::move(*names);
  if (!stored) return {};
  UnreadableRows::noteStandIn(meeting + " attendees", "not a list of names; the names its lines carry are shown");
  try {
    return engine::MeetingRollup::attendees(meetings::meetingLines(c, meeting));
  } catch (const std::exception&) {
    return {};
  }
}

engine::MeetingTitleSource titleSource(const std::optional<std::string>& word) {
  return word && *word == "model" ? engine::MeetingTitleSource::model : engine::MeetingTitleSource::derived;
}

bool blank(const std::string& s) {
  return s.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

}  // namespace

void EncryptedDataStore::putMeetingTitle(const std::string& meeting, const std::string& title,
                                         engine::MeetingTitleSource source, Instant at) {
  if (blank(title)) return;
  std::string word(json::rawText(source));
  db().write([&](Connection& c) {
    c.execute("UPDATE meeting SET title = ?, source = ?, at = ? WHERE meeting = ?", {title, word, at.seconds, meeting});
    if (c.changes() > 0) return;
    if (c.scalar<bool>("SELECT EXISTS(SELECT 1 FROM utterance_meeting WHERE meeting = ?)", {meeting}).value_or(false)) {
      c.execute("INSERT INTO meeting (meeting, title, source, at) VALUES (?, ?, ?, ?)", {meeting, title, word, at.seconds});
    }
  });
}

void EncryptedDataStore::putMeetingRollup(const std::string& meeting,
                                          const std::optional<engine::MeetingRollup::Rollup>& rollup,
                                          Instant derivedAt) {
  db().write([&](Connection& c) { meetings::writeMeetingRollup(c, meeting, rollup, derivedAt); });
}

void EncryptedDataStore::refreshMeetingRow(const std::string& meeting) {
  auto rollup = engine::MeetingRollup::fold(meetingLines(meeting));
  putMeetingRollup(meeting, rollup, engine::WallClock::now());
}

void EncryptedDataStore::refreshMeetingRows(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  Instant now = engine::WallClock::now();
  auto folded = db().read([&](Connection& c) {
    std::vector<std::optional<engine::MeetingRollup::Rollup>> out;
    for (const auto& k : keys) out.push_back(engine::MeetingRollup::fold(meetings::meetingLines(c, k)));
    return out;
  });
  db().write([&](Connection& c) {
    for (std::size_t i = 0; i < keys.size(); ++i) meetings::writeMeetingRollup(c, keys[i], folded[i], now);
  });
}

std::vector<std::string> EncryptedDataStore::meetingsAwaitingTitle(std::int64_t limit) {
  return db().read([&](Connection& c) {
    return c.column<std::string>(
        "SELECT meeting FROM utterance_meeting WHERE meeting NOT IN (SELECT meeting FROM meeting WHERE title IS NOT "
        "NULL) GROUP BY meeting ORDER BY MIN(at) DESC LIMIT ?",
        {limit});
  });
}

void EncryptedDataStore::putMeetingDepth(const std::string& meeting, double erleDb, std::int64_t activeFrames) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO meeting_depth (meeting, erle_db, active_frames) VALUES (?, ?, ?)",
              {meeting, erleDb, activeFrames});
  });
}

std::optional<engine::MeetingDepth> EncryptedDataStore::meetingDepth(const std::string& meeting) {
  return db().read([&](Connection& c) -> std::optional<engine::MeetingDepth> {
    auto row = c.queryOne("SELECT erle_db, active_frames FROM meeting_depth WHERE meeting = ?", {meeting});
    if (!row) return std::nullopt;
    return engine::MeetingDepth{row->get<double>(0), row->get<std::int64_t>(1)};
  });
}

std::optional<engine::MeetingRollup::Row> EncryptedDataStore::meetingRollup(const std::string& meeting) {
  return db().read([&](Connection& c) -> std::optional<engine::MeetingRollup::Row> {
    auto r = c.queryOne(
        "SELECT title, started, ended, utterances, speakers, attendees, derived_at, unnamed_far_lines, me_lines "
        "FROM meeting WHERE meeting = ?",
        {meeting});
    if (!r) return std::nullopt;
    engine::MeetingRollup::Row row;
    row.titled = !r->isNull("title");
    auto started = r->get<std::optional<double>>("started");
    auto ended = r->get<std::optional<double>>("ended");
    auto utterances = r->get<std::optional<std::int64_t>>("utterances");
    auto speakers = r->get<std::optional<std::int64_t>>("speakers");
    auto attendees = std::optional(attendeesOf(c, meeting, r->get<std::optional<std::string>>("attendees")));
    auto derivedAt = r->get<std::optional<double>>("derived_at");
    if (started && ended && utterances && speakers && attendees && derivedAt) {
      engine::MeetingRollup::Rollup rollup;
      rollup.started = Instant(*started);
      rollup.ended = Instant(*ended);
      rollup.utterances = *utterances;
      rollup.speakers = *speakers;
      rollup.attendees = std::move(*attendees);
      rollup.unnamedFarLines = r->get<std::optional<std::int64_t>>("unnamed_far_lines").value_or(0);
      rollup.meLines = r->get<std::optional<std::int64_t>>("me_lines").value_or(0);
      row.rollup = std::move(rollup);
      row.derivedAt = Instant(*derivedAt);
    }
    return row;
  });
}

std::optional<engine::MeetingTitleRow> EncryptedDataStore::meetingTitle(const std::string& meeting) {
  return db().read([&](Connection& c) -> std::optional<engine::MeetingTitleRow> {
    auto r = c.queryOne("SELECT title, source, at FROM meeting WHERE meeting = ? AND title IS NOT NULL", {meeting});
    if (!r) return std::nullopt;
    return engine::MeetingTitleRow{meeting, r->get<std::string>("title"),
                                   titleSource(r->get<std::optional<std::string>>("source")),
                                   Instant(r->get<std::optional<double>>("at").value_or(0))};
  });
}

std::map<std::string, engine::MeetingTitleRow> EncryptedDataStore::meetingTitles(
    const std::vector<std::string>& keys) {
  std::map<std::string, engine::MeetingTitleRow> out;
  if (keys.empty()) return out;
  db().read([&](Connection& c) {
    timeline::inChunks(keys, [&](const std::string& marks, const sql::Arguments& args) {
      StoreColumns::eachReadable(c, "meeting", "SELECT meeting, title, source, at FROM meeting WHERE meeting IN (" + marks + ") AND title IS NOT NULL",
                args, [&](const Row& r) {
                  auto key = r.get<std::string>("meeting");
                  out[key] = engine::MeetingTitleRow{key, r.get<std::string>("title"),
                                                     titleSource(r.get<std::optional<std::string>>("source")),
                                                     Instant(r.get<std::optional<double>>("at").value_or(0))};
                });
    });
  });
  return out;
}

std::vector<engine::MeetingBrief> EncryptedDataStore::meetings(std::optional<Instant> from,
                                                               std::optional<Instant> to) {
  std::string sql = meetings::meetingBriefSQL();
  sql::Arguments args;
  if (from) {
    sql += " AND started >= ?";
    args.emplace_back(from->seconds);
  }
  if (to) {
    sql += " AND started <= ?";
    args.emplace_back(to->seconds);
  }
  sql += " ORDER BY started, meeting";
  return db().read([&](Connection& c) {
    std::vector<engine::MeetingBrief> out;
    StoreColumns::eachReadable(c, "meeting", sql, args, [&](const Row& r) {
      engine::MeetingBrief b;
      b.meeting = r.get<std::string>("meeting");
      b.start = Instant(r.get<std::optional<double>>("started").value_or(0));
      b.end = Instant(r.get<std::optional<double>>("ended").value_or(b.start.seconds));
      b.lines = r.get<std::optional<std::int64_t>>("utterances").value_or(0);
      b.speakers = attendeesOf(c, b.meeting, r.get<std::optional<std::string>>("attendees"));
      b.unnamedFarLines = r.get<std::optional<std::int64_t>>("unnamed_far_lines").value_or(0);
      out.push_back(std::move(b));
    });
    return out;
  });
}

std::int64_t EncryptedDataStore::meetingCount() {
  return db().read([&](Connection& c) { return c.scalar<std::int64_t>(meetings::meetingCountSQL()).value_or(0); });
}

std::vector<std::string> EncryptedDataStore::corpusMeetings() {
  return db().read(
      [&](Connection& c) { return c.column<std::string>("SELECT DISTINCT meeting FROM utterance_meeting ORDER BY meeting"); });
}

std::optional<std::string> EncryptedDataStore::meetingKey(const std::string& forChapter) {
  return db().read([&](Connection& c) -> std::optional<std::string> {
    for (const auto& text : c.column<std::string>(
             "SELECT m.sequence FROM chapter_moment cm JOIN moment m ON m.id = cm.moment "
             "WHERE cm.chapter = ? AND m.sequence IS NOT NULL ORDER BY m.id",
             {forChapter})) {
      std::optional<engine::Sequence> seq;
      try {
        seq = StoreColumns::dec<engine::Sequence>(text);
      } catch (const std::exception&) {
        continue;
      }
      if (seq && seq->isMeeting()) return seq->description();
    }
    return std::nullopt;
  });
}

}  // namespace quorvan::store
