// Cutting and deleting lines: taking a span of wall-clock time out of every meeting's
// transcript with its naming evidence, recording rows and audio, and deleting one line
// under its witness with the evidence of the time it covered. Both keep the line,
// sidecar, timing, bucket-span, evidence and meeting-row tables consistent inside one
// write; the notices, the audio burn and the row refresh follow the commit.
#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include "QuorvanEngine/Data/BadgeStampErasure.h"
#include "QuorvanFoundations/UtteranceWitness.h"
#include "QuorvanEngine/Transcribe/ActiveSpeakerBadge.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Meetings/MeetingSQL.h"
#include "QuorvanEngineStore/Meetings/WordTimings.h"

namespace quorvan::store {

using engine::Instant;
using engine::UtteranceDeleteResult;
using sql::Connection;
using sql::Row;

namespace {

void sweepOrphans(Connection& c) {
  c.execute("DELETE FROM echo_verdict WHERE rowid NOT IN (SELECT rowid FROM utterance_text)");
  c.execute("DELETE FROM utterance_words WHERE rowid NOT IN (SELECT rowid FROM utterance_text)");
  c.execute("DELETE FROM utterance_meeting WHERE rowid NOT IN (SELECT rowid FROM utterance_text)");
}

// Cuts [from, to] out of every bucket span overlapping it (`bounded` spans only of
// one meeting when given), keeping the parts outside.
void trimSpans(Connection& c, const std::string& select, const sql::Arguments& args, double from, double to) {
  for (const auto& r : c.query(select, args)) {
    auto rowid = r.get<std::int64_t>("rowid");
    auto meeting = r.get<std::string>("meeting");
    auto bucket = r.get<std::string>("bucket");
    double start = r.get<double>("start");
    double end = r.get<double>("end");
    c.execute("DELETE FROM bucket_span WHERE rowid = ?", {rowid});
    if (from > start) {
      c.execute("INSERT INTO bucket_span (meeting, bucket, start, end) VALUES (?, ?, ?, ?)", {meeting, bucket, start, from});
    }
    if (to < end) {
      c.execute("INSERT INTO bucket_span (meeting, bucket, start, end) VALUES (?, ?, ?, ?)", {meeting, bucket, to, end});
    }
  }
}

}  // namespace

void EncryptedDataStore::cutUtterances(Instant fromI, Instant toI) {
  double from = fromI.seconds;
  double to = toI.seconds;
  std::set<std::string> touched;
  db().write([&](Connection& c) {
    std::set<std::tuple<std::string, std::string, std::int64_t>> segments;
    c.forEach(
        "SELECT meeting, stream, segment FROM utterance_text WHERE at BETWEEN ? AND ? UNION "
        "SELECT meeting, stream, segment FROM recording WHERE anchor_epoch BETWEEN ? AND ?",
        {from, to, from, to}, [&](const Row& r) {
          segments.emplace(r.get<std::string>(0), r.get<std::string>(1), r.get<std::int64_t>(2));
        });
    for (const auto& s : segments) touched.insert(std::get<0>(s));

    c.execute("DELETE FROM utterance_text WHERE at BETWEEN ? AND ?", {from, to});
    sweepOrphans(c);

    std::set<std::string> evidence = touched;
    for (const char* table : {"glow_stamp", "badge_stamp", "name_sighting"}) {
      for (auto& m : c.column<std::string>(std::string("SELECT DISTINCT meeting FROM ") + table +
                                               " WHERE at BETWEEN ?1 AND ?2",
                                           {from, to})) {
        evidence.insert(std::move(m));
      }
    }
    for (auto& m : c.column<std::string>("SELECT DISTINCT meeting FROM bucket_span WHERE start <= ?2 AND end >= ?1",
                                         {from, to})) {
      evidence.insert(std::move(m));
    }

    c.execute("DELETE FROM glow_stamp WHERE at BETWEEN ? AND ?", {from, to});
    trimSpans(c,
              "SELECT rowid, meeting, bucket, start, end FROM bucket_span WHERE start <= ? AND end >= ? "
              "ORDER BY meeting, bucket, start",
              {to, from}, from, to);

    std::map<std::string, double> openHolds;
    c.forEach(
        "SELECT b.meeting AS meeting, b.at AS at FROM badge_stamp b WHERE b.name <> '' AND b.at < ?1 AND b.at = "
        "(SELECT MAX(at) FROM badge_stamp x WHERE x.meeting = b.meeting AND x.at < ?1)",
        {from}, [&](const Row& r) { openHolds[r.get<std::string>("meeting")] = r.get<double>("at"); });
    c.execute("DELETE FROM badge_stamp WHERE at BETWEEN ? AND ?", {from, to});
    for (const auto& [meeting, last] : openHolds) {  // ascending by key
      if (!evidence.count(meeting)) continue;
      double at = from - last > 3600 ? last + 1 : from;
      c.execute("INSERT INTO badge_stamp (meeting, at, name) VALUES (?, ?, ?)",
                {meeting, at, std::string(engine::ActiveSpeakerBadge::clearedSentinel)});
    }
    for (const auto& meeting : evidence) {
      c.execute("UPDATE badge_lane_mode SET mode = ? WHERE meeting = ?",
                {std::string(engine::ActiveSpeakerBadge::laneErased), meeting});
    }
    c.execute(
        "INSERT OR IGNORE INTO naming_quarantine (meeting) SELECT DISTINCT meeting FROM name_sighting "
        "WHERE at BETWEEN ? AND ?",
        {from, to});
    c.execute("DELETE FROM name_sighting WHERE at BETWEEN ? AND ?", {from, to});
    for (const auto& [meeting, stream, segment] : segments) {
      c.execute("DELETE FROM recording WHERE meeting = ? AND stream = ? AND segment = ?", {meeting, stream, segment});
    }
    c.execute("DELETE FROM meeting WHERE meeting NOT IN (SELECT DISTINCT meeting FROM utterance_text)");
  });
  for (const auto& m : touched) pen().burnMeeting(m);
  if (auto ti = textIndex()) {
    for (const auto& m : touched) ti->erased(engine::TextKey::meeting(m));
  }
  if (auto seam = meetingTitleSeam()) {
    for (const auto& m : touched) seam->needsTitle(m);
  }
  refreshMeetingRows(std::vector<std::string>(touched.begin(), touched.end()));
}

UtteranceDeleteResult EncryptedDataStore::deleteUtterance(const std::string& meeting, std::int64_t rowid,
                                                          const std::string& witness) {
  auto result = db().write([&](Connection& c) -> UtteranceDeleteResult {
    auto line = c.queryOne("SELECT text, at, stream FROM utterance_text WHERE rowid = ? AND meeting = ?",
                           {rowid, meeting});
    if (!line) return UtteranceDeleteResult::notFound;
    if (engine::UtteranceWitness::of(line->get<std::string>("text")) != witness) {
      return UtteranceDeleteResult::staleWitness;
    }
    double start = line->get<double>("at");
    std::string stream = line->get<std::string>("stream");
    std::optional<Instant> spokenEnd;
    if (auto timings = c.scalar<std::string>("SELECT timings FROM utterance_words WHERE meeting = ? AND rowid = ?",
                                             {meeting, rowid})) {
      for (const auto& w : WordTimings::decode(*timings)) {
        if (!spokenEnd || w.end > *spokenEnd) spokenEnd = w.end;
      }
    }
    std::optional<Instant> next;
    if (auto n = c.scalar<double>("SELECT MIN(at) FROM utterance_text WHERE meeting = ? AND stream = ? AND at > ?",
                                  {meeting, stream, start})) {
      next = Instant(*n);
    }
    double end;
    if (!spokenEnd) {
      end = next ? next->seconds : start + 1;
    } else {
      double u = spokenEnd->seconds > start ? spokenEnd->seconds : start + 1;
      end = next && next->seconds < u ? next->seconds : u;
    }

    c.execute("DELETE FROM utterance_words WHERE rowid = ?", {rowid});
    c.execute("DELETE FROM utterance_meeting WHERE rowid = ?", {rowid});
    c.execute("DELETE FROM utterance_text WHERE rowid = ? AND meeting = ?", {rowid, meeting});
    sweepOrphans(c);
    trimSpans(c,
              "SELECT rowid, meeting, bucket, start, end FROM bucket_span WHERE meeting = ? AND start < ? AND end > ? "
              "ORDER BY bucket, start",
              {meeting, end, start}, start, end);

    std::vector<engine::NameStamp> badges;
    c.forEach("SELECT at, name FROM badge_stamp WHERE meeting = ? ORDER BY at, name", {meeting},
              [&](const Row& r) { badges.push_back({Instant(r.get<double>(0)), r.get<std::string>(1)}); });
    if (auto edit = engine::BadgeStampErasure::edit(badges, start, end)) {
      c.execute("DELETE FROM badge_stamp WHERE meeting = ? AND at >= ? AND at < ?",
                {meeting, edit->deleteFrom, edit->deleteBefore});
      for (const auto& row : edit->insert) {
        c.execute("INSERT INTO badge_stamp (meeting, at, name) VALUES (?, ?, ?)", {meeting, row.at, row.name});
      }
    }
    if (c.scalar<bool>("SELECT EXISTS(SELECT 1 FROM name_sighting WHERE meeting = ? AND at >= ? AND at < ?)",
                       {meeting, start, end})
            .value_or(false)) {
      c.execute("INSERT OR IGNORE INTO naming_quarantine (meeting) VALUES (?)", {meeting});
    }
    c.execute("DELETE FROM name_sighting WHERE meeting = ? AND at >= ? AND at < ?", {meeting, start, end});
    c.execute("DELETE FROM glow_stamp WHERE meeting = ? AND at >= ? AND at < ?", {meeting, start, end});
    c.execute("DELETE FROM reel_text WHERE meeting = ? AND at >= ? AND at < ?", {meeting, start, end});
    c.execute(
        "DELETE FROM meeting WHERE meeting = ? AND NOT EXISTS (SELECT 1 FROM utterance_text WHERE meeting = ?)",
        {meeting, meeting});
    return UtteranceDeleteResult::deleted;
  });
  if (result != UtteranceDeleteResult::deleted) return result;
  if (auto ti = textIndex()) ti->erased(engine::TextKey::meeting(meeting));
  if (auto seam = meetingTitleSeam()) seam->needsTitle(meeting);
  refreshMeetingRow(meeting);
  return result;
}

}  // namespace quorvan::store
