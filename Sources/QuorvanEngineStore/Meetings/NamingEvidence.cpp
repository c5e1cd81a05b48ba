// Speaker-naming evidence and diarization bookkeeping: glow stamps and roster, badge
// stamps and lane mode, name sightings, the naming quarantine, and which meetings are
// done with diarization. A name on the never-track list is filtered as it is written:
// it never enters the glow tables or the sightings and turns into an anonymous badge
// stamp. This code only appends and reads; erasures live with the line cuts.
#include <set>
#include <string>

#include "QuorvanFoundations/Json.h"
#include "QuorvanEngine/Transcribe/ActiveSpeakerBadge.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Meetings/MeetingSQL.h"
#include "QuorvanEngineStore/internal/TimelineSupport.h"

namespace quorvan::store {

using engine::Instant;
using engine::NameStamp;
using sql::Connection;
using sql::Row;

namespace {

// Which of the names are on the never-track list, in one statement.
std::set<std::string> forgottenAmong(Connection& c, const std::set<std::string>& names) {
  std::set<std::string> out;
  if (names.empty()) return out;
  const std::vector<std::string> list(names.begin(), names.end());
  timeline::inChunks(list, [&](const std::string& marks, const sql::Arguments& args) {
    for (auto& t : c.column<std::string>("SELECT target FROM never_track WHERE target IN (" + marks + ")", args))
      out.insert(std::move(t));
  });
  return out;
}

std::vector<NameStamp> stamps(Connection& c, const std::string& sql, const std::string& meeting) {
  std::vector<NameStamp> out;
  c.forEach(sql, {meeting}, [&](const Row& r) { out.push_back({Instant(r.get<double>(0)), r.get<std::string>(1)}); });
  return out;
}

}  // namespace

void EncryptedDataStore::appendGlowStamp(const std::string& meeting, Instant at, const std::string& name) {
  db().write([&](Connection& c) {
    if (timeline::forgotten(c, name)) return;
    c.execute("INSERT INTO glow_stamp (meeting, at, name) VALUES (?, ?, ?)", {meeting, at.seconds, name});
  });
}

std::vector<NameStamp> EncryptedDataStore::glowStamps(const std::string& meeting) {
  return db().read(
      [&](Connection& c) { return stamps(c, "SELECT at, name FROM glow_stamp WHERE meeting = ? ORDER BY at", meeting); });
}

void EncryptedDataStore::addGlowRosterName(const std::string& meeting, const std::string& name) {
  db().write([&](Connection& c) {
    if (timeline::forgotten(c, name)) return;
    c.execute("INSERT OR IGNORE INTO glow_roster (meeting, name) VALUES (?, ?)", {meeting, name});
  });
}

std::vector<std::string> EncryptedDataStore::glowRoster(const std::string& meeting) {
  return db().read([&](Connection& c) {
    return c.column<std::string>("SELECT name FROM glow_roster WHERE meeting = ? ORDER BY name", {meeting});
  });
}

void EncryptedDataStore::appendBadgeStamps(const std::string& meeting, const std::vector<NameStamp>& list) {
  if (list.empty()) return;
  db().write([&](Connection& c) {
    std::set<std::string> names;
    for (const auto& s : list) {
      if (!s.name.empty()) names.insert(s.name);
    }
    auto gone = forgottenAmong(c, names);
    for (const auto& s : list) {
      std::string name = gone.count(s.name) ? std::string(engine::ActiveSpeakerBadge::clearedSentinel) : s.name;
      c.execute("INSERT INTO badge_stamp (meeting, at, name) VALUES (?, ?, ?)", {meeting, s.at.seconds, name});
    }
  });
}

std::vector<NameStamp> EncryptedDataStore::badgeStamps(const std::string& meeting) {
  return db().read([&](Connection& c) {
    return stamps(c, "SELECT at, name FROM badge_stamp WHERE meeting = ? ORDER BY at, name", meeting);
  });
}

void EncryptedDataStore::setBadgeLaneMode(const std::string& meeting, const std::string& mode) {
  db().write([&](Connection& c) {
    c.execute(
        "INSERT INTO badge_lane_mode (meeting, mode) VALUES (?, ?) ON CONFLICT(meeting) DO UPDATE SET mode = "
        "excluded.mode",
        {meeting, mode});
  });
}

std::optional<std::string> EncryptedDataStore::badgeLaneMode(const std::string& meeting) {
  return db().read([&](Connection& c) {
    return c.scalar<std::string>("SELECT mode FROM badge_lane_mode WHERE meeting = ?", {meeting});
  });
}

void EncryptedDataStore::appendNameSighting(const std::string& meeting, const std::string& name, Instant at,
                                            engine::NameSightingSource source) {
  appendNameSightings(meeting, {engine::NameSighting{at, name, source}});
}

void EncryptedDataStore::appendNameSightings(const std::string& meeting,
                                             const std::vector<engine::NameSighting>& sightings) {
  if (sightings.empty()) return;
  db().write([&](Connection& c) {
    std::set<std::string> names;
    for (const auto& s : sightings) names.insert(s.name);
    auto gone = forgottenAmong(c, names);
    bool quarantine = false;
    for (const auto& s : sightings) {
      if (gone.count(s.name)) {
        quarantine = true;
        continue;
      }
      c.execute("INSERT OR IGNORE INTO name_sighting (meeting, name, at, source) VALUES (?, ?, ?, ?)",
                {meeting, s.name, s.at.seconds, std::string(json::rawText(s.source))});
    }
    if (quarantine) c.execute("INSERT OR IGNORE INTO naming_quarantine (meeting) VALUES (?)", {meeting});
  });
}

std::vector<engine::NameSighting> EncryptedDataStore::nameSightings(const std::string& meeting) {
  return db().read([&](Connection& c) {
    std::vector<engine::NameSighting> out;
    c.forEach("SELECT at, name, source FROM name_sighting WHERE meeting = ? ORDER BY at, name, source", {meeting},
              [&](const Row& r) {
                auto source = json::fromRawText<engine::NameSightingSource>(r.get<std::string>(2));
                if (!source) return;
                out.push_back({Instant(r.get<double>(0)), r.get<std::string>(1), *source});
              });
    return out;
  });
}

std::vector<engine::RosterEntry> EncryptedDataStore::nameRoster(const std::string& meeting) {
  return db().read([&](Connection& c) {
    std::vector<engine::RosterEntry> out;
    c.forEach(
        "SELECT name, COUNT(*) AS n, MIN(at) AS first_at, MAX(at) AS last_at, GROUP_CONCAT(DISTINCT source) AS srcs "
        "FROM name_sighting WHERE meeting = ? GROUP BY name ORDER BY name",
        {meeting}, [&](const Row& r) {
          engine::RosterEntry e;
          e.name = r.get<std::string>("name");
          e.sightings = r.get<std::int64_t>("n");
          e.first = Instant(r.get<double>("first_at"));
          e.last = Instant(r.get<double>("last_at"));
          std::set<std::string> words;
          if (auto srcs = r.get<std::optional<std::string>>("srcs")) {
            std::size_t start = 0;
            while (start <= srcs->size()) {
              auto comma = srcs->find(',', start);
              if (comma == std::string::npos) comma = srcs->size();
              if (comma > start) words.insert(srcs->substr(start, comma - start));
              start = comma + 1;
            }
          }
          for (auto s : json::allCases<engine::NameSightingSource>()) {
            if (words.count(std::string(json::rawText(s)))) e.sources.push_back(s);
          }
          out.push_back(std::move(e));
        });
    return out;
  });
}

bool EncryptedDataStore::namingQuarantined(const std::string& meeting) {
  return db().read([&](Connection& c) {
    return c.scalar<bool>("SELECT EXISTS(SELECT 1 FROM naming_quarantine WHERE meeting = ?)", {meeting}).value_or(false);
  });
}

bool EncryptedDataStore::diarizeDone(const std::string& meeting) {
  return db().read([&](Connection& c) {
    return c.scalar<bool>("SELECT EXISTS(SELECT 1 FROM diarize_done WHERE meeting = ?)", {meeting}).value_or(false);
  });
}

void EncryptedDataStore::markDiarizeDone(const std::string& meeting) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR IGNORE INTO diarize_done (meeting) VALUES (?)", {meeting});
    meetings::rewriteMeetingRollup(c, meeting);
  });
  if (auto seam = meetingTitleSeam()) seam->needsTitle(meeting);
}

std::int64_t EncryptedDataStore::bumpDiarizeAttempt(const std::string& meeting) {
  return db().write([&](Connection& c) {
    c.execute("INSERT INTO diarize_attempt (meeting, n) VALUES (?, 1) ON CONFLICT(meeting) DO UPDATE SET n = n + 1",
              {meeting});
    return c.scalar<std::int64_t>("SELECT n FROM diarize_attempt WHERE meeting = ?", {meeting}).value_or(0);
  });
}

std::vector<std::string> EncryptedDataStore::meetingsAwaitingDiarize() {
  return db().read([&](Connection& c) {
    return c.column<std::string>(
        "SELECT DISTINCT meeting FROM recording WHERE meeting NOT IN (SELECT meeting FROM diarize_done) "
        "AND meeting NOT IN (SELECT meeting FROM recording GROUP BY meeting "
        "HAVING SUM(state NOT IN ('verified','failed_permanent')) = 0 AND SUM(state = 'verified') = 0)");
  });
}

}  // namespace quorvan::store
