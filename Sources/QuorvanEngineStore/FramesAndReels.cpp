// Frame purges, legacy reel moves, reel purges and the nearest reel frame: the store's
// operations over its per-day frame files and per-meeting reel files.
#include <cstdlib>
#include <set>

#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Meetings/MeetingSQL.h"
#include "QuorvanEngineStore/StoreFiles.h"

namespace quorvan::store {

using sql::Connection;

std::vector<std::string> EncryptedDataStore::frameDayFiles() { return frames().dayFiles(); }
engine::FrameDayCensus EncryptedDataStore::frameDayCensus(const std::string& day) {
  auto census = frames().census(day);
  return {census.frames, census.reel};
}
std::int64_t EncryptedDataStore::frameDayBytes(const std::string& day) { return frames().pictureBytes(day); }
void EncryptedDataStore::dropFrameDay(const std::string& day) { frames().dropDay(day); }

std::int64_t EncryptedDataStore::clearFramePointers(const std::string& day, std::int64_t limit) {
  auto start = FrameStore::dayStart(day);
  if (!start) return 0;
  return db().write([&](Connection& c) {
    c.execute(
        "UPDATE moment SET frame = NULL WHERE id IN\n"
        "  (SELECT id FROM moment WHERE frame IS NOT NULL AND at >= ? AND at < ? LIMIT ?)",
        {start->seconds, start->seconds + 86400, limit});
    return c.changes();
  });
}

std::vector<std::string> EncryptedDataStore::reelDayFiles() { return frames().dayFiles(); }
std::vector<std::string> EncryptedDataStore::reelMeetings(const std::string& day) {
  return frames().reelMeetings(day);
}

engine::ReelMoved EncryptedDataStore::moveReel(const std::string& day, const std::string& meeting, std::int64_t budgetBytes) {
  constexpr std::int64_t page = 32;
  engine::ReelMoved out;
  while (true) {
    if (out.bytes >= budgetBytes) return out;
    std::lock_guard guard(reelMoveLock_);
    if (!frames().queue(day, false)) {
      out.drained = true;
      return out;
    }
    auto rows = frames().reelRows(day, meeting, page);
    if (rows.empty()) {
      out.drained = true;
      return out;
    }
    // Written to the meeting's file before it leaves the day file: a reader that looks
    // at the day files first never misses a frame in flight.
    reel().put(meeting, rows);
    std::vector<engine::Instant> instants;
    std::int64_t bytes = 0;
    for (const auto& [at, image] : rows) {
      instants.push_back(at);
      bytes += static_cast<std::int64_t>(image.size());
    }
    frames().deleteReels(day, meeting, instants);
    out.rows += static_cast<std::int64_t>(rows.size());
    out.bytes += bytes;
    if (static_cast<std::int64_t>(rows.size()) < page) {
      out.drained = true;
      return out;
    }
  }
}

void EncryptedDataStore::releaseReel(const std::string& meeting) { reel().release(meeting); }

void EncryptedDataStore::releaseReelDay(const std::string& day) {
  if (day == FrameStore::day(engine::WallClock::now())) return;
  frames().release(day);
}

std::int64_t EncryptedDataStore::reelMeetingsListed() {
  auto keys = db().read(
      [](Connection& c) { return c.column<std::string>("SELECT meeting FROM meeting WHERE " + meetings::meetingRealSQL()); });
  auto stems = reel().stems();
  std::set<std::string> have(stems.begin(), stems.end());
  std::int64_t n = 0;
  for (const auto& k : keys)
    if (have.count(StoreFiles::meetingStem(k))) ++n;
  return n;
}

std::int64_t EncryptedDataStore::reelBytes() { return reel().bytes(); }
std::int64_t EncryptedDataStore::reelFileCount() { return static_cast<std::int64_t>(reel().stems().size()); }
void EncryptedDataStore::dropAllReels() { reel().deleteAll(); }

std::optional<engine::ReelPicture> EncryptedDataStore::reelFrame(const std::string& meeting, engine::Instant t,
                                                                 double within) {
  std::optional<engine::ReelPicture> legacy;
  if (auto q = frames().queue(FrameStore::day(t), false)) {
    legacy = q->read([&](Connection& c) -> std::optional<engine::ReelPicture> {
      auto row = c.queryOne(
          "SELECT at, image FROM reel WHERE meeting = ? AND at >= ? AND at <= ?\nORDER BY ABS(at - ?), at LIMIT 1",
          {meeting, t.seconds - within, t.seconds + within, t.seconds});
      if (!row) return std::nullopt;
      return engine::ReelPicture{engine::Instant(row->get<double>(0)), row->get<sql::Blob>(1)};
    });
  }
  std::optional<engine::ReelPicture> fresh;
  if (auto f = reel().nearest(meeting, t, within)) fresh = engine::ReelPicture{f->first, f->second};
  if (!legacy) return fresh;
  if (!fresh) return legacy;
  const double dl = std::abs(legacy->at.seconds - t.seconds), df = std::abs(fresh->at.seconds - t.seconds);
  if (df < dl) return fresh;
  if (dl < df) return legacy;
  return fresh->at.seconds < legacy->at.seconds ? fresh : legacy;
}

}  // namespace quorvan::store
