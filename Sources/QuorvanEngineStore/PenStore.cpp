#include "QuorvanEngineStore/PenStore.h"

#include <sys/stat.h>

#include <filesystem>

#include "QuorvanEngine/Data/PenWorkRoot.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/StoreFiles.h"

namespace quorvan::store {

using sql::Connection;


PenStore::PenStore(std::optional<std::string> dir, std::optional<std::string> passphrase,
                   std::shared_ptr<sql::KeyRing> keys)
    : dir_(std::move(dir)), passphrase_(std::move(passphrase)), keys_(std::move(keys)) {
  if (dir_ && !passphrase_) throw EncryptedStoreError(EncryptedStoreError::Case::onDiskRequiresKey);
  if (dir_ && !keys_) keys_ = std::make_shared<sql::KeyRing>(*passphrase_);
  if (dir_) {
    engine::PrivateFiles::createFolders(*dir_, 0700);
    work_ = *dir_ + "/work";
    engine::PrivateFiles::createFolders(work_, 0700);
  } else {
    auto [root, work] = engine::PenWorkRoot::mint(engine::PenWorkRoot::penPrefix);
    ownedTempRoot_ = root;
    work_ = work;
  }
}

PenStore::PenStore(PlaintextOnDisk, std::string dir) : dir_(std::move(dir)), plaintextOnDisk_(true) {
  engine::PrivateFiles::createFolders(*dir_, 0700);
  work_ = *dir_ + "/work";
  engine::PrivateFiles::createFolders(work_, 0700);
}

PenStore::~PenStore() {
  queues_.clear();
  if (ownedTempRoot_) engine::PenWorkRoot::discard(*ownedTempRoot_);
}

PenStore::Queue PenStore::queueUnlocked(const std::string& stem, bool create) {
  if (auto it = queues_.find(stem); it != queues_.end()) return it->second;
  auto q = EncryptedQueue::openSide(dir_, stem, create, plaintextOnDisk_, passphrase_, [](Connection& c) {
    c.execute(
        "CREATE TABLE IF NOT EXISTS audio (stream TEXT NOT NULL, segment INTEGER NOT NULL, blob BLOB NOT NULL, "
        "PRIMARY KEY (stream, segment))");
  }, keys_);
  if (q) queues_.emplace(stem, q);
  return q;
}

void PenStore::put(const std::string& meeting, const std::string& stream, std::int64_t segment,
                   const engine::Bytes& bytes) {
  std::lock_guard guard(lock_);
  queueUnlocked(StoreFiles::meetingStem(meeting), true)->write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO audio (stream, segment, blob) VALUES (?, ?, ?)", {stream, segment, bytes});
  });
}

std::optional<engine::Bytes> PenStore::get(const std::string& meeting, const std::string& stream,
                                           std::int64_t segment) {
  std::lock_guard guard(lock_);
  auto q = queueUnlocked(StoreFiles::meetingStem(meeting), false);
  if (!q) return std::nullopt;
  return q->read([&](Connection& c) {
    return c.scalar<sql::Blob>("SELECT blob FROM audio WHERE stream = ? AND segment = ?", {stream, segment});
  });
}

void PenStore::burnUnlocked(const std::string& stem, const std::string& stream, std::int64_t segment) {
  auto q = queueUnlocked(stem, false);
  if (!q) return;
  bool empty = q->write([&](Connection& c) {
    c.execute("DELETE FROM audio WHERE stream = ? AND segment = ?", {stream, segment});
    return c.scalar<std::int64_t>("SELECT COUNT(*) FROM audio").value_or(0) == 0;
  });
  if (empty) forgetUnlocked(stem);
}

void PenStore::forgetUnlocked(const std::string& stem) {
  queues_.erase(stem);
  if (dir_) StoreFiles::removeDB(*dir_, stem);
}

void PenStore::burn(const std::string& meeting, const std::string& stream, std::int64_t segment) {
  std::lock_guard guard(lock_);
  burnUnlocked(StoreFiles::meetingStem(meeting), stream, segment);
}

void PenStore::burnMeeting(const std::string& meeting) {
  std::lock_guard guard(lock_);
  forgetUnlocked(StoreFiles::meetingStem(meeting));
  clearWorkUnlocked();
}

std::vector<std::string> PenStore::stemsUnlocked() {
  std::vector<std::string> out;
  if (dir_) {
    auto listed = StoreFiles::names(*dir_);
    if (!listed) return out;
    for (const auto& n : *listed)
      if (StoreFiles::endsWith(n, ".db")) out.push_back(n.substr(0, n.size() - 3));
    return out;
  }
  for (const auto& [s, _] : queues_) out.push_back(s);
  return out;
}

void PenStore::deleteAll() {
  std::lock_guard guard(lock_);
  for (const auto& s : stemsUnlocked()) forgetUnlocked(s);
  clearWorkUnlocked();
}

void PenStore::clearWorkUnlocked() {
  auto listed = StoreFiles::names(work_);
  if (!listed) return;
  for (const auto& n : *listed) {
    std::error_code ec;
    std::filesystem::remove_all(work_ + "/" + n, ec);
  }
}

void PenStore::clearWork() {
  std::lock_guard guard(lock_);
  clearWorkUnlocked();
}

}  // namespace quorvan::store
