#include "QuorvanEngineStore/ReelStore.h"

#include <sys/stat.h>

#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/FrameStore.h"
#include "QuorvanEngineStore/StoreFiles.h"

namespace quorvan::store {

using sql::Connection;


ReelStore::ReelStore(std::optional<std::string> dir, std::optional<std::string> passphrase,
                     std::shared_ptr<sql::KeyRing> keys)
    : dir_(std::move(dir)), passphrase_(std::move(passphrase)), keys_(std::move(keys)) {
  if (dir_ && !passphrase_) throw EncryptedStoreError(EncryptedStoreError::Case::onDiskRequiresKey);
  if (dir_ && !keys_) keys_ = std::make_shared<sql::KeyRing>(*passphrase_);
  if (dir_) engine::PrivateFiles::createFolders(*dir_, 0700);
}

ReelStore::ReelStore(PlaintextOnDisk, std::string dir) : dir_(std::move(dir)), plaintextOnDisk_(true) {
  engine::PrivateFiles::createFolders(*dir_, 0700);
}

ReelStore::Queue ReelStore::queueUnlocked(const std::string& stem, bool create) {
  if (auto it = queues_.find(stem); it != queues_.end()) return it->second;
  auto q = EncryptedQueue::openSide(dir_, stem, create, plaintextOnDisk_, passphrase_, [](Connection& c) {
    c.execute("CREATE TABLE IF NOT EXISTS reel (at REAL PRIMARY KEY, image BLOB NOT NULL)");
  }, keys_);
  if (q) queues_.emplace(stem, q);
  return q;
}

void ReelStore::forgetUnlocked(const std::string& stem) {
  queues_.erase(stem);
  if (dir_) StoreFiles::dropDB(*dir_, stem);
}

std::vector<std::string> ReelStore::stemsUnlocked() {
  std::vector<std::string> out;
  if (dir_) return StoreFiles::sideStems(*dir_);
  for (const auto& [s, _] : queues_) out.push_back(s);
  return out;
}

void ReelStore::put(const std::string& meeting, engine::Instant at, const engine::Bytes& image) {
  put(meeting, std::vector<Frame>{{at, image}});
}

void ReelStore::put(const std::string& meeting, const std::vector<Frame>& rows) {
  if (rows.empty()) return;
  std::lock_guard guard(lock_);
  queueUnlocked(StoreFiles::meetingStem(meeting), true)->write([&](Connection& c) {
    for (const auto& [at, image] : rows)
      c.execute("INSERT OR IGNORE INTO reel (at, image) VALUES (?, ?)", {at.seconds, image});
  });
}

std::vector<engine::Instant> ReelStore::instants(const std::string& meeting) {
  std::lock_guard guard(lock_);
  std::vector<engine::Instant> out;
  auto q = queueUnlocked(StoreFiles::meetingStem(meeting), false);
  if (!q) return out;
  for (double at : q->read([](Connection& c) { return c.column<double>("SELECT at FROM reel ORDER BY at"); }))
    out.emplace_back(at);
  return out;
}

std::optional<ReelStore::Frame> ReelStore::nearest(const std::string& meeting, engine::Instant at, double within) {
  std::lock_guard guard(lock_);
  auto q = queueUnlocked(StoreFiles::meetingStem(meeting), false);
  if (!q) return std::nullopt;
  return q->read([&](Connection& c) -> std::optional<Frame> {
    auto row = c.queryOne("SELECT at, image FROM reel WHERE at >= ? AND at <= ? ORDER BY ABS(at - ?), at LIMIT 1",
                          {at.seconds - within, at.seconds + within, at.seconds});
    if (!row) return std::nullopt;
    return Frame{engine::Instant(row->get<double>(0)), row->get<sql::Blob>(1)};
  });
}

void ReelStore::remove(const std::string& meeting, const std::vector<engine::Instant>& at) {
  if (at.empty()) return;
  std::lock_guard guard(lock_);
  auto q = queueUnlocked(StoreFiles::meetingStem(meeting), false);
  if (!q) return;
  q->write([&](Connection& c) {
    for (auto a : at) c.execute("DELETE FROM reel WHERE at = ?", {a.seconds});
  });
}

void ReelStore::deleteMeeting(const std::string& meeting) {
  std::lock_guard guard(lock_);
  forgetUnlocked(StoreFiles::meetingStem(meeting));
}

void ReelStore::deleteBefore(const std::string& day) {
  std::lock_guard guard(lock_);
  for (const auto& stem : stemsUnlocked()) {
    auto q = queueUnlocked(stem, false);
    if (!q) continue;
    bool empty = q->write([&](Connection& c) {
      for (double at : c.column<double>("SELECT at FROM reel"))
        if (FrameStore::day(engine::Instant(at)) < day) c.execute("DELETE FROM reel WHERE at = ?", {at});
      return c.scalar<std::int64_t>("SELECT COUNT(*) FROM reel").value_or(0) == 0;
    });
    if (empty) forgetUnlocked(stem);
  }
}

void ReelStore::deleteAll() {
  std::lock_guard guard(lock_);
  for (const auto& s : stemsUnlocked()) forgetUnlocked(s);
}

std::vector<std::string> ReelStore::stems() {
  std::lock_guard guard(lock_);
  return stemsUnlocked();
}

std::int64_t ReelStore::bytes() const {
  if (!dir_) return 0;
  auto listed = StoreFiles::names(*dir_);
  if (!listed) return 0;
  std::int64_t total = 0;
  for (const auto& n : *listed) {
    struct stat st {};
    if (::stat((*dir_ + "/" + n).c_str(), &st) == 0) total += static_cast<std::int64_t>(st.st_size);
  }
  return total;
}

void ReelStore::release(const std::string& meeting) {
  if (!dir_) return;
  std::lock_guard guard(lock_);
  queues_.erase(StoreFiles::meetingStem(meeting));
}

}  // namespace quorvan::store
