#include "QuorvanEngineStore/FrameStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/StoreFiles.h"

namespace quorvan::store {

using sql::Connection;

namespace {

void ensureTables(Connection& c) {
  c.execute("CREATE TABLE IF NOT EXISTS frame (hash TEXT PRIMARY KEY, image BLOB NOT NULL)");
  c.execute(
      "CREATE TABLE IF NOT EXISTS reel (meeting TEXT NOT NULL, at REAL NOT NULL, image BLOB NOT NULL, "
      "PRIMARY KEY (meeting, at))");
  c.execute("CREATE TABLE IF NOT EXISTS thumbnail (hash TEXT PRIMARY KEY, image BLOB NOT NULL)");
}

bool hasTable(Connection& c, const char* name) {
  return c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {name})
             .value_or(0) > 0;
}

}  // namespace

FrameStore::FrameStore(std::optional<std::string> dir, std::optional<std::string> passphrase,
                       std::shared_ptr<sql::KeyRing> keys)
    : dir_(std::move(dir)), passphrase_(std::move(passphrase)), keys_(std::move(keys)) {
  if (dir_ && !passphrase_) throw EncryptedStoreError(EncryptedStoreError::Case::onDiskRequiresKey);
  if (dir_ && !keys_) keys_ = std::make_shared<sql::KeyRing>(*passphrase_);
  if (dir_) engine::PrivateFiles::createFolders(*dir_, 0700);
}

FrameStore::FrameStore(PlaintextOnDisk, std::string dir) : dir_(std::move(dir)), plaintextOnDisk_(true) {
  engine::PrivateFiles::createFolders(*dir_, 0700);
}

std::string FrameStore::day(engine::Instant at) {
  std::time_t t = static_cast<std::time_t>(std::floor(at.seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::optional<engine::Instant> FrameStore::dayStart(const std::string& text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (text.size() < 8 || std::sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  std::time_t t = timegm(&tm);
  engine::Instant at(static_cast<double>(t));
  // The round trip rejects "2025-3-7", "2025-02-30" and anything else not in the form.
  if (day(at) != text) return std::nullopt;
  return at;
}

std::string FrameStore::hash(const engine::Bytes& bytes) {
  return engine::Sha256::hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

FrameStore::Queue FrameStore::queue(const std::string& day, bool create) {
  std::lock_guard guard(lock_);
  if (auto it = queues_.find(day); it != queues_.end()) return it->second;
  auto q = EncryptedQueue::openSide(dir_, day, create, plaintextOnDisk_, passphrase_, ensureTables, keys_);
  if (q) queues_.emplace(day, q);
  return q;
}

void FrameStore::put(const std::string& h, const engine::Bytes& bytes, const std::string& day) {
  queue(day, true)->write(
      [&](Connection& c) { c.execute("INSERT OR IGNORE INTO frame (hash, image) VALUES (?, ?)", {h, bytes}); });
}

void FrameStore::putThumbnail(const std::string& h, const engine::Bytes& bytes, const std::string& day) {
  queue(day, true)->write(
      [&](Connection& c) { c.execute("INSERT OR IGNORE INTO thumbnail (hash, image) VALUES (?, ?)", {h, bytes}); });
}

std::optional<engine::Bytes> FrameStore::get(const std::string& h, const std::string& day) {
  auto q = queue(day, false);
  if (!q) return std::nullopt;
  return q->read([&](Connection& c) { return c.scalar<sql::Blob>("SELECT image FROM frame WHERE hash = ?", {h}); });
}

std::optional<engine::Bytes> FrameStore::thumbnail(const std::string& h, const std::string& day) {
  auto q = queue(day, false);
  if (!q) return std::nullopt;
  return q->read(
      [&](Connection& c) { return c.scalar<sql::Blob>("SELECT image FROM thumbnail WHERE hash = ?", {h}); });
}

std::int64_t FrameStore::blobCount(const std::string& day) {
  auto q = queue(day, false);
  if (!q) return 0;
  return q->read([](Connection& c) { return c.scalar<std::int64_t>("SELECT COUNT(*) FROM frame").value_or(0); });
}

std::int64_t FrameStore::thumbnailCount(const std::string& day) {
  auto q = queue(day, false);
  if (!q) return 0;
  return q->read([](Connection& c) { return c.scalar<std::int64_t>("SELECT COUNT(*) FROM thumbnail").value_or(0); });
}

std::vector<std::pair<std::string, engine::Bytes>> FrameStore::framesWithoutThumbnail(
    const std::string& day, const std::optional<std::string>& after, std::int64_t limit) {
  std::vector<std::pair<std::string, engine::Bytes>> out;
  auto q = queue(day, false);
  if (!q) return out;
  q->read([&](Connection& c) {
    c.forEach(
        "SELECT f.hash AS hash, f.image AS image FROM frame f\nLEFT JOIN thumbnail t ON t.hash = f.hash\n"
        "WHERE t.hash IS NULL AND f.hash > ? ORDER BY f.hash LIMIT ?",
        {after.value_or(""), limit},
        [&](const sql::Row& r) { out.emplace_back(r.get<std::string>("hash"), r.get<sql::Blob>("image")); });
  });
  return out;
}

FrameStore::Queue FrameStore::peek(const std::string& day) {
  if (dir_) {
    const auto path = pathOf(day);
    if (!StoreFiles::exists(path)) return nullptr;
    return plaintextOnDisk_ ? EncryptedQueue::openReadOnlyPlaintextOnDisk(path)
                            : EncryptedQueue::openReadOnly(path, passphrase_, keys_);
  }
  std::lock_guard guard(lock_);
  auto it = queues_.find(day);
  return it == queues_.end() ? nullptr : it->second;
}

FrameStore::Census FrameStore::census(const std::string& day) {
  auto q = peek(day);
  if (!q) return {};
  return q->read([](Connection& c) {
    Census out;
    out.frames = c.scalar<std::int64_t>("SELECT COUNT(*) FROM frame").value_or(0);
    if (hasTable(c, "reel")) out.reel = c.scalar<std::int64_t>("SELECT COUNT(*) FROM reel").value_or(0);
    return out;
  });
}

std::int64_t FrameStore::pictureBytes(const std::string& day) {
  auto q = peek(day);
  if (!q) return 0;
  return q->read([](Connection& c) {
    std::int64_t n = c.scalar<std::int64_t>("SELECT COALESCE(SUM(length(image)), 0) FROM frame").value_or(0);
    if (hasTable(c, "thumbnail"))
      n += c.scalar<std::int64_t>("SELECT COALESCE(SUM(length(image)), 0) FROM thumbnail").value_or(0);
    return n;
  });
}

void FrameStore::release(const std::string& day) {
  if (!dir_) return;  // in memory the connection is the day
  std::lock_guard guard(lock_);
  queues_.erase(day);
}

void FrameStore::dropDay(const std::string& day) {
  {
    std::lock_guard guard(lock_);
    queues_.erase(day);
  }
  if (dir_) StoreFiles::dropDB(*dir_, day);
}

void FrameStore::putReel(const std::string& meeting, engine::Instant at, const engine::Bytes& bytes) {
  queue(day(at), true)->write([&](Connection& c) {
    c.execute("INSERT OR IGNORE INTO reel (meeting, at, image) VALUES (?, ?, ?)", {meeting, at.seconds, bytes});
  });
}

std::vector<std::string> FrameStore::reelMeetings(const std::string& day) {
  auto q = queue(day, false);
  if (!q) return {};
  return q->read(
      [](Connection& c) { return c.column<std::string>("SELECT DISTINCT meeting FROM reel ORDER BY meeting"); });
}

std::vector<std::pair<engine::Instant, engine::Bytes>> FrameStore::reelRows(const std::string& day,
                                                                           const std::string& meeting,
                                                                           std::int64_t limit) {
  std::vector<std::pair<engine::Instant, engine::Bytes>> out;
  auto q = queue(day, false);
  if (!q) return out;
  q->read([&](Connection& c) {
    c.forEach("SELECT at, image FROM reel WHERE meeting = ? ORDER BY at LIMIT ?", {meeting, limit},
              [&](const sql::Row& r) {
                out.emplace_back(engine::Instant(r.get<double>(0)), r.get<sql::Blob>(1));
              });
  });
  return out;
}

std::vector<engine::Instant> FrameStore::reelInstants(const std::string& meeting) {
  std::vector<engine::Instant> out;
  for (const auto& d : dayFiles()) {
    auto q = queue(d, false);
    if (!q) continue;
    for (double at : q->read([&](Connection& c) {
           return c.column<double>("SELECT at FROM reel WHERE meeting = ? ORDER BY at", {meeting});
         }))
      out.emplace_back(at);
  }
  return out;
}

void FrameStore::deleteReels(const std::string& meeting, const std::vector<engine::Instant>& at) {
  std::map<std::string, std::vector<engine::Instant>> byDay;
  for (auto a : at) byDay[day(a)].push_back(a);
  for (const auto& [d, instants] : byDay) deleteReels(d, meeting, instants);
}

void FrameStore::deleteReels(const std::string& day, const std::string& meeting,
                             const std::vector<engine::Instant>& at) {
  auto q = queue(day, false);
  if (!q) return;
  q->write([&](Connection& c) {
    for (auto a : at) c.execute("DELETE FROM reel WHERE meeting = ? AND at = ?", {meeting, a.seconds});
  });
}

std::vector<std::string> FrameStore::days() {
  std::vector<std::string> out;
  if (dir_) return StoreFiles::sideStems(*dir_);
  std::lock_guard guard(lock_);
  for (const auto& [d, _] : queues_) out.push_back(d);
  return out;
}

std::vector<std::string> FrameStore::dayFiles() {
  auto out = days();
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<engine::Bytes> FrameStore::firstFrame() {
  for (const auto& d : dayFiles()) {
    auto q = queue(d, false);
    if (!q) continue;
    auto img = q->read([](Connection& c) { return c.scalar<sql::Blob>("SELECT image FROM frame LIMIT 1"); });
    if (img) return img;
  }
  return std::nullopt;
}

std::optional<engine::Bytes> FrameStore::lastFrame() {
  auto all = dayFiles();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    auto q = queue(*it, false);
    if (!q) continue;
    auto img = q->read(
        [](Connection& c) { return c.scalar<sql::Blob>("SELECT image FROM frame ORDER BY rowid DESC LIMIT 1"); });
    if (img) return img;
  }
  return std::nullopt;
}

void FrameStore::deleteDaysBefore(const std::string& cut) {
  for (const auto& d : days())
    if (d < cut) dropDay(d);
}

void FrameStore::deleteAll() {
  for (const auto& d : days()) dropDay(d);
}

}  // namespace quorvan::store
