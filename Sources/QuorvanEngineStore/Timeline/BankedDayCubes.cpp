// Banked day cubes: a settled day's hourly cube is computed once and read back while
// the day's moments keep the same count and highest revision, and the cube was made
// by the arithmetic of this build.
#include <string>

#include "QuorvanEngine/Data/HoursCube.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"
#include "QuorvanEngineStore/Timeline/DayCubes.h"

namespace quorvan::store {

using engine::Instant;
using sql::Connection;

std::string DayCubeCoding::encode(const std::vector<engine::AppHours>& cube) {
  return *StoreColumns::enc(std::optional<std::vector<engine::AppHours>>(cube));
}

std::optional<std::vector<engine::AppHours>> DayCubeCoding::decode(const std::string& text) {
  try {
    return StoreColumns::dec<std::vector<engine::AppHours>>(text);
  } catch (const std::exception&) {
    // A damaged cube (bad JSON, a split without 24 buckets) counts as missing: the
    // caller recomputes it and banks it again.
    return std::nullopt;
  }
}

DayFingerprint EncryptedDataStore::dayFingerprint(Instant start, Instant end) {
  return db().read([&](Connection& c) {
    DayFingerprint f;
    auto row = c.queryOne("SELECT COUNT(*) AS n, COALESCE(MAX(rev), 0) AS r FROM moment WHERE at BETWEEN ? AND ?",
                          {start.seconds, end.seconds});
    if (row) {
      f.moments = row->get<std::int64_t>("n");
      f.maxRev = row->get<std::int64_t>("r");
    }
    return f;
  });
}

std::optional<std::vector<engine::AppHours>> EncryptedDataStore::bankedDayCube(const std::string& day,
                                                                                const std::string& zone,
                                                                                const DayFingerprint& fingerprint) {
  auto text = db().read([&](Connection& c) {
    return c.scalar<std::string>(
        "SELECT cube FROM day_hours WHERE day = ? AND zone = ? AND moments = ? AND max_rev = ? AND arith = ?",
        {day, zone, fingerprint.moments, fingerprint.maxRev, engine::HoursCube::arithmeticRevision});
  });
  if (!text) return std::nullopt;
  return DayCubeCoding::decode(*text);
}

void EncryptedDataStore::bankDayCube(const std::string& day, const std::string& zone,
                                     const DayFingerprint& fingerprint, const std::vector<engine::AppHours>& cube) {
  std::string text = DayCubeCoding::encode(cube);
  double now = engine::WallClock::now().seconds;
  db().write([&](Connection& c) {
    c.execute(
        "INSERT OR REPLACE INTO day_hours (day, zone, moments, max_rev, cube, derived_at, arith) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {day, zone, fingerprint.moments, fingerprint.maxRev, text, now, engine::HoursCube::arithmeticRevision});
  });
}

std::vector<engine::AppHours> EncryptedDataStore::settledDayCube(const std::string& day, const std::string& timeZone) {
  auto span = engine::WallClock::span(day);
  if (!span) return {};
  DayFingerprint before = dayFingerprint(span->start, span->end);
  if (auto banked = bankedDayCube(day, timeZone, before)) {
    dayCubeStats().hit();
    return *banked;
  }
  auto cube = engine::HoursCube::day(dayHoursByApp(span->start, span->end), timeZone);
  dayCubeStats().computed();
  DayFingerprint after = dayFingerprint(span->start, span->end);
  if (after == before) bankDayCube(day, timeZone, before, cube);
  return cube;
}

}  // namespace quorvan::store
